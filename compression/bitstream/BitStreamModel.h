// The bit-stream model of codec ids 3 and 4, shared by the decoder and its encoder twin.
//
// The data is one long stream of bits. Each bit is predicted from the pair of counts (k0, k1)
// seen after the preceding N bits (`baseCounts`) and after every shorter suffix of them (the
// order tables; orders above 6 are thinned out, see isUsedOrder). The estimates are blended
// in the logarithmic domain, one order after another from the longest down, each with a
// weight learned per context; the result is blended once more with a byte-level match
// against the last 1 MiB of output, whose hits and misses have their own counts and weights.
//
// Units: log-probabilities and log-odds are in 1/2048 bit (a probability of 1/2 is -2048);
// weights are in the same unit and stay within -16383..16383. The final probability of a zero
// is 12-bit (0..4095; 0 is possible and then only a one can follow).
//
// Per byte the coder calls beginByte(), then for each of the eight bits (bit position b:
// 0..7 least-significant first for id 3, 7..0 for id 4) predict(b), codes the bit with that
// probability and calls learn(bit), and finally endByte(byte).
#pragma once

#include <cstdint>

// The process-wide fixed-point tables, built once (thread-safe) and read-only afterwards.
struct BitStreamTables {
    static constexpr int kLogSize = 512;
    static constexpr int kExpSize = 2049;
    static constexpr int kLogAddSize = 5604;
    // logAdd's correction is 1 from index 5604 up to 6414 and 0 from 6415 on.
    static constexpr int kLogAddOne = 5604;
    static constexpr int kLogAddZero = 6415;
    // log2Fixed of every value a count or weight sum can reach (weights stay below 2050, so
    // a0 + a1 stays below 4100; count sums 2k + 3 stay below 514).
    static constexpr int kLog2Size = 4100;

    uint16_t logTable[kLogSize];        // 2048 log2 i, rounded; entry 0 is 0xFFFF
    uint16_t expTable[kExpSize];        // 4096 * 2^(-i/2048), rounded, within 1..4095
    uint16_t logAddTable[kLogAddSize];  // 2048 log2(1 + 2^(-i/512)), rounded
    // Derived for speed: logAdd's correction for every index 0..6415 and log2Fixed(x).
    uint16_t logAddCorrection[kLogAddZero + 1];
    int32_t log2Of[kLog2Size];
};

// The tables; the first call builds them. Start-up calls it once so that no decoder pays.
const BitStreamTables& bitStreamTables();

// log2Fixed (x >= 1) by definition, from the shared log table.
int log2FixedSlow(const BitStreamTables& t, uint32_t x);

class BitStreamModel {
public:
    // Orders whose tables do not fit a 32-bit address space are not supported.
    static constexpr int kMaxHistoryBits = 28;
    static constexpr int kHistorySize = 1 << 20;
    static constexpr int kCountLimit = 255;
    static constexpr int kWeightLimit = 16383;

    struct Entry {
        uint8_t k0;
        uint8_t k1;
        int16_t w;
    };
    struct Pair {
        uint8_t k0;
        uint8_t k1;
    };
    struct Work {
        int c0, c1, m0, m1;
    };
    struct WeightPair {
        uint16_t a0, a1;
    };

    static bool isUsedOrder(int i) { return !((i > 6 && (i & 1)) || (i > 20 && (i & 3))); }

    // Throws message 17 for a parameter above kMaxHistoryBits and vxMemoryAllocException
    // when the tables cannot be had.
    explicit BitStreamModel(int historyBits);
    ~BitStreamModel();
    BitStreamModel(const BitStreamModel&) = delete;
    BitStreamModel& operator=(const BitStreamModel&) = delete;

    // Looks for a match when there is none.
    void beginByte() {
        if (matchPosition != -1) return;
        const int p = positionTable[contextHash()];
        if (p >= 8 && historyBuffer[p - 2] == historyBuffer[historyLength - 2] &&
            historyBuffer[p - 1] == historyBuffer[historyLength - 1]) {
            matchPosition = p;
            matchLength = 2;
        }
    }

    // The probability of a zero (12-bit) for the bit at position b of the current byte.
    int predict(int b) {
        const uint32_t h = history;
        int c0, c1;
        cost(baseCounts[h & historyMask], c0, c1);
        work[historyBits] = Work{c0, c1, 0, 0};
        // The contexts' estimates first: their loads do not wait for the blend.
        for (int k = 0; k < usedCount; k++) {
            const int i = usedOrders[k];
            Entry* e = &orderTables[i][h & ((1u << i) - 1)];
            current[k] = e;
            cost(*e, work[i].c0, work[i].c1);
        }
        // Both entries the next bit may use share a cache line: fetch it while this one codes.
        const uint32_t next = h << 1;
        prefetch(&baseCounts[next & historyMask]);
        for (int k = 0; k < usedCount; k++) {
            const int i = usedOrders[k];
            prefetch(&orderTables[i][next & ((1u << i) - 1)]);
        }
        int a = c0 - c1;
        for (int k = 0; k < usedCount; k++) {
            Work& r = work[usedOrders[k]];
            const int w = current[k]->w;
            const int la = logAdd(a, 0);
            r.m0 = a - la;
            r.m1 = -la;
            a = logAdd(r.c0 + w, r.m0 + 200) - logAdd(r.c1 + w, r.m1 + 200);
        }
        const int la = logAdd(a, 0);
        l0 = a - la;
        l1 = -la;

        if (matchPosition != -1) {
            predictedBit = (historyBuffer[matchPosition] >> b) & 1;
            matchIndex = b | ((matchLength < 31 ? matchLength : 31) << 3);
        } else {
            predictedBit = 1;
            matchIndex = b;
        }
        const Entry& m = matchTable[matchIndex];
        cost(m, g0, g1);
        if (predictedBit == 0) {
            const int t = g0;
            g0 = g1;
            g1 = t;
        }
        const int t = logAdd(g0 + m.w, l0 + 1000) - logAdd(g1 + m.w, l1 + 1000);
        const int q = t - logAdd(t, 0);
        if (q > -2049) return tables.expTable[-q];
        const uint32_t k = (static_cast<uint32_t>(-2049 - q) >> 11) + 1;
        // Table values are below 4096: from a shift of 12 on the result is 0.
        if (k >= 12) return 0;
        return tables.expTable[-(q + static_cast<int>(k) * 2048)] >> k;
    }

    // Learns the bit y that followed the last predict.
    void learn(int y) {
        const uint32_t h = history;
        Pair& base = baseCounts[h & historyMask];
        updateCounts(base.k0, base.k1, y);
        for (int k = 0; k < usedCount; k++) {
            const int i = usedOrders[k];
            Entry& e = *current[k];
            updateCounts(e.k0, e.k1, y);
            const Work& r = work[i];
            int d = e.w + (y ? r.c1 - r.m1 : r.c0 - r.m0);
            if (i > 8) d -= d >> 8;
            e.w = static_cast<int16_t>(clampWeight(d));
        }
        Entry& m = matchTable[matchIndex];
        // The match entry counts misses in k0 and hits in k1.
        updateCounts(m.k0, m.k1, y == predictedBit ? 1 : 0);
        m.w = static_cast<int16_t>(clampWeight(m.w + (y ? g1 - l1 : g0 - l0)));
        if (y != predictedBit) matchPosition = -1;
        history = ((h << 1) | static_cast<uint32_t>(y)) & historyMask;
    }

    // Follows the match with the finished byte v and appends v to the history buffer.
    void endByte(int v) {
        if (matchPosition != -1 && historyBuffer[matchPosition] == v) {
            matchLength++;
            matchPosition++;
        } else {
            matchPosition = -1;
        }
        positionTable[contextHash()] = historyLength;
        if (historyLength == kHistorySize) slide();
        historyBuffer[historyLength++] = static_cast<uint8_t>(v);
    }

    // ---- state (value-initialised; see the constructor for start values) ----
    const BitStreamTables& tables;
    int historyBits = 0;
    uint32_t historyMask = 0;
    Pair* baseCounts = nullptr;
    Entry* orderTables[kMaxHistoryBits] = {};
    Entry* matchTable = nullptr;
    uint32_t history = 0;
    Work work[kMaxHistoryBits + 1] = {};
    // onesOnlyTable (entries 0..31, for k0 = 0 and k1 = j) and zerosOnlyTable (32..63, for
    // k1 = 0 and k0 = j >= 1), side by side.
    WeightPair oneSided[64] = {};
    int l0 = 0, l1 = 0;                  // the context blend
    int g0 = 0, g1 = 0;                  // the match estimate (after the swap)
    int historyLength = 0;
    uint8_t* historyBuffer = nullptr;
    int32_t* positionTable = nullptr;
    // Codec objects start zero-filled: the first byte is predicted from history byte 0.
    int matchPosition = 0;
    int matchLength = 0;
    int predictedBit = 0;
    int matchIndex = 0;
    // The used orders, longest first, as the blend visits them.
    int usedOrders[kMaxHistoryBits] = {};
    int usedCount = 0;
    // The entries of the used orders for the current bit, in the same order.
    Entry* current[kMaxHistoryBits] = {};

private:
    static void prefetch(const void* p) {
#if defined(__GNUC__)
        __builtin_prefetch(p);
#else
        (void)p;
#endif
    }

    // log2(2^a + 2^b).
    int logAdd(int a, int b) const {
        int d = a - b;
        int m = a;
        if (d < 0) {
            d = -d;
            m = b;
        }
        uint32_t j = (static_cast<uint32_t>(d) + 2) >> 2;
        if (j > static_cast<uint32_t>(BitStreamTables::kLogAddZero)) j = BitStreamTables::kLogAddZero;
        return m + tables.logAddCorrection[j];
    }

    // The log-probabilities (c0, c1) of a zero and of a one for a count pair.
    // The weight pair of a one-sided count pair: onesOnlyTable (k0 = 0) or zerosOnlyTable.
    int oneSidedIndex(int k0, int k1) const { return k0 == 0 ? (k1 < 31 ? k1 : 31) : 32 + (k0 < 31 ? k0 : 31); }

    // The log-probabilities (c0, c1) of a zero and of a one for a count pair. Both forms are
    // three log2Fixed lookups; the choice is made on their arguments, without a branch.
    template <class Counts>
    void cost(const Counts& e, int& c0, int& c1) const {
        const int k0 = e.k0, k1 = e.k1;
        const WeightPair& a = oneSided[oneSidedIndex(k0, k1)];
        const bool both = k0 != 0 && k1 != 0;
        const int x0 = both ? 2 * k0 + 3 : a.a0;
        const int x1 = both ? 2 * k1 + 3 : a.a1;
        const int xs = both ? k0 + k1 + 3 : a.a0 + a.a1;
        const int s = tables.log2Of[xs] + (both ? 2048 : 0);
        c0 = tables.log2Of[x0] - s;
        c1 = tables.log2Of[x1] - s;
    }

    void updateCounts(uint8_t& k0, uint8_t& k1, int y) {
        if (k0 == 0 || k1 == 0) {
            WeightPair* pair = &oneSided[oneSidedIndex(k0, k1)];
            uint16_t& a = y ? pair->a1 : pair->a0;
            uint16_t& b = y ? pair->a0 : pair->a1;
            if (a < 2048) {
                a = static_cast<uint16_t>(a + 2);
            } else {
                a = static_cast<uint16_t>((a >> 1) + 1);
                b = static_cast<uint16_t>((b + 1) >> 1);
            }
        }
        uint8_t& c = y ? k1 : k0;
        uint8_t& d = y ? k0 : k1;
        if (c < kCountLimit) {
            c++;
        } else {
            c = static_cast<uint8_t>((c >> 1) + 1);
            d = static_cast<uint8_t>((d + 1) >> 1);
        }
    }

    static int clampWeight(int d) { return d < -kWeightLimit ? -kWeightLimit : d > kWeightLimit ? kWeightLimit : d; }

    // The low 16 bits of the last four history bytes read as a little-endian u32.
    uint32_t contextHash() const {
        return historyBuffer[historyLength - 4] | (uint32_t(historyBuffer[historyLength - 3]) << 8);
    }

    void slide();
    void freeTables();
};
