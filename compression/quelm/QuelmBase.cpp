// Construction, byte update, context selection and the per-bit cycle of the Quelm model.
#include "compression/quelm/QuelmBase.h"

#include <algorithm>
#include <cstring>

#include "compression/cm/MixerKernels.h"
#include "compression/cm/RecordDetector.h"

namespace {

// Budget the plan sets aside for the fixed tables before the ring and the slot tables.
constexpr int64_t kFixedTables = 133376;
constexpr int64_t kStateBytesBudget = 262144;
// This reserve and kFixedTables come off the budget for every variant, while kStateBytesBudget
// comes off only for variants 0 and 1.
constexpr int64_t kModelBudget = 409600;
constexpr int64_t kMinimumRest = 4194304;
constexpr uint32_t kMinimumWindow = 1048576;

constexpr size_t kTree0Bytes = 256;
constexpr size_t kTree1Bytes = 65536;
constexpr size_t kStateBytes = 262144;
constexpr size_t kPrivateW7 = 3000;
constexpr size_t kPrivateW8 = 10000;

}  // namespace

// Splits a memory budget into the history window and the slot tables. The arithmetic is signed
// 64-bit, so a budget below the fixed costs goes negative and is then lifted to kMinimumRest
// instead of wrapping. Example for variant 3 and a budget of 16777216: less 133376 and 409600
// leaves 16234240, less one eleventh leaves 14758400, so the window gets 1475840 bytes and table1
// 13282560.
QuelmPlan QuelmPlan::of(int variant, uint32_t budget) {
    QuelmPlan p;
    int64_t B = int64_t(budget) - kFixedTables;
    if (variant <= 1) B -= kStateBytesBudget;
    B -= kModelBudget;
    B -= B / 11;
    if (B < kMinimumRest) B = kMinimumRest;
    int64_t w = static_cast<int64_t>(double(B) * 0.1) & ~int64_t(15);
    // A window raised to the minimum takes the difference from the tables. With B at its floor of
    // 4194304, a tenth rounded down to a multiple of 16 is 419424, so B loses 629152 and the
    // tables share 3565152. A very small budget is therefore exceeded, not refused.
    if (w < kMinimumWindow) {
        B -= kMinimumWindow - w;
        w = kMinimumWindow;
    }
    p.window = static_cast<uint32_t>(w);
    // Together with the window's tenth the shares add up to the whole of B: 0.9 for the single
    // table of variant 3, or 0.78 + 0.06 + 0.06 for the others.
    p.table1 = static_cast<size_t>(double(B) * (variant == 3 ? 0.9 : 0.78));
    if (variant <= 2) p.table2 = p.table3 = static_cast<size_t>(double(B) * 0.06);
    return p;
}

vxQuelmBase::vxQuelmBase(int which, uint32_t budget, vxIAllocator* from) : allocator(from) {
    variant = which;
    v = &kQuelmVariants[which];
    minMatch = v->minMatch;
    // Gives 1024 different match lengths, minMatch to minMatch + 1023.
    maxMatch = minMatch + 1023;
    for (uint32_t& r : random) r = nextRandom();
    tables = &cmTables();
    const CmTables& t = *tables;

    plan = QuelmPlan::of(variant, budget);
    W = plan.window;
    const uint32_t L = W / 1024;
    slots.build(L, DistanceSlots::Growth::Lists);

    held.from = allocator;
    history = static_cast<uint8_t*>(held.take(W));
    positions.create(L);
    // One block holds three arrays in a row: tree0 at offset 0, tree1 at 256 and, where the
    // variant uses it, stateBytes at 65792.
    uint8_t* area = static_cast<uint8_t*>(held.take(kTree0Bytes + kTree1Bytes + (v->stateBytes ? kStateBytes : 0)));
    tree0 = area;
    tree1Area = tree1 = area + kTree0Bytes;
    if (v->stateBytes) stateBytes = tree1Area + kTree1Bytes;
    // There are 33 rows of 1024 cells because predict blends row j with row j + 1, so a j of 31
    // still needs a row 32. Each row starts out filled with one value of the curve, whatever the
    // column.
    apm = static_cast<uint16_t*>(held.take(33 * 1024 * sizeof(uint16_t)));
    for (int j = 0; j < 33; j++)
        for (int k = 0; k < 1024; k++) apm[j * 1024 + k] = kRefinementCurve[j];
    mixer.create(allocator, v->mixerInputs, v->mixerContexts, v->mixerSets);

    const bool small = v->smallBuckets;
    table1.create(small, allocator, plan.table1, this);
    if (variant <= 2) {
        table2.create(small, allocator, plan.table2, this);
        table3.create(small, allocator, plan.table3, this);
    }
    if (variant == 0) {
        privateW7.create(small, allocator, kPrivateW7, this);
        privateW8.create(small, allocator, kPrivateW8, this);
    }
    // The models keep a pointer to their table, so the tables are created first. The order models
    // and groupV share table1, groupW uses table3 and groupU uses table2; a change in the size of
    // one table affects each group that shares it.
    for (int i = 0; i < v->orderCount; i++) order[i].create(&table1, this, t);
    for (int i = 0; i < v->groupV; i++) groupV[i].create(&table1, this, t);
    for (int i = 0; i < v->groupW; i++) groupW[i].create(&table3, this, t);
    // Comes after the loop so that entries 6 and 7, which selectContexts feeds with the order 1
    // and order 2 hashes, end up on the small private tables and not on table3.
    if (variant == 0) {
        groupW[6].create(&privateW7, this, t);
        groupW[7].create(&privateW8, this, t);
    }
    for (int i = 0; i < v->groupU; i++) groupU[i].create(&table2, this, t);

    for (auto& q : typeCounts)
        for (uint16_t& n : q) n = 1;
    std::fill(lengthTree, lengthTree + 1024, uint16_t(1024));
    std::fill(repLengthTree, repLengthTree + 1024, uint16_t(1024));
    std::fill(slotTree, slotTree + 1024, uint16_t(1024));
    std::fill(repIndexTree, repIndexTree + 16, uint16_t(1024));
}

vxQuelmBase::~vxQuelmBase() = default;

// Copies the next count bytes out of the ring and moves readPos past them. The start index is
// worked out before readPos moves. With 100 bytes left before the ring's end, a count of 150 is
// copied as 100 bytes and then 50 from index 0. The bytes must already be in the ring and not yet
// overwritten.
void vxQuelmBase::take(uint8_t* out, uint32_t count) {
    uint32_t from = ringIndex(readPos);
    readPos += count;
    while (count > 0) {
        const uint32_t n = std::min(count, W - from);
        std::memcpy(out, history + from, n);
        out += n;
        count -= n;
        from = 0;
    }
}

// ---- tokens ------------------------------------------------------------------------------

template <int V>
void vxQuelmBase::copy(uint32_t source, uint32_t length, int ctx) {
    // The whole copy goes into the ring and the lists first; the per-byte model steps follow.
    uint32_t from = ringIndex(source);
    // position stays fixed during this loop, and finish advances it afterwards; hence the separate
    // ring index and the position + n below.
    uint32_t to = position - lapBase;
    int b1 = recent[0];
    for (uint32_t n = 0; n < length; n++) {
        // The copy goes byte by byte because source and destination may overlap: a source two
        // bytes back over "ab" with length 5 yields "ababa", reading bytes this same loop has
        // written.
        const uint8_t byte = history[from];
        if (++from == W) from = 0;
        history[to] = byte;
        if (++to == W) to = 0;
        // The position is filed under the context of the bytes before it. The caller supplies that
        // context for the first byte; later ones come from the byte just copied and the one before
        // it, kept in b1 because recent is not updated until finish.
        positions.insert(ctx, position + n);
        ctx = PositionLists::context(byte, b1);
        b1 = byte;
    }
    finish<V>(length);
}

// Runs the byte-level model steps for length bytes that already stand in the ring at position. It
// is the only place here that moves position forward byte by byte.
template <int V>
void vxQuelmBase::finish(uint32_t length) {
    for (uint32_t n = 0; n < length; n++) {
        const uint32_t m = position - lapBase;
        const int byte = history[m];
        // A single byte is left out because a byte coded bit by bit has already reached
        // image.update at its eighth bit in update. For longer runs no bits were coded, so the
        // prediction is made and corrected here; the histograms are not touched.
        if (imageOn && length > 1) {
            predicted = image.predict(history, W, m, position, pixelBytes, imageWidth);
            image.update(byte, predicted, position, pixelBytes, kBiasLimit);
        }
        position++;
        // Has to come before byteUpdate, which uses position - lapBase as a ring index and would
        // otherwise see W, one past the end. advance may also lower position, so byteUpdate is
        // handed the value read afterwards.
        if (position - lapBase == W) advance();
        byteUpdate<V>(byte, position);
    }
}

// Starts a new lap of the ring and keeps positions from outgrowing 32 bits. On entry position is
// lapBase + W, so after the addition the two are equal. With W at 1048576 and position at
// 1073741824, u is 1072693248 and both drop to 1048576. Everything that stores an absolute
// position must be shifted by the same u, and readPos must be no more than W behind.
void vxQuelmBase::advance() {
    lapBase += W;
    if (position >= (1u << 30) && lapBase > W) {
        const uint32_t u = lapBase - W;
        positions.rebase(u);
        for (auto& row : lastPos)
            for (uint32_t& p : row) p = p < u ? 0 : p - u;
        position -= u;
        readPos -= u;
        lapBase = W;
        // Makes up for the shift: position plus errOffset keeps its value modulo 65536.
        image.errOffset = (image.errOffset + u) & 0xFFFF;
    }
}

// ---- byte update ---------------------------------------------------------------------------

template <int V>
void vxQuelmBase::byteUpdate(int c, uint32_t p) {
    constexpr QuelmVariant K = kQuelmVariants[V];
    // recent[0] is the newest byte. The regions overlap, which is why this is memmove; seventeen
    // bytes are kept.
    std::memmove(recent + 1, recent, 16);
    recent[0] = static_cast<uint8_t>(c);

    // Four rows of last positions; entries a whole ring old are forgotten.
    for (int row = 3; row > 0; row--) {
        // Goes from the oldest row down so that no entry is overwritten before it has moved. A
        // value seen at 10, 20 and now at 30 leaves 30, 20, 10 in rows 0 to 2.
        const uint32_t e = lastPos[row - 1][c];
        lastPos[row][c] = p - e >= W ? 0 : e;
    }
    lastPos[0][c] = p;
    // The shift above ages only the entries of the current byte value. The text test reads these
    // five after every byte, so they are aged here as well.
    for (uint32_t* e : {&lastPos[0][0], &lastPos[0][255], &lastPos[3][32], &lastPos[3][10], &lastPos[3][13]})
        if (p - *e >= W) *e = 0;

    // Text: the third-last space, LF or CR is newer than the last 0 and the last 255 byte.
    isText = 0;
    // Row 3 holds a value's fourth most recent position, so one of the three values must have
    // occurred at least four times. The comparison is strict, so an entry of 0, meaning none,
    // never makes the data text.
    for (uint32_t x : {lastPos[3][32], lastPos[3][10], lastPos[3][13]}) {
        if (lastPos[0][0] < x && lastPos[0][255] < x) {
            isText = 1;
            break;
        }
    }

    if (V <= 2) {
        // Pushes a finished hash onto a history of five, with entry 1 the newest. It runs
        // downwards so each entry moves before it is replaced. Pushing A and then B leaves
        // random[1] ^ B in entry 1 and random[2] ^ random[1] ^ A in entry 2, so the same item
        // hashes differently at each depth.
        auto push = [this](uint32_t* hashes, uint32_t* checks, uint32_t hash, uint32_t check) {
            for (int k = 5; k >= 1; k--) {
                hashes[k] = random[k] ^ (k == 1 ? hash : hashes[k - 1]);
                checks[k] = random[k] ^ (k == 1 ? check : checks[k - 1]);
            }
        };
        const uint32_t folded = (c >= 'A' && c <= 'Z') ? static_cast<uint32_t>(c + 32) : static_cast<uint32_t>(c);

        // Tokens: runs of bytes above 32 (folded to lower case in variants 1 and 2).
        if (c > 32) {
            const uint32_t b = V == 0 ? static_cast<uint32_t>(c) : folded;
            // Here and below, the hash uses an even first argument and the check the next odd one,
            // so the two values come from different inputs for the same bytes.
            tokenHash ^= hash2(2 * tokenLength, b, tokenHash & 0xFF);
            tokenCheck ^= hash2(2 * tokenLength + 1, b, tokenCheck & 0xFF);
            tokenLength++;
        } else if (tokenLength > 0) {
            // Only the first separator closes a token. Further ones find tokenLength at 0 and
            // change nothing, so a run of separators counts as one.
            const uint32_t L = tokenLength;
            tokenHash ^= hash2(2 * L, tokenHash, tokenHash >> 10);
            tokenCheck ^= hash2(2 * L + 1, tokenCheck, tokenCheck >> 10);
            push(token, tokenChecks, tokenHash, tokenCheck);
            tokenLength = 0;
            tokenHash = 0x66FABC82;
            tokenCheck = 0xBA8C1037;
        }

        // Words (folded to lower case) and, in variant 0 only, the gaps between them.
        const bool gaps = V == 0;
        if (quelmCharClass(c) <= 1) {
            if (inWord) {
                // A full stop or comma that ends a word is mixed into its hash; any other ending
                // byte counts as a space, so the word hashes the same before either of two such
                // bytes.
                const uint32_t d = (c == '.' || c == ',') ? static_cast<uint32_t>(c) : 32;
                const uint32_t L = wordLength;
                wordHash ^= hash3(2 * L, d, wordHash, wordHash >> 10);
                wordCheck ^= hash3(2 * L + 1, d, wordCheck, wordCheck >> 10);
                push(word, wordChecks, wordHash, wordCheck);
                wordLength = 0;
                wordHash = 0x3F184020;
                wordCheck = 0x28B7C8A9;
                inWord = 0;
            }
            if (gaps) {
                gapHash ^= hash2(2 * wordLength, c, gapHash & 0xFF);
                gapCheck ^= hash2(2 * wordLength + 1, c, gapCheck & 0xFF);
            }
        } else {
            if (!inWord) {
                if (gaps) {
                    const uint32_t L = wordLength;
                    gapHash ^= hash2(2 * L, gapHash, gapHash >> 10);
                    gapCheck ^= hash2(2 * L + 1, gapCheck, gapCheck >> 10);
                    push(gap, gapChecks, gapHash, gapCheck);
                    gapHash = 0x0F819203;
                    gapCheck = 0x0C920A54;
                }
                // wordLength serves words and gaps alike: it counts the bytes of the current run
                // and goes back to 0 at each switch, after the finished run has used it in its
                // closing hash.
                wordLength = 0;
                inWord = 1;
            }
            wordHash ^= hash2(2 * wordLength, folded, wordHash & 0xFF);
            wordCheck ^= hash2(2 * wordLength + 1, folded, wordCheck & 0xFF);
        }
        wordLength++;
    }

    // Goes from the highest order down because order k is built from order k - 1 as it stood
    // before this byte. Going upwards would mix c in more than once. Order 1 depends on c alone
    // and is therefore replaced last.
    for (int k = K.highestOrder; k >= 2; k--) {
        orderHash[k] = hash2(2 * k, c, orderHash[k - 1] & 0xFF) ^ orderHash[k - 1];
        orderCheck[k] = hash2(2 * k + 1, c, orderCheck[k - 1] & 0xFF) ^ orderCheck[k - 1];
    }
    orderHash[1] = T(0, c);
    orderCheck[1] = T(1, c);

    bits16 = static_cast<uint16_t>((recent[1] << 8) | c);

    // Predicts the byte that comes next, at the position already advanced; predict and update use
    // the result for all eight of its bits.
    if (imageOn) predicted = image.predict(history, W, position - lapBase, position, pixelBytes, imageWidth);

    if (V <= 2) {
        // The length found is then halved until it is at most W / 8, so the reach of four records
        // in selectContexts stays within half the ring. With W at 1048576 a length of 300000
        // becomes 150000 and then 75000.
        detectRecord();
        while (recordLength > W / 8) recordLength >>= 1;
        // A length of 0 would make every multiple of it in selectContexts refer to the same byte.
        if (recordLength == 0) recordLength = 1;
    }

    bitCount = 0;
    // Both start at 1 so that the leading one marks how many bits follow. partial covers the whole
    // byte, while node covers one nibble and goes back to 1 after the fourth bit.
    partial = 1;
    node = 1;
}

void vxQuelmBase::detectRecord() {
    detectRecordLength(*this);
}

// ---- contexts ------------------------------------------------------------------------------

template <int V>
void vxQuelmBase::selectContexts() {
    constexpr QuelmVariant K = kQuelmVariants[V];
    for (int i = 0; i < K.orderCount; i++) want<K.smallBuckets>(order[i], orderHash[K.orders[i]], orderCheck[K.orders[i]]);
    const uint32_t c1 = recent[0];
    // Each previous byte value has its own 256-entry tree, which fills the 65536 bytes of the area
    // exactly.
    tree1 = tree1Area + 256 * c1;

    // The byte's part of the mixer selectors and of the refinement context.
    {
        const int b1 = recent[0], b2 = recent[1], b3 = recent[2];
        if (K.mixerSets == 2) {
            // Packs 11 bits: four of b1, three each of b2 and b3, and the text flag. For the bytes
            // 0x65, 0x68, 0x74 in text this is 6 + 48 + 384 + 1024 = 1462.
            mixer.selected[0] = ((b2 >> 5) << 4) | ((b3 >> 5) << 7) | (b1 >> 4) | (isText << 10);
            if (isText) {
                // The second set's contexts start after the first set's K.mixerContexts. predict
                // adds a bit prefix of 1 to 15 shifted by selectorShift; for text that fills bits
                // 6 to 9, between the character classes and the 0x400 that keeps text apart from
                // other data.
                selectorBase = K.mixerContexts + (quelmCharClass(b1) | quelmCharClass(b2) << 2 | quelmCharClass(b3) << 4 | 0x400);
                selectorShift = 6;
            } else {
                selectorBase = K.mixerContexts + (b1 >> 6);
                selectorShift = 4;
            }
        } else {
            mixer.selected[0] = ((b3 >> 6) << 5) | ((b2 >> 6) << 3) | (b1 >> 5) | (isText << 7);
        }
        apmByte = b1 >> 6;
    }
    // Variant 3 has no groups beyond the order models, so it does its look-up here and skips the
    // shared one below.
    if (V == 3) {
        lookUp<K.smallBuckets>();
        return;
    }

    const uint32_t c2 = recent[1], c3 = recent[2], c4 = recent[3], c5 = recent[4], c6 = recent[5], c8 = recent[7];
    const uint32_t c10 = recent[9], c12 = recent[11], c14 = recent[13], c16 = recent[15];
    // The place within the token, for text only. The added 1 keeps the start of a token (1) apart
    // from data that is not text (0), until the value wraps at a token length of 255.
    const uint32_t o = ((tokenLength + 1) * isText) & 0xFF;

    if (!imageOn) {
        vxNibbleModel* Vg = groupV;
        want<K.smallBuckets>(Vg[0], wordHash, wordCheck);
        want<K.smallBuckets>(Vg[1], tokenHash - token[1], tokenCheck - tokenChecks[1]);
        if (V == 0) {
            // token[1] is the last finished token, so this pairs the token in progress with the
            // one before that and skips the nearest.
            want<K.smallBuckets>(Vg[2], token[2] + tokenHash, tokenChecks[2] + tokenCheck);
            want<K.smallBuckets>(Vg[3], tokenHash - token[3], tokenCheck - tokenChecks[3]);
            want<K.smallBuckets>(Vg[4], gapHash, gapCheck);
            want<K.smallBuckets>(Vg[5], gapHash - gap[1], gapCheck - gapChecks[1]);
        }
    }

    vxNibbleModel* Wg = groupW;
    want<K.smallBuckets>(Wg[0], hash3(21, c2, c3, o), hash3(22, c2, c3, o));
    want<K.smallBuckets>(Wg[1], hash5(15, c4, c8, c12, c16, o), hash5(16, c4, c8, c12, c16, o));
    if (V <= 1) {
        want<K.smallBuckets>(Wg[2], hash3(3, c1, c5, o), hash3(4, c1, c5, o));
        want<K.smallBuckets>(Wg[3], hash3(19, c3, c4, o), hash3(20, c3, c4, o));
    }
    if (V == 0) {
        want<K.smallBuckets>(Wg[4], hash5(12, c2, c4, c6, c8, o), hash5(13, c2, c4, c6, c8, o));
        want<K.smallBuckets>(Wg[5], hash5(16, c2, c6, c10, c14, o), hash5(17, c2, c6, c10, c14, o));
        want<K.smallBuckets>(Wg[6], orderHash[1], orderCheck[1]);
        want<K.smallBuckets>(Wg[7], orderHash[2], orderCheck[2]);
    }

    const int64_t R = recordLength;
    // Only the low byte enters the hashes, so a record length of 300 counts as 44.
    const uint32_t r = recordLength & 0xFF;
    const uint32_t N = byteBack(R), NN = byteBack(2 * R), NW = byteBack(R + 1);
    // Joins the high nibbles of the last two bytes: c2 = 0x12 and c1 = 0x34 give 0x13.
    const uint32_t h = (c2 & 0xF0) | (c1 >> 4);
    const uint32_t g = (NN & 0xF0) | (N >> 4);
    vxNibbleModel* U = groupU;
    int u = 0;
    want<K.smallBuckets>(U[u++], hash3(2, N, NN, r), hash3(3, N, NN, r));
    if (V <= 1) want<K.smallBuckets>(U[u++], hash4(4, N, NW, c1, r), hash4(5, N, NW, c1, r));
    if (V == 0) {
        want<K.smallBuckets>(U[u++], hash2(0, N, r), hash2(1, N, r));
        want<K.smallBuckets>(U[u++], T(19, h), T(20, h));
    }
    const uint32_t h2 = (c4 & 0xF0) | (c3 >> 4);
    if (V <= 1) want<K.smallBuckets>(U[u++], hash2(20, h, h2), hash2(21, h, h2));
    if (V == 0) want<K.smallBuckets>(U[u++], hash2(23, g, 0), hash2(24, g, 0));
    const uint32_t g2 = (uint32_t(byteBack(4 * R)) & 0xF0) | (uint32_t(byteBack(3 * R)) >> 4);
    if (V <= 1) want<K.smallBuckets>(U[u++], hash3(24, g, g2, 0), hash3(25, g, g2, 0));
    // Must remain the last entry of groupU: without an image, predict and the update methods leave
    // out exactly the final one.
    if (imageOn) {
        const uint32_t e = (uint32_t(byteBack(R - 1)) & 0xF0) | (uint32_t(byteBack(R + 1)) >> 4);
        want<K.smallBuckets>(U[u++], hash3(24, g, g2, e), hash3(25, g, g2, e));
    }

    lookUp<K.smallBuckets>();

    if (K.stateBytes) {
        // Three neighbouring bytes from two records back are packed into 24 bits, and recordB does
        // the same one record back. Both stay 0 until enough data has passed.
        recordA = int64_t(position) < 2 * R
                      ? 0
                      : (uint32_t(byteBack(2 * R + 1)) << 16) | (uint32_t(byteBack(2 * R)) << 8) | byteBack(2 * R - 1);
        recordB = int64_t(position) < R ? 0 : (uint32_t(NW) << 16) | (N << 8) | byteBack(R - 1);
        if (recordLength >= 4) setStateRecord();
        prefetchState(stateIndex(0, bits16));
    }
}

// ---- per bit -------------------------------------------------------------------------------

template <int V>
int vxQuelmBase::predict() {
    // Gathers one input per source, mixes them and refines the result. The order of the inputs is
    // fixed: order models, the two byte trees, a constant, groupV, groupW, groupU, state byte,
    // image. stepComponents writes to the same places, so a change here needs the same change
    // there.
    constexpr QuelmVariant K = kQuelmVariants[V];
    const CmTables& t = *tables;
    vxMixer& mx = mixer;
    // The inputs are counted in a local so that the count stays in a register.
    struct Inputs {
        int16_t* in;
        int n;
        void add(int x) { in[n++] = static_cast<int16_t>(x); }
    } m{mx.input, mx.count};
    const int nd = node, bc = bitCount, p = partial;

    const int nu = imageOn ? K.groupU : K.groupU - 1;
    const int groups = V <= 2 ? (imageOn ? 0 : K.groupV) + K.groupW + nu : 0;
    // Set by stepComponents for the following bit only. Its values start at input[0], so this path
    // relies on mx.count being 0 on entry; the additions to m.n step over what is already there.
    if (inputsAhead) {
        // The components' inputs are in place (stepComponents); the byte trees go between.
        inputsAhead = false;
        m.n += 2 * K.orderCount;
        m.add(t.stateSt[tree1[p]]);
        m.add(t.stateSt[tree0[p]]);
        m.add(0);
        m.n += groups;
    } else {
        for (int i = 0; i < K.orderCount; i++) order[i].addAdaptive(m, nd, t, 0);
        m.add(t.stateSt[tree1[p]]);
        m.add(t.stateSt[tree0[p]]);
        m.add(0);
        if (V <= 2) {
            if (!imageOn)
                for (int i = 0; i < K.groupV; i++) groupV[i].addSingle(m, nd, t, 0);
            for (int i = 0; i < K.groupW; i++) groupW[i].addSingle(m, nd, t, 0);
            for (int i = 0; i < nu; i++) groupU[i].addSingle(m, nd, t, 0);
        }
    }
    if (K.stateBytes) {
        // X is kept because update must train the very entry read here.
        X = stateIndex(bc, bits16);
        // The next bit's entry (either bit) shares this line.
        if (bc < 7) prefetchState(stateIndex(bc + 1, static_cast<uint16_t>(2 * bits16)));
        m.add(t.stateSt[stateBytes[X]]);
    }
    if (imageOn) {
        // How often the error fell in the half of the remaining byte range a bit 1 leaves.
        const vxHistogram& H = histograms[image.energy];
        // done is the byte's known high bits with zeros below. After the bits 0 and 1, p is 5,
        // done is 64 and half is 32: a 0 leaves 64 to 95 and a 1 leaves 96 to 127. Subtracting
        // predicted turns these into error ranges. up + down has to be nonzero for the division.
        const int done = (p << (8 - bc)) & 0xFF;
        const int half = 1 << (7 - bc);
        const int e = done - predicted;
        const uint32_t up = H.sum(half + e, 2 * half + e), down = H.sum(e, half + e);
        m.add(t.stretch[up * 4096 / (up + down)]);
    }

    mx.count = m.n;
    if (K.mixerSets == 2) {
        // From the fifth bit on, only the leading one and the first three bits of the byte are
        // kept, so pp stays within 1 to 15 and fits the bits reserved for it in the selector.
        const int pp = bc > 3 ? p >> (bc - 3) : p;
        mx.selected[1] = selectorBase + (pp << selectorShift);
    }
    const int e = V == 3 ? mx.pShort() : mx.pOf<K.mixerSets>();

    const int s = t.apmStretch[e];
    // Splits s into a row and a weight: s = 100 gives row 3 and w = 4, so row 3 counts 28/32 and
    // row 4 counts 4/32.
    const int j = s >> 5, w = s & 31;
    apmIndex = j * 1024 + (apmByte | (p << 2));
    // The refined value weighs 736 (23 * 32) and the mixer's 288, together 1024. With both cells
    // at 32768 and e at 2048 the sum gives 1024. The limits below keep the returned value off 0
    // and 2048.
    int r = (23 * (w * (apm[apmIndex + 1024] >> 4) + (32 - w) * (apm[apmIndex] >> 4)) + 288 * e + 512) >> 11;
    if (r == 0) r = 1;
    return r == 2048 ? 1 : 2048 - r;
}

// Called once the first two bits of a nibble are known, when two more bits can still lead to four
// nodes. With nd = 2 and bit = 1, n0 is 20 and nodes 20 to 23 are fetched for each active
// component.
template <int V>
void vxQuelmBase::prefetchSecondNibble(uint32_t n0) {
    constexpr QuelmVariant K = kQuelmVariants[V];
    auto both = [this, n0](const vxNibbleModel& c) {
        for (uint32_t k = 0; k < 4; k++) c.table->template prefetch<K.smallBuckets>(c.hash ^ hash2(0, n0 + k, c.hash & 0xFF));
    };
    for (int i = 0; i < K.orderCount; i++) both(order[i]);
    if (V == 3) return;
    if (!imageOn)
        for (int i = 0; i < K.groupV; i++) both(groupV[i]);
    for (int i = 0; i < K.groupW; i++) both(groupW[i]);
    const int nu = imageOn ? K.groupU : K.groupU - 1;
    for (int i = 0; i < nu; i++) both(groupU[i]);
}

template <int V, bool Boundary>
void vxQuelmBase::updateComponents(int nd, int bit) {
    constexpr QuelmVariant K = kQuelmVariants[V];
    const CmTables& t = *tables;
    const int bc = bitCount;
    for (int i = 0; i < K.orderCount; i++) {
        order[i].update<true, K.smallBuckets>(nd, bit, t);
        if (Boundary) order[i].template nibbleBoundary<K.smallBuckets>(bc, t);
    }
    if (V == 3) return;
    if (!imageOn) {
        for (int i = 0; i < K.groupV; i++) {
            groupV[i].update<false, K.smallBuckets>(nd, bit, t);
            if (Boundary) groupV[i].template nibbleBoundary<K.smallBuckets>(bc, t);
        }
    }
    for (int i = 0; i < K.groupW; i++) {
        groupW[i].update<false, K.smallBuckets>(nd, bit, t);
        if (Boundary) groupW[i].template nibbleBoundary<K.smallBuckets>(bc, t);
    }
    const int nu = imageOn ? K.groupU : K.groupU - 1;
    for (int i = 0; i < nu; i++) {
        groupU[i].update<false, K.smallBuckets>(nd, bit, t);
        if (Boundary) groupU[i].template nibbleBoundary<K.smallBuckets>(bc, t);
    }
}

// Trains the components with this bit and, in the same pass, writes their inputs for the next one
// straight into the mixer. With an orderCount of 6 they fill places 0 to 11, 12 to 14 are left for
// predict, and the groups start at 15.
template <int V>
void vxQuelmBase::stepComponents(int nd, int bit) {
    constexpr QuelmVariant K = kQuelmVariants[V];
    const CmTables& t = *tables;
    int16_t* in = mixer.input;
    for (int i = 0; i < K.orderCount; i++) order[i].stepAdaptive<K.smallBuckets>(nd, bit, t, in + 2 * i);
    inputsAhead = true;
    if (V == 3) return;
    int k = 2 * K.orderCount + 3;  // after the byte trees and the constant
    if (!imageOn)
        for (int i = 0; i < K.groupV; i++) groupV[i].stepSingle<K.smallBuckets>(nd, bit, t, in + k++);
    for (int i = 0; i < K.groupW; i++) groupW[i].stepSingle<K.smallBuckets>(nd, bit, t, in + k++);
    const int nu = imageOn ? K.groupU : K.groupU - 1;
    for (int i = 0; i < nu; i++) groupU[i].stepSingle<K.smallBuckets>(nd, bit, t, in + k++);
}

template <int V>
void vxQuelmBase::update(int bit) {
    constexpr QuelmVariant K = kQuelmVariants[V];
    const CmTables& t = *tables;
    // Trains both rows that predict blended, regardless of their weights. apmIndex comes from the
    // last predict, so each update needs a predict before it.
    updateCell16(apm[apmIndex], bit);
    updateCell16(apm[apmIndex + 1024], bit);
    // Must precede stepComponents, which overwrites mixer.input with the next bit's values while
    // the mixer still has to learn from this bit's.
    mixer.updateOf<K.mixerSets>(bit);

    const int nd = node, bc = bitCount, p = partial;
    if (bc == 1) prefetchSecondNibble<V>(static_cast<uint32_t>(8 * nd + 4 * bit));
    // Each component's slot management follows its own update (components may share a bucket).
    if ((bc & 3) == 3)
        updateComponents<V, true>(nd, bit);
    else
        stepComponents<V>(nd, bit);
    // p is the prefix before this bit, the same index predict read; partial moves on only
    // afterwards.
    tree1[p] = t.next[tree1[p]][bit];
    tree0[p] = t.next[tree0[p]][bit];
    if (K.stateBytes) stateBytes[X] = t.next[stateBytes[X]][bit];

    partial = 2 * p + bit;
    bits16 = static_cast<uint16_t>(2 * bits16 + bit);
    node = 2 * nd + bit;
    if (bitCount++ == 3) node = 1;
    if (bitCount == 8 && imageOn) {
        const int byte = partial & 0xFF;
        // Counted before image.update so that the error lands in the histogram predict read. The
        // mask above has removed the leading one from partial.
        histograms[image.energy].add(byte - predicted);
        image.update(byte, predicted, position, pixelBytes, kBiasLimit);
    }
}

// The template bodies are in a .cpp file, so other translation units can link only to the variants
// instantiated here. The helper templates are instantiated through these five.
#define VX_QUELM_VARIANT(V)                                                  \
    template void vxQuelmBase::copy<V>(uint32_t, uint32_t, int);             \
    template void vxQuelmBase::finish<V>(uint32_t);                          \
    template void vxQuelmBase::selectContexts<V>();                          \
    template int vxQuelmBase::predict<V>();                                  \
    template void vxQuelmBase::update<V>(int);
VX_QUELM_VARIANT(0)
VX_QUELM_VARIANT(1)
VX_QUELM_VARIANT(2)
VX_QUELM_VARIANT(3)
#undef VX_QUELM_VARIANT
