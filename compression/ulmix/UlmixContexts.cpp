// The byte-level side of the Ulmix model: the update after each byte and the selection of
// every component's context before the next one.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "compression/cm/RecordDetector.h"
#include "compression/ulmix/UlmixBase.h"

namespace {

// Turns each finished byte into the contexts of the next one. byteUpdate() folds the byte into the
// running hashes, the window and the match state and resets the per-bit state. selectContexts()
// then derives a hash and a check for every hashed component, refreshes the record, image and
// token predictions, and looks the slots up. Both change running history, so each must run once
// per byte, byteUpdate() first. Inside selectContexts(), imageBookkeeping() has to score the old
// predictions before imagePredictions() replaces them.
int clampByte(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

}  // namespace

// c indexes lastPos, so it must lie in 0 to 255. Until position is advanced further down it names
// the place of c itself, which keeps lastPos and history in agreement.
void vxUlmixBase::byteUpdate(int c) {
    for (int k = 16; k > 0; k--) recent[k] = recent[k - 1];
    recent[0] = static_cast<uint8_t>(c);

    // The rows hold the newest to the eighth newest position of each byte value. Only column c
    // moves, starting at the oldest row, so no entry is overwritten before it has been copied.
    for (int row = 7; row > 0; row--) lastPos[row][c] = lastPos[row - 1][c];
    lastPos[0][c] = position;

    // Text: the third-last space, LF or CR is newer than the last 0 and the last 255 byte.
    isText = 0;
    for (uint32_t x : {lastPos[3][32], lastPos[3][10], lastPos[3][13]}) {
        if (lastPos[0][0] < x && lastPos[0][255] < x) {
            isText = 1;
            break;
        }
    }

    // Ages a list of finished hashes by one step; entry 1 is the newest. Each move XORs in
    // random[k], so the same token has a different value at every age: H is stored as H ^
    // random[1], then becomes H ^ random[1] ^ random[2]. Counting down reads each older entry
    // before it is replaced.
    auto push = [this](uint32_t* hashes, uint32_t* checks, uint32_t hash, uint32_t check) {
        for (int k = 5; k >= 1; k--) {
            hashes[k] = random[k] ^ (k == 1 ? hash : hashes[k - 1]);
            checks[k] = random[k] ^ (k == 1 ? check : checks[k - 1]);
        }
    };

    // Tokens: runs of bytes above 32.
    if (c > 32) {
        tokenHash ^= hash2(2 * tokenLength, c, tokenHash & 0xFF);
        tokenCheck ^= hash2(2 * tokenLength + 1, c, tokenCheck & 0xFF);
        tokenLength++;
    } else if (tokenLength > 0) {
        // Only the first separator after a token gets here. In a run of spaces tokenLength is
        // already 0, so no empty token enters the list.
        const uint32_t L = tokenLength;
        tokenHash ^= hash2(2 * L, tokenHash, tokenHash >> 10);
        tokenCheck ^= hash2(2 * L + 1, tokenCheck, tokenCheck >> 10);
        push(token, tokenChecks, tokenHash, tokenCheck);
        tokenLength = 0;
        tokenHash = 0x66FABC82;
        tokenCheck = 0xBA8C1037;
    }

    // Words (digits, letters, bytes from 128; folded to lower case) and the gaps between them.
    const int cls = ulmixCharClass(c);
    // wordLength counts the bytes of the current run, word or gap alike, and returns to 0 at each
    // change between them. While a gap runs wordHash rests at its start value, and during a word
    // gapHash does.
    if (cls <= 1) {
        if (inWord) {
            // A full stop or comma that ends a word goes into its final hash. Any other ending
            // counts as a space, so a word before a line feed and the same word before a space
            // leave equal entries.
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
        gapHash ^= hash2(2 * wordLength, c, gapHash & 0xFF);
        gapCheck ^= hash2(2 * wordLength + 1, c, gapCheck & 0xFF);
    } else {
        if (!inWord) {
            const uint32_t L = wordLength;
            gapHash ^= hash2(2 * L, gapHash, gapHash >> 10);
            gapCheck ^= hash2(2 * L + 1, gapCheck, gapCheck >> 10);
            push(gap, gapChecks, gapHash, gapCheck);
            wordLength = 0;
            gapHash = 0x0F819203;
            gapCheck = 0x0C920A54;
            inWord = 1;
        }
        const uint32_t f = (c >= 'A' && c <= 'Z') ? static_cast<uint32_t>(c + 32) : static_cast<uint32_t>(c);
        wordHash ^= hash2(2 * wordLength, f, wordHash & 0xFF);
        wordCheck ^= hash2(2 * wordLength + 1, f, wordCheck & 0xFF);
    }
    wordLength++;

    // orderHash[k] covers the last k + 1 bytes: it extends the old orderHash[k - 1], which ended
    // at the byte before c. Counting down keeps those old values readable; counting up would feed
    // c in repeatedly. After "abc", entry 1 stands for "bc" and entry 2 for "abc".
    for (uint32_t k = 27; k >= 1; k--) {
        orderHash[k] = hash2(2 * k + 2, c, orderHash[k - 1] & 0xFF) ^ orderHash[k - 1];
        orderCheck[k] = hash2(2 * k + 3, c, orderCheck[k - 1] & 0xFF) ^ orderCheck[k - 1];
    }
    orderHash[0] = T(0, c);
    orderCheck[0] = T(1, c);

    bits16 = static_cast<uint16_t>((recent[1] << 8) | c);

    // The window is a ring of W bytes and lapBase is the position at its index 0. Moving lapBase
    // as soon as position reaches lapBase + W keeps the next store in bounds. With W = 100,
    // lapBase = 200 and position = 299, the byte goes to index 99, then position and lapBase both
    // become 300.
    history[position - lapBase] = static_cast<uint8_t>(c);
    position++;
    if (position >= lapBase + W) lapBase += W;
    // Positions are compared as plain 32-bit numbers, so they are pulled back long before they
    // could wrap. The second condition makes sure there is something to subtract.
    if (position >= (1u << 30) && lapBase > W) renormalise();

    // The last 8 bytes pick the tree. The mask needs T to be a power of two, which UlmixPlan::of()
    // provides by doubling from 1. insert() gets the advanced position, so the entry points at the
    // byte that follows this context.
    treeIndex = orderCheck[7] & (matchTrees.T - 1);
    treeMatchLength = matchTrees.insert(treeIndex, position, history, W, lapBase, matchAges);

    // followPos is the window index of the byte expected next, and 0 means that nothing is
    // followed. A follow that wraps to index 0 therefore ends at the next byte, unless predict()
    // adopts a tree match in between.
    if (followPos != 0 && history[followPos] == c) {
        if (++followPos == W) followPos = 0;
        if (followLength < 255) followLength++;
    } else {
        followPos = 0;
        followLength = 0;
    }

    matchFlag = treeMatchLength >= 8 ? 1 : 0;
    // partial and node start at 1, a marker bit above the bits seen so far, so that "0" and "00"
    // give different values (2 and 4).
    bitCount = 0;
    partial = 1;
    node = 1;
}

// Shifts all positions down by u, which leaves position between W and 2W. With W = 100, lapBase =
// 900 and position = 950, u is 800 and position becomes 150. Entries of lastPos below u become 0,
// because subtracting would wrap them to huge values that look newest. errOffset grows by what
// position loses, so (errOffset + position) & 0xFFFF is unchanged and the error maps need not
// move.
void vxUlmixBase::renormalise() {
    const uint32_t u = lapBase - W;
    matchTrees.rebase(u);
    for (auto& row : lastPos)
        for (uint32_t& p : row) p = p < u ? 0 : p - u;
    position -= u;
    lapBase = W;
    errOffset = (errOffset + u) & 0xFFFF;
}

void vxUlmixBase::selectContexts() {
    const uint32_t c1 = recent[0], c2 = recent[1], c3 = recent[2];
    // The length of the current token plus 1, or 0 outside text: four bytes into a token gives 5.
    // Only the low 8 bits are kept, so lengths 256 apart share a value.
    const uint32_t o = ((tokenLength + 1) * isText) & 0xFF;

    // The contexts are computed first and their buckets prefetched; the lookups follow in
    // component order once all requests are on their way.
    struct Pending {
        vxSlotUser* component;
        uint32_t hash, check;
    };
    // One pass queues 18 + 8 + 22 + 5 + 15 = 68 requests, so kHashedComponents must be at least
    // that. A further want() call needs room here too.
    Pending pending[kHashedComponents];
    int pendingCount = 0;
    auto want = [&](vxSlotUser& c, uint32_t hash, uint32_t check) {
        c.table->prefetchCheckLine(hash);
        pending[pendingCount++] = Pending{&c, hash, check};
    };

    // Group A: gaps between words, the current word, tokens, the line above.
    {
        // The contexts below are wrapping sums and differences, and each check is combined exactly
        // like its hash. The per-age salts from byteUpdate() matter here: without them token[2] -
        // token[1] would be 0 for any token that occurs twice in a row.
        const uint32_t w0 = gapHash, w1 = gap[1], w2 = gap[2], w3 = gap[3], w4 = gap[4], w5 = gap[5];
        const uint32_t v0 = gapCheck, v1 = gapChecks[1], v2 = gapChecks[2], v3 = gapChecks[3], v4 = gapChecks[4],
                       v5 = gapChecks[5];
        const uint32_t t0 = tokenHash, t1 = token[1], t2 = token[2], t3 = token[3], t4 = token[4], t5 = token[5];
        const uint32_t u0 = tokenCheck, u1 = tokenChecks[1], u2 = tokenChecks[2], u3 = tokenChecks[3],
                       u4 = tokenChecks[4], u5 = tokenChecks[5];
        want(groupA[0], w0, v0);
        want(groupA[1], w0 - w1, v0 - v1);
        want(groupA[2], w0 + w2 - w1, v0 + v2 - v1);
        want(groupA[3], w0 + w2 - w3 - w1, v0 + v2 - v3 - v1);
        want(groupA[4], w0 + w2 - w4 - w3 - w1, v0 + v2 - v4 - v3 - v1);
        want(groupA[5], w5 + w0 + w2 - w4 - w3 - w1, v5 + v0 + v2 - v4 - v3 - v1);
        want(groupA[6], wordHash, wordCheck);
        want(groupA[7], t0, u0);
        want(groupA[8], t0 - t1, u0 - u1);
        want(groupA[9], t0 + t2, u0 + u2);
        want(groupA[10], t0 - t3, u0 - u3);
        want(groupA[11], t0 + t4, u0 + u4);
        want(groupA[12], t5 + t0, u5 + u0);
        want(groupA[13], t0 + t2 - t1, u0 + u2 - u1);
        want(groupA[14], t0 + t1 - t3, u0 + u1 - u3);
        want(groupA[15], t0 + t1 - t4, u0 + u1 - u4);
        // The distance between the last two line feeds is the length of the previous line, so
        // going back by it reaches the same column one line up.
        const uint32_t up = byteBack(int64_t(lastPos[0][10]) - int64_t(lastPos[1][10]));
        want(groupA[16], hash2(3, up, c1), hash2(4, up, c1));
        // Column of the next byte, counted from 1 and capped at 255: with the line feed at 100 and
        // position at 101 it is 1.
        const uint32_t sinceLine = position - lastPos[0][10];
        const uint32_t n = sinceLine < 255 ? sinceLine : 255;
        want(groupA[17], hash2(5, n, c1), hash2(6, n, c1));
    }

    static constexpr int kOrders[8] = {2, 3, 4, 5, 6, 7, 8, 12};
    // orderHash[n - 1] covers n bytes, hence the - 1: order 12 reads entry 11.
    for (int i = 0; i < 8; i++) want(order[i], orderHash[kOrders[i] - 1], orderCheck[kOrders[i] - 1]);

    // The direct components need no lookup. These are their slots for the first nibble; update()
    // moves them on after the fourth bit.
    direct0.slot = directArea0;
    direct1.slot = directArea1 + 16 * c1;

    // Group B: sparse byte contexts with the token position (text only) appended.
    {
        auto b = [&](int i, uint32_t hash, uint32_t check) { want(groupB[i], hash, check); };
        const uint32_t c4 = recent[3], c5 = recent[4], c6 = recent[5], c7 = recent[6], c8 = recent[7];
        const uint32_t c9 = recent[8], c10 = recent[9], c12 = recent[11], c13 = recent[12], c14 = recent[13];
        const uint32_t c15 = recent[14], c16 = recent[15];
        b(0, hash2(1, c2, o), hash2(2, c2, o));
        b(1, hash2(2, c3, o), hash2(3, c3, o));
        b(2, hash3(20, c1, c3, o), hash3(21, c1, c3, o));
        b(3, hash3(3, c1, c5, o), hash3(4, c1, c5, o));
        b(4, hash3(21, c2, c3, o), hash3(22, c2, c3, o));
        b(5, hash3(17, c2, c4, o), hash3(18, c2, c4, o));
        b(6, hash3(19, c3, c4, o), hash3(20, c3, c4, o));
        b(7, hash3(22, c4, c5, o), hash3(23, c4, c5, o));
        b(8, hash4(7, c1, c4, c5, o), hash4(8, c1, c4, c5, o));
        b(9, hash4(11, c2, c4, c6, o), hash4(12, c2, c4, c6, o));
        b(10, hash4(9, c3, c6, c9, o), hash4(10, c3, c6, c9, o));
        b(11, hash4(10, c4, c8, c12, o), hash4(11, c4, c8, c12, o));
        b(12, hash5(13, c1, c5, c9, c13, o), hash5(14, c1, c5, c9, c13, o));
        b(13, hash5(12, c2, c4, c6, c8, o), hash5(13, c2, c4, c6, c8, o));
        b(14, hash5(16, c2, c6, c10, c14, o), hash5(17, c2, c6, c10, c14, o));
        b(15, hash5(14, c3, c7, c12, c15, o), hash5(15, c3, c7, c12, c15, o));
        b(16, hash5(15, c4, c8, c12, c16, o), hash5(16, c4, c8, c12, c16, o));

        // followByte and followPair queue the bytes that came after a given byte or pair, newest
        // in the low bits. They are updated before being read, so a byte that repeats itself
        // already sees its latest successor. After "abaca", followByte of 'a' ends in 'b', 'c'.
        followByte[c2] = (followByte[c2] << 8) | c1;
        uint16_t& pair = followPair[(c3 << 8) | c2];
        pair = static_cast<uint16_t>((pair << 8) | c1);
        const uint32_t t = followByte[c1];
        const uint32_t u = followPair[(c2 << 8) | c1];
        b(17, hash2(17, c1, t), hash2(18, c1, t));
        b(18, hash3(19, c1, t, t >> 8), hash3(20, c1, t, t >> 8));
        b(19, hash4(21, c1, t, t >> 8, t >> 16), hash4(22, c1, t, t >> 8, t >> 16));
        b(20, hash3(23, c1, c2, u), hash3(24, c1, c2, u));
        b(21, hash4(25, c1, c2, u, u >> 8), hash4(26, c1, c2, u, u >> 8));
    }

    static constexpr int kHistoryOrders[5] = {1, 2, 3, 4, 8};
    for (int i = 0; i < 5; i++)
        want(historyModels[i], orderHash[kHistoryOrders[i] - 1], orderCheck[kHistoryOrders[i] - 1]);

    detectRecord();

    // Group C: the record (or image row) structure.
    {
        const int64_t R = recordLength, R2 = previousRecordLength;
        const uint32_t N = byteBack(R), NN = byteBack(2 * R), NNN = byteBack(3 * R), L = c1;
        const uint32_t NW = byteBack(R + 1), NE = byteBack(R - 1), r = recordLength & 0xFF;
        want(groupC[0], hash2(0, N, r), hash2(1, N, r));
        want(groupC[1], hash3(1, N, L, r), hash3(2, N, L, r));
        want(groupC[2], hash4(4, N, NW, L, r), hash4(5, N, NW, L, r));
        const uint32_t K = hash5(10, N, NW, L, NE, r), Q = hash5(11, N, NW, L, NE, r);
        want(groupC[3], K, Q);
        // Extends the context of groupC[3] by c2 and the byte two records up, reusing K and Q
        // instead of hashing their parts again.
        want(groupC[4], K ^ hash3(10, c2, NN, ((K >> 11) ^ K) & 0xFF), Q ^ hash3(11, c2, NN, ((Q >> 11) ^ Q) & 0xFF));
        want(groupC[5], hash3(2, N, NN, r), hash3(3, N, NN, r));
        want(groupC[6], hash4(3, N, NN, NNN, r), hash4(4, N, NN, NNN, r));
        const uint32_t a = byteBack(R2), a2 = byteBack(2 * R2), r2 = previousRecordLength & 0xFF;
        want(groupC[7], hash3(12, a, a2, r2), hash3(13, a, a2, r2));
        // Packs the high nibbles of two neighbouring bytes, the older one on top: 0x3A followed by
        // 0x7C gives 0x37. The five values together span the last ten bytes.
        auto hi = [this](int k) { return (uint32_t(recent[k]) & 0xF0) | (uint32_t(recent[k - 1]) >> 4); };
        const uint32_t h = hi(1), h2 = hi(3), h3 = hi(5), h4 = hi(7), h5 = hi(9);
        want(groupC[8], T(19, h), T(20, h));
        want(groupC[9], hash2(20, h, h2), hash2(21, h, h2));
        want(groupC[10], hash3(21, h, h2, h3), hash3(22, h, h2, h3));
        want(groupC[11], hash4(22, h, h2, h3, h4), hash4(23, h, h2, h3, h4));
        want(groupC[12], hash5(24, h, h2, h3, h4, h5), hash5(25, h, h2, h3, h4, h5));

        // Has to run before channel changes, since the histograms it feeds belong to the channel
        // of the byte just finished. The next line then sets channel for the coming byte; its
        // modulo needs a recordLength of at least 1.
        imageBookkeeping();
        channel = static_cast<int>(position % recordLength % 3);

        const uint32_t g = (uint32_t(NN) & 0xF0) | (N >> 4);
        const uint32_t g2 = (uint32_t(byteBack(4 * R)) & 0xF0) | (NNN >> 4);
        want(groupC[13], hash2(23, g, 0), hash2(24, g, 0));
        want(groupC[14], hash3(24, g, g2, 0), hash3(25, g, g2, 0));

        // The bytes one and two records up, for the direct state contexts.
        recordA = (uint32_t(byteBack(2 * R + 1)) << 16) | (uint32_t(byteBack(2 * R)) << 8) | byteBack(2 * R - 1);
        recordB = (uint32_t(byteBack(R + 1)) << 16) | (uint32_t(N) << 8) | NE;
    }

    if (imageWidth > 0) imagePredictions();
    tokenRepeat();

    for (int i = 0; i < pendingCount; i++) pending[i].component->select(pending[i].hash, pending[i].check);
    for (int i = 0; i < pendingCount; i++) prefetchRestIfNeeded(*pending[i].component);
    longestOrder = 0;
    // The last hit wins, so longestOrder is an index into order[] and not a length: 7 means that
    // order 12 has a slot. It is 0 both when only order 2 has one and when none has.
    for (int i = 0; i < 8; i++)
        if (order[i].slot) longestOrder = i;
}

void vxUlmixBase::detectRecord() {
    detectRecordLength(*this);
    // The image width replaces the detector's result, so this must come after the detection, which
    // could otherwise overwrite it.
    if (imageWidth > 0) recordLength = static_cast<uint32_t>(imageWidth);
}

// Scores the stored predictions against the byte they were made for. texture, energy and channel
// must still be the values of that moment. It also runs without an image, on whatever values are
// stored.
void vxUlmixBase::imageBookkeeping() {
    const int c = recent[0];
    const uint32_t i = (errOffset + position) & 0xFFFF;
    errMap[0][i] = static_cast<uint32_t>((c - predGap) * (c - predGap));
    errMap[1][i] = static_cast<uint32_t>((c - predChannelA) * (c - predChannelA));
    errMap[2][i] = static_cast<uint32_t>((c - predChannelB) * (c - predChannelB));
    const int x = texture;
    biasSum[x] += c - (pixelBytes == 3 ? predBlend : predGap);
    biasCount[x] += 1;
    // Halving sum and count together keeps the mean error of this texture but lets newer errors
    // weigh more: a count of 65537 drops to 32768.
    if (biasCount[x] > 65536) {
        biasSum[x] >>= 1;
        biasCount[x] >>= 1;
    }
    const int predictions[4] = {predGap, predChannelA, predChannelB, predMed};
    // Histograms 0 to 11 hold four predictors with three channels each. From 12 on, the blended
    // prediction has a group of four per energy level, so the highest index used is 12 + 4 * 7 + 2
    // = 42.
    for (int j = 0; j < 4; j++) histograms[3 * j + channel].add(c - predictions[j]);
    histograms[12 + 4 * energy + channel].add(c - predBlend);
}

void vxUlmixBase::imagePredictions() {
    const int64_t b = pixelBytes, d = recordLength;
    const int64_t m = int64_t(position - lapBase);
    const int Wb = byteBack(b), N = byteBack(d), NW = byteBack(d + b), NE = byteBack(d - b);
    const int WW = byteBack(2 * b), NN = byteBack(2 * d), NNW = byteBack(2 * d + b);
    const int c1 = recent[0], c2 = recent[1], c3 = recent[2];

    {
        const int lo = c3 < N ? c3 : N, hi = c3 < N ? N : c3;
        // Gradient of the byte three back, the one above and the one above that, clamped to the
        // range of the first two: 100 + 120 - 90 = 130 becomes 120. The step of 3 is used whatever
        // pixelBytes says.
        const int v = c3 + N - byteBack(d + 3);
        predMed = v < lo ? lo : v > hi ? hi : v;
    }

    // The first two branches leave energy and texture at their previous values.
    if (b == 0) {
        predGap = 128;
    } else if (int64_t(position) < d) {
        predGap = Wb;
    } else {
        // dv sums changes between rows and dh changes along a row. A large dv means that the left
        // neighbour is the better guide, a large dh the one above. Their sum selects the energy
        // level: 30 gives 3.
        const int dv = std::abs(N - NN) + std::abs(Wb - NW) + std::abs(NW - NNW);
        const int dh = std::abs(Wb - WW) + std::abs(N - NW) + std::abs(N - NE);
        const int sum = dh + dv;
        energy = sum <= 4 ? 0 : sum <= 14 ? 1 : sum <= 24 ? 2 : sum <= 41 ? 3 : sum <= 59 ? 4 : sum <= 84 ? 5 : sum <= 139 ? 6 : 7;
        const int w = int64_t(position) < b ? 128 : Wb;
        const int n = m < d ? 128 : N;
        const int nw = m < d + b ? 128 : NW;
        const int ne = m < d - b ? 128 : NE;
        int value;
        if (dv - dh >= 71) {
            value = w;
        } else if (dh - dv >= 71) {
            value = n;
        } else {
            // With w = 100, n = 110, ne = 114 and nw = 106, v is 2 + 105 = 107. If dv - dh is 40,
            // the value moves towards w: (107 + 100 + 1) / 2 = 104.
            const int v = (ne - nw) / 4 + ((w + n) >> 1);
            if (dv - dh >= 33)
                value = (v + w + 1) / 2;
            else if (dv - dh >= 9)
                value = (3 * v + w + 2) / 4;
            else if (dh - dv >= 33)
                value = (v + n + 1) / 2;
            else if (dh - dv >= 9)
                value = (3 * v + n + 2) / 4;
            else
                value = v;
        }
        // Energy in the top 3 bits and eight comparisons with the neighbours below, so texture
        // lies in 0 to 2047. It is taken before the bias is added, because it selects that bias.
        texture = (energy << 8) | (value < w ? 1 : 0) | (value < n ? 2 : 0) | (value < nw ? 4 : 0) |
                  (value < ne ? 8 : 0) | (value < WW ? 16 : 0) | (value < NN ? 32 : 0) |
                  (value < 2 * Wb - WW ? 64 : 0) | (value < 2 * N - NN ? 128 : 0);
        const int count = biasCount[texture];
        // Adds the rounded mean error of this texture: a sum of 70 over 20 bytes gives (70 + 10) /
        // 20 = 4.
        if (count > 0 && sum > 15 && int64_t(position) > 2 * d) value += (biasSum[texture] + count / 2) / count;
        predGap = clampByte(value);
    }

    auto channelPrediction = [&](int base, int k) {
        // Predicts how far the byte lies from the one k places before it, not the byte itself. dn
        // and dw are that difference in the pixel above and to the left; their gradient is clamped
        // between them and added to base. The result wraps as byte arithmetic does: 10 - 20 gives
        // 246.
        const int dn = N - byteBack(d + k), dw = Wb - byteBack(b + k);
        const int lo = dn < dw ? dn : dw, hi = dn < dw ? dw : dn;
        int v = byteBack(d + b + k) + dn + dw - NW;
        v = v < lo ? lo : v > hi ? hi : v;
        return (base + v) & 0xFF;
    };
    predChannelA = channelPrediction(c1, 1);
    predChannelB = channelPrediction(c2, 2);

    // Blend of the three by their recent local squared errors.
    const uint32_t a = position + errOffset;
    const uint32_t ud = static_cast<uint32_t>(d), ub = static_cast<uint32_t>(b);
    // These subtractions may wrap below 0. The later mask still finds the right slot, since 65536
    // divides the 32-bit range.
    const uint32_t at[8] = {a - ud, a - 2 * ud, a - ub, a - 2 * ub, a - ub - ud, a + ub - ud, a - 2 * ud - ub, a - 2 * ub - ud};
    uint32_t E[3];
    for (int j = 0; j < 3; j++) {
        // errRun carries a quarter of the last total and enters threefold, so older errors fade by
        // 3/4 per byte.
        uint32_t s = 3 * errRun[j];
        for (uint32_t k : at) s += errMap[j][k & 0xFFFF];
        E[j] = s;
        errRun[j] = s >> 2;
    }
    // All three are halved together, which keeps their ratios while the products below stay small.
    while (E[0] > 16384 || E[1] > 16384 || E[2] > 16384) {
        E[0] >>= 1;
        E[1] >>= 1;
        E[2] >>= 1;
    }
    const uint64_t K = E[0], Rr = E[1], S = E[2];
    // Each predictor is weighted by the product of the other two errors, so a smaller error counts
    // more. Errors of 2, 4 and 4 give weights 16, 8 and 8: predictions 100, 140 and 120 blend to
    // 115. A V of 5 or less, which includes 0, takes the plain average and avoids the division.
    const uint64_t U = S * K, V = U + S * Rr + K * Rr;
    int blend;
    if (V > 5)
        blend = static_cast<int>((K * Rr * uint64_t(predChannelB) + S * Rr * uint64_t(predGap) + U * uint64_t(predChannelA) + V / 2) / V);
    else
        blend = (predGap + predChannelB + predChannelA + 1) / 3;
    predBlend = clampByte(blend);
}

// Remembers the last token that ended in a space and the last that ended a line, and counts how
// often a new token starts with the same byte as either. From a count of 6 the remembered token is
// offered to predict() as a forecast; the space token is preferred.
void vxUlmixBase::tokenRepeat() {
    const int c = recent[0];
    if (c == 10 || c == 13 || c == 32) {
        repeatOff = 0;
        if (curLen > 0) {
            if (spaceLen > 0 && curToken[0] == spaceToken[0]) {
                if (spaceAgree < 64) spaceAgree++;
            } else if (spaceAgree > 0) {
                spaceAgree--;
            }
            if (lineLen > 0 && curToken[0] == lineToken[0]) {
                if (lineAgree < 64) lineAgree++;
            } else if (lineAgree > 0) {
                lineAgree--;
            }
            if (c == 32) {
                std::memcpy(spaceToken, curToken, sizeof curToken);
                spaceLen = curLen;
            } else {
                std::memcpy(lineToken, curToken, sizeof curToken);
                lineLen = curLen;
            }
            curLen = 0;
        }
        if (spaceAgree >= 6)
            useSpaceList = 1;
        else if (lineAgree >= 6)
            useSpaceList = 0;
        else
            repeatOff = 1;
        return;
    }
    // curLen is at most 63 on entry, so the token buffers need 64 bytes.
    curToken[curLen] = static_cast<uint8_t>(c);
    curLen++;
    const uint8_t* candidate = nullptr;
    int candidateLen = 0;
    if (spaceAgree >= 6) {
        useSpaceList = 1;
        candidate = spaceToken;
        candidateLen = spaceLen;
    } else if (lineAgree >= 6) {
        useSpaceList = 0;
        candidate = lineToken;
        candidateLen = lineLen;
    } else {
        repeatOff = 1;
    }
    // The forecast stops once the remembered token is used up or differs: with "abcd" remembered,
    // "abc" still forecasts 'd', while "abcd" and "abx" switch it off.
    if (candidate) repeatOff = (curLen >= candidateLen || std::memcmp(curToken, candidate, static_cast<size_t>(curLen)) != 0) ? 1 : 0;
    // Longer tokens keep overwriting the last byte. Stored lengths therefore never pass 63, and
    // predict() can index a token with curLen.
    if (curLen > 63) curLen = 63;
}
