// vxQuelmBase: the model of the Quelm codecs (ids 6 to 9, variant = id - 6), shared by the
// decoder and its encoder twin.
//
// An LZ77 parser over per-context position lists whose literals are coded bit by bit with a
// reduced context-mixing model. A token is a literal, a match (length from a bit tree, the
// distance an index into the position list of the context byte), a repeat match over four
// recent distances, or an escape that switches the image predictor on (width > 0) or off.
// The four variants trade model size for speed; everything that differs between them is in
// kQuelmVariants below.
//
// How the literal model differs from Ulmix's (the shared parts come from compression/cm/):
// - order hashes are kept per order (entry k hashes the last k bytes) and only up to the
//   variant's highest order; order components use the adaptive inputs;
// - order 0 and order 1 are plain byte trees of vxStateTable states indexed by the partial
//   byte (one input each), not nibble slots;
// - groups V, W and U (word/token, sparse and record contexts) replace groups A, B and C; no
//   history components, no match trees, no follow tables, no token-repeat model;
// - `lastPos` keeps four rows and forgets positions a whole ring old; the record length is
//   kept at most W/8 and never takes the image width;
// - one refinement map on 16-bit cells replaces the three-map blend;
// - contexts are selected only before a literal, but every byte of every token goes through
//   `byteUpdate`, and history reads wrap around the ring.
//
// The model is written once against a Coder (see QuelmDecoderCoder in
// QuelmDecompressor.h): `decide(mid, b)` (a decision against the split value mid, 1 above),
// `bit(p, rate, b)` (an 11-bit cell), `half(b)` (probability one half) and `lo()`/`hi()` (the
// registers x1 and x2). The decoder's coder ignores b; the encoder's codes it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "compression/Allocator.h"
#include "compression/cm/Cells.h"
#include "compression/cm/EMHashing.h"
#include "compression/cm/Logistic.h"
#include "compression/cm/Mixer.h"
#include "compression/cm/NibbleModel.h"
#include "compression/cm/SlotTable.h"
#include "compression/lz/DistanceSlots.h"
#include "compression/lz/ImagePredictor.h"
#include "compression/lz/PositionLists.h"
#include "foundation/Exceptions.h"

#if defined(__GNUC__)
#define VX_QUELM_INLINE inline __attribute__((always_inline))
#else
#define VX_QUELM_INLINE inline
#endif

// What sets the four variants apart.
struct QuelmVariant {
    uint32_t minMatch;
    int highestOrder;     // order hashes kept: 1 .. highestOrder
    int orderCount;       // order components
    int orders[7];
    int groupV, groupW, groupU;  // groupU counts the component used only with images
    bool smallBuckets;    // 20-byte buckets in the shared slot tables
    int mixerInputs, mixerContexts, mixerSets;
    bool stateBytes;      // the direct bit-history table
};

constexpr QuelmVariant kQuelmVariants[4] = {
    {36, 8, 7, {2, 3, 4, 5, 6, 7, 8}, 6, 8, 8, false, 40, 2048, 2, true},
    {30, 8, 7, {2, 3, 4, 5, 6, 7, 8}, 2, 4, 5, true, 32, 2048, 2, true},
    {20, 6, 4, {2, 3, 4, 6}, 2, 2, 2, true, 16, 256, 1, false},
    {10, 4, 3, {2, 3, 4}, 0, 0, 0, true, 16, 256, 1, false},
};

// The sizes the memory budget M (bytes) gives.
struct QuelmPlan {
    uint32_t window = 0;  // W
    size_t table1 = 0;    // order components and group V
    size_t table2 = 0;    // group U
    size_t table3 = 0;    // group W

    static QuelmPlan of(int variant, uint32_t budget);
};

// A token as the encoder chooses it (the decoder passes an empty one).
struct QuelmToken {
    enum Type { Literal = 0, Match = 1, Repeat = 2, Escape = 4 };
    int type = 0;
    int byte = 0;           // Literal
    uint32_t length = 0;    // Match, Repeat: minMatch .. minMatch + 1023
    uint32_t distance = 0;  // Match: list index, 1 = newest entry of the context's list
    int repIndex = 0;       // Repeat: 0..3
    int width = 0;          // Escape: image width 0..32767
    int mode = 0;           // Escape: two bits, 0 meaning 4 bytes per pixel
};

// Character classes of the word model: 0 controls, space and 127; 1 punctuation; 2 digits;
// 3 letters and bytes from 128.
inline int quelmCharClass(int c) {
    if (c <= 32 || c == 127) return 0;
    if (c >= '0' && c <= '9') return 2;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 128) return 3;
    return 1;
}

class vxQuelmBase : public vxEMHashing {
public:
    static constexpr int32_t kBiasLimit = 65536;
    static constexpr int kSymbolBits = 10;  // length trees

    vxQuelmBase(int variant, uint32_t budget, vxIAllocator* allocator = &vxAllocator::instance());
    ~vxQuelmBase();
    vxQuelmBase(const vxQuelmBase&) = delete;
    vxQuelmBase& operator=(const vxQuelmBase&) = delete;

    // Codes one token or one escape; returns its type.
    template <class C>
    int codeToken(C& c, const QuelmToken& t) {
        switch (variant) {
            case 0: return codeToken<0>(c, t);
            case 1: return codeToken<1>(c, t);
            case 2: return codeToken<2>(c, t);
            default: return codeToken<3>(c, t);
        }
    }
    // The same for a variant known at compile time (V == variant), for loops over many tokens.
    template <int V, class C>
    int codeToken(C& c, const QuelmToken& t);

    // Copies count decoded bytes from the ring at readPos and moves readPos on.
    void take(uint8_t* out, uint32_t count);

    uint32_t ringIndex(uint32_t absolute) const {
        int64_t i = int64_t(absolute) - int64_t(lapBase);
        if (i < 0 || i >= int64_t(W)) {
            i %= int64_t(W);
            if (i < 0) i += W;
        }
        return static_cast<uint32_t>(i);
    }
    // The byte k back from the next byte, wrapping around the ring.
    uint8_t byteBack(int64_t k) const {
        int64_t i = int64_t(position - lapBase) - k;
        if (i < 0 || i >= int64_t(W)) {
            i %= int64_t(W);
            if (i < 0) i += W;
        }
        return history[i];
    }

    // ---- configuration
    int variant = 0;
    const QuelmVariant* v = nullptr;
    uint32_t minMatch = 0;
    uint32_t maxMatch = 0;
    QuelmPlan plan;
    vxIAllocator* allocator = nullptr;
    const CmTables* tables = nullptr;

    // ---- history
    uint32_t random[16] = {};
    uint32_t W = 0;
    uint8_t* history = nullptr;
    uint32_t position = 0;
    uint32_t lapBase = 0;
    uint32_t readPos = 0;
    uint8_t recent[17] = {};
    uint32_t lastPos[4][256] = {};
    uint8_t isText = 0;
    uint16_t bits16 = 0;

    // ---- token hashes: current pair and five earlier ones (index 1..5)
    uint32_t wordHash = 0, wordCheck = 0, word[6] = {}, wordChecks[6] = {};
    uint32_t gapHash = 0, gapCheck = 0, gap[6] = {}, gapChecks[6] = {};
    uint32_t tokenHash = 0, tokenCheck = 0, token[6] = {}, tokenChecks[6] = {};
    uint8_t inWord = 0;
    uint32_t wordLength = 0;
    uint32_t tokenLength = 0;

    uint32_t orderHash[9] = {};  // entry k: the last k bytes
    uint32_t orderCheck[9] = {};

    // ---- record detector
    uint32_t recordLength = 3;
    uint32_t previousRecordLength = 3;
    uint32_t recordVotes = 0;
    uint32_t previousVotes = 0;
    uint32_t recordHistory[9] = {};

    // ---- image
    int imageWidth = 0;
    int pixelBytes = 0;
    uint8_t imageOn = 0;
    int predicted = 128;  // the mode's prediction for the next byte
    ImagePredictor image;
    vxHistogram histograms[8];

    // ---- context components
    vxSlotTable table1, table2, table3, privateW7, privateW8;
    vxNibbleModel order[7];
    vxNibbleModel groupV[6];
    vxNibbleModel groupW[8];
    vxNibbleModel groupU[8];
    uint8_t* tree0 = nullptr;       // order-0 byte tree, 256 states
    uint8_t* tree1Area = nullptr;   // order-1 byte trees, 256 x 256 states
    uint8_t* tree1 = nullptr;       // the current one (slot c1)
    uint8_t* stateBytes = nullptr;  // 262144 states (variants 0 and 1)
    uint32_t recordA = 0, recordB = 0;  // An and Bn: the bytes around two records and one record up
    uint32_t X = 0;

    // ---- per bit
    int bitCount = 0;
    int partial = 1;
    int node = 1;

    // ---- mixing and refinement
    vxMixer mixer;
    uint16_t* apm = nullptr;  // 33 x 1024
    int apmIndex = 0;         // j * 1024 + ctx
    int apmByte = 0;          // the part of ctx from the byte before (c1 >> 6)
    int selectorBase = 0;     // selector 1 without the partial byte's bits (variants 0, 1)
    int selectorShift = 0;    // where the partial byte's bits go in selector 1

    // ---- LZ coding
    uint16_t typeCounts[4][4] = {};
    uint16_t lengthTree[1024] = {};
    uint16_t repLengthTree[1024] = {};
    uint16_t slotTree[1024] = {};
    uint16_t repIndexTree[16] = {};
    uint32_t rep[4] = {};
    int typeHistory = 0;
    DistanceSlots slots;
    PositionLists positions;

private:
    // ---- model steps, each compiled per variant (V == variant)
    template <int V>
    void byteUpdate(int c, uint32_t p);
    template <int V>
    void selectContexts();
    template <int V>
    int predict();  // 11-bit probability of a zero
    template <int V>
    void update(int bit);

    template <class C>
    VX_QUELM_INLINE static int tree(C& c, uint16_t* p, int bits, uint32_t value) {
        int n = 1;
        for (int i = bits - 1; i >= 0; i--) n = 2 * n + c.bit(p[n], 5, (value >> i) & 1);
        return n - (1 << bits);
    }

    void detectRecord();
    // The components' updates after a bit, with the slot management after the 4th and 8th.
    template <int V, bool Boundary>
    void updateComponents(int node, int bit);
    // The same for a bit inside a nibble, each component also writing its inputs for the next
    // bit into the mixer's input (which predict then leaves as they are).
    template <int V>
    void stepComponents(int node, int bit);
    bool inputsAhead = false;
    // Context selection in two passes: `want` computes a bucket and starts loading it, `lookUp`
    // then runs the selections, so that the loads overlap.
    template <int Small>
    void want(vxNibbleModel& c, uint32_t hash, uint32_t check) {
        c.table->prefetch<Small>(hash);
        pending[pendingCount++] = Pending{&c, hash, check};
    }
    template <int Small>
    void lookUp() {
        for (int i = 0; i < pendingCount; i++) pending[i].model->select<Small>(pending[i].hash, pending[i].check);
        pendingCount = 0;
    }
    // The direct state table's entry for bit count b: the last bits, and with records the
    // bytes one and two records up.
    uint32_t stateIndex(int b, uint16_t bits) const {
        if (recordLength < 4) return 4u * bits + 2;
        return stateRecord[b] | ((4u * bits) & 0x3F);
    }
    // The record bytes' part of the entry for each bit count of the literal (with records).
    void setStateRecord() {
        for (int b = 0; b < 8; b++)
            stateRecord[b] = (((recordB >> (12 - b)) << 6) & 0x1FFF) | (((recordA >> (13 - b)) << 13) & 0x3FFFF);
    }
    uint32_t stateRecord[8] = {};
    void prefetchState(uint32_t x) const {
#if defined(__GNUC__)
        __builtin_prefetch(stateBytes + x);
#else
        (void)x;
#endif
    }
    // Starts loading the buckets of the second nibble for the four values the nibble can still
    // take after its first two bits (n0 .. n0 + 3, with the leading one), for every component
    // in use.
    template <int V>
    void prefetchSecondNibble(uint32_t n0);
    struct Pending {
        vxNibbleModel* model;
        uint32_t hash, check;
    };
    Pending pending[32] = {};
    int pendingCount = 0;
    template <int V>
    void copy(uint32_t source, uint32_t length, int ctx);
    template <int V>
    void finish(uint32_t length);
    void advance();

    // Raw tables (ring, byte trees with the direct state table, refinement cells), released
    // also when a later allocation of the constructor throws.
    struct Held {
        vxIAllocator* from = nullptr;
        void* blocks[3] = {};
        int count = 0;
        void* take(size_t bytes) {
            void* p = from->allocate(bytes, true);
            blocks[count++] = p;
            return p;
        }
        ~Held() {
            for (int i = count - 1; i >= 0; i--) from->free(blocks[i]);
        }
    } held;
};

// ---------------------------------------------------------------------------------------------

template <int V, class C>
int vxQuelmBase::codeToken(C& c, const QuelmToken& t) {
    const int ctx = PositionLists::context(recent[0], recent[1]);
    uint16_t* q = typeCounts[typeHistory & 3];
    int type;
    if (q[0] + q[1] > 2000) {
        q[0] = static_cast<uint16_t>((q[0] + 1) >> 1);
        q[1] = static_cast<uint16_t>((q[1] + 1) >> 1);
    }
    if (c.decide(c.lo() + q[0] * ((c.hi() - c.lo()) / (q[0] + q[1])), t.type != QuelmToken::Literal) == 0) {
        q[0] = static_cast<uint16_t>(q[0] + 4);
        type = QuelmToken::Literal;
    } else {
        q[1] = static_cast<uint16_t>(q[1] + 4);
        if (q[2] + q[3] > 2000) {
            q[2] = static_cast<uint16_t>((q[2] + 1) >> 1);
            q[3] = static_cast<uint16_t>((q[3] + 1) >> 1);
        }
        if (c.decide(c.lo() + q[2] * ((c.hi() - c.lo()) / (q[2] + q[3])), t.type != QuelmToken::Match) == 0) {
            q[2] = static_cast<uint16_t>(q[2] + 1);
            type = QuelmToken::Match;
        } else {
            q[3] = static_cast<uint16_t>(q[3] + 1);
            type = c.decide(c.lo() + ((c.hi() - c.lo()) >> 11), t.type != QuelmToken::Escape) ? QuelmToken::Repeat
                                                                                                 : QuelmToken::Escape;
        }
    }

    switch (type) {
        case QuelmToken::Escape: {
            int hintK = 0;
            while (hintK < 7 && (t.width >> (hintK + 8)) != 0) hintK++;
            int k = 0;
            for (int i = 2; i >= 0; i--) k = (k << 1) | c.half((hintK >> i) & 1);
            int width = 0;
            for (int i = k + 7; i >= 0; i--) width = (width << 1) | c.half((t.width >> i) & 1);
            int mode = c.half((t.mode >> 1) & 1) << 1;
            mode |= c.half(t.mode & 1);
            imageWidth = width;
            pixelBytes = mode == 0 ? 4 : mode;
            imageOn = width > 0 ? 1 : 0;
            return type;  // not a token: the type history stays
        }
        case QuelmToken::Literal: {
            selectContexts<V>();
            for (int i = 7; i >= 0; i--) {
                const uint32_t r0 = static_cast<uint32_t>(predict<V>());
                update<V>(c.decide(c.lo() + r0 * ((c.hi() - c.lo()) >> 11), (t.byte >> i) & 1));
            }
            const uint32_t m = position - lapBase;
            history[m] = static_cast<uint8_t>(partial);
            positions.insert(ctx, position);
            finish<V>(1);
            break;
        }
        case QuelmToken::Match: {
            const uint32_t length = minMatch + static_cast<uint32_t>(tree(c, lengthTree, kSymbolBits, t.length - minMatch));
            uint32_t extra = 0;
            const int hint = slots.slotOf(t.distance, extra);
            const int s = tree(c, slotTree, slots.treeBits, static_cast<uint32_t>(hint < 0 ? 0 : hint));
            uint32_t d = 1;
            if (s != 0) {
                uint32_t e = 0;
                const int bits = slots.bits[s - 1];
                for (int i = 0; i < bits; i++) e |= static_cast<uint32_t>(c.half((extra >> i) & 1)) << i;
                d = slots.base[s - 1] + 1 + e;
            }
            int64_t i = int64_t(positions.listCount[ctx] - positions.listBase[ctx]) - int64_t(d);
            if (i < 0) i += positions.L;
            if (i < 0) throwDataError("compression/quelm/QuelmBase", 1);
            const uint32_t source = positions.at(ctx, i);
            rep[3] = rep[2];
            rep[2] = rep[1];
            rep[1] = rep[0];
            rep[0] = position - source;
            copy<V>(source, length, ctx);
            break;
        }
        default: {  // Repeat
            const uint32_t length =
                minMatch + static_cast<uint32_t>(tree(c, repLengthTree, kSymbolBits, t.length - minMatch));
            const int i = tree(c, repIndexTree, 2, static_cast<uint32_t>(t.repIndex));
            const uint32_t d = rep[i];
            for (int k = i; k > 0; k--) rep[k] = rep[k - 1];
            rep[0] = d;
            copy<V>(position - d, length, ctx);
            break;
        }
    }
    typeHistory = ((typeHistory << 2) | type) & 15;
    return type;
}
