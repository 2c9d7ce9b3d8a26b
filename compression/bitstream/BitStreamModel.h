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
// 0..7 least-significant first for id 3, 7..0 for id 4) codeBit(b, coder), which predicts
// the bit, lets the coder code it with that probability and learns it, and finally
// endByte(byte). One instance serves every history parameter: the used orders are a small
// run-time list (tables and masks), and the blend values and new weights of one bit stay
// local from prediction to learning.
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
    uint16_t log2Of[kLog2Size];  // at most 24576
    // The one-sided weight pair of counts (k0, k1), indexed by min(k0, 32) * 33 + min(k1, 32):
    // min(k1, 31) for k0 = 0, 32 + min(k0, 31) for k1 = 0, kBothSet otherwise.
    static constexpr uint8_t kBothSet = 64;
    uint8_t slotOf[33 * 33];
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
    // The spare one-sided slots are kSpareSlot + site, site = 0 for the base counts, 1 for the
    // match entry and 2 + k for the k-th used order.
    static constexpr uint32_t kSpareSlot = 64;

    struct Entry {
        uint8_t k0;
        uint8_t k1;
        int16_t w;
    };
    struct Pair {
        uint8_t k0;
        uint8_t k1;
    };
    struct WeightPair {
        uint16_t a0, a1;
    };

    static constexpr bool isUsedOrder(int i) { return !((i > 6 && (i & 1)) || (i > 20 && (i & 3))); }

    // The used orders below n, longest first, as the blend visits them.
    struct OrderList {
        int count = 0;
        int order[kMaxHistoryBits] = {};
    };
    static constexpr OrderList ordersBelow(int n) {
        OrderList list{};
        for (int i = n - 1; i >= 0; i--)
            if (isUsedOrder(i)) list.order[list.count++] = i;
        return list;
    }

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

    // Predicts the bit at position b of the current byte, has it coded and learns it: `code`
    // gets the 12-bit probability of a zero and returns the bit (0 or 1).
    template <class Coder>
    int codeBit(int b, Coder& code) {
        const int K = usedCount;
        const uint32_t mask = historyMask;
        const BitStreamTables& t = tables;
        const uint32_t h = history;

        // Both entries the next bit may use share a cache line: fetch it while this one codes
        // (each order's in its step of the blend).
        const uint32_t next = h << 1;
        prefetch(&baseCounts[next & mask]);

        Pair* const base = &baseCounts[h & mask];
        int c0, c1;
        const uint32_t baseSlot = cost(base->k0, base->k1, c0, c1, 0);
        Entry* e[kMaxHistoryBits + 1];
        int w0[kMaxHistoryBits], w1[kMaxHistoryBits];
        uint32_t slot[kMaxHistoryBits + 1];
        // Costs the entry of the k-th used order into x0, x1 (with its weight added); k = K
        // reads the harmless stand-in entry after the list.
        const auto estimate = [&](int k, int& x0, int& x1) {
            e[k] = &usedTables[k][h & usedMasks[k]];
            const Entry v = *e[k];
            int e0, e1;
            slot[k] = cost(v.k0, v.k1, e0, e1, 2 + static_cast<uint32_t>(k));
            x0 = e0 + v.w;
            x1 = e1 + v.w;
        };

        // The blend: the serial part. Per order, with la = logAdd(a, 0), m0 = a - la, m1 = -la:
        // a' = logAdd(x0, m0 + 200) - logAdd(x1, m1 + 200). Written so that only the two
        // correction lookups and what indexes them wait for the previous a; the rest is
        // worked out beside them. Each order's estimate is made one step ahead, in program
        // order close to where it is used, so that the blend's instructions are never far
        // behind in the processor's window; new weights for either bit are prepared on the way.
        int a = c0 - c1;
        int x0, x1;
        estimate(0, x0, x1);
        for (int k = 0; k < K; k++) {
            int nx0, nx1;
            estimate(k + 1, nx0, nx1);
            prefetch(&usedTables[k][next & usedMasks[k]]);
            // la = logAdd(a, 0) = max(a, 0) + ca; m0 = a - la, m1 = -la.
            int neg;
            const int ca = t.logAddCorrection[correctionIndex(a, neg)];
            const int pos = a - neg;
            // The differences of the two logAdds: d0 = x0 - (m0 + 200), d1 = x1 - (m1 + 200).
            const int d0 = (x0 - 200 - neg) + ca;
            const int d1 = (x1 - 200 + pos) + ca;
            w0[k] = x0 - (neg - ca);
            w1[k] = x1 + (pos + ca);
            // logAdd(x, x - d) = x - min(d, 0) + correction(|d|).
            int low0, low1;
            const uint32_t j0 = correctionIndexMostlyNegative(d0, low0);
            const uint32_t j1 = correctionIndexMostlyNegative(d1, low1);
            a = ((x0 - low0) - (x1 - low1)) + (t.logAddCorrection[j0] - t.logAddCorrection[j1]);
            x0 = nx0;
            x1 = nx1;
        }
        const int la = logAdd(t, a, 0);
        const int l0 = a - la;
        const int l1 = -la;

        int bit, index;
        if (matchPosition != -1) {
            bit = (historyBuffer[matchPosition] >> b) & 1;
            index = b | ((matchLength < 31 ? matchLength : 31) << 3);
        } else {
            bit = 1;
            index = b;
        }
        Entry* const m = &matchTable[index];
        const int mK0 = m->k0, mK1 = m->k1, mW = m->w;
        int h0, h1;
        const uint32_t matchSlot = cost(mK0, mK1, h0, h1, 1);
        const int g0 = bit ? h0 : h1;
        const int g1 = bit ? h1 : h0;
        const int tt = logAdd(t, g0 + mW, l0 + 1000) - logAdd(t, g1 + mW, l1 + 1000);
        const int q = tt - logAdd(t, tt, 0);
        // q <= 0 to 12 bits: 4096 * 2^(q/2048), as expTable[-q] when q > -2049, otherwise with
        // the whole multiples of 2048 taken out as shifts (from a shift of 12 on it is 0).
        int k = ((-2049 - q) >> 11) + 1;
        k = k < 0 ? 0 : k;
        const int p = t.expTable[-q - (k << 11)] >> (k < 12 ? k : 12);

        const int y = code(p);

        // Learning, in the order of the model: the base counts, the orders, the match entry.
        updateCounts(base->k0, base->k1, baseSlot, y);
        for (int k = 0; k < K; k++) {
            Entry& r = *e[k];
            updateCounts(r.k0, r.k1, slot[k], y);
            int d = y ? w1[k] : w0[k];
            if (k < decayCount) d -= d >> 8;
            r.w = static_cast<int16_t>(clampWeight(d));
        }
        // The match entry counts misses in k0 and hits in k1.
        updateCounts(m->k0, m->k1, matchSlot, y == bit ? 1 : 0);
        m->w = static_cast<int16_t>(clampWeight(mW + (y ? g1 - l1 : g0 - l0)));
        if (y != bit) matchPosition = -1;
        history = ((h << 1) | static_cast<uint32_t>(y)) & mask;
        return y;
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
    Pair* baseCounts = nullptr;
    Entry* orderTables[kMaxHistoryBits] = {};
    Entry* matchTable = nullptr;
    uint32_t history = 0;
    // onesOnlyTable (entries 0..31, for k0 = 0 and k1 = j) and zerosOnlyTable (32..63, for
    // k1 = 0 and k0 = j >= 1), side by side. The spare entries after them take the updates
    // of pairs that have both counts, so that the update needs no branch; they are never
    // used. Each table (base, match, every order) has its own, so that these updates do not
    // wait for each other.
    WeightPair oneSided[kSpareSlot + 2 + kMaxHistoryBits] = {};
    int historyLength = 0;
    uint8_t* historyBuffer = nullptr;
    int32_t* positionTable = nullptr;
    // Codec objects start zero-filled: the first byte is predicted from history byte 0.
    int matchPosition = 0;
    int matchLength = 0;
    uint32_t historyMask = 0;
    // The used orders, longest first, as the blend visits them: their tables and masks, with a
    // stand-in entry after the last (the match table, mask 0) that the blend may read but
    // never uses. The first decayCount of them (the orders above 8) decay their weights.
    int usedOrders[kMaxHistoryBits] = {};
    int usedCount = 0;
    int decayCount = 0;
    Entry* usedTables[kMaxHistoryBits + 1] = {};
    uint32_t usedMasks[kMaxHistoryBits + 1] = {};

private:
    static void prefetch(const void* p) {
#if defined(__GNUC__)
        __builtin_prefetch(p);
#else
        (void)p;
#endif
    }

    // The index of logAdd's correction for a difference d, min((|d| + 2) >> 2, 6415), and
    // low = min(d, 0), without a branch on the sign. The clamp is a branch: it is almost
    // never taken, and so costs nothing on the blend's critical path.
    static uint32_t correctionIndex(int d, int& low) {
        const int s = d >> 31;
        low = d & s;
        return clampIndex(static_cast<uint32_t>(((d ^ s) - s) + 2) >> 2);
    }

    // The same with a branch on the sign, for the differences inside the blend, which are
    // negative nearly always once past the first orders.
    static uint32_t correctionIndexMostlyNegative(int d, int& low) {
        uint32_t j;
        if (d < 0) {
            j = static_cast<uint32_t>(2 - d) >> 2;
            low = d;
        } else {
            keepBranch();
            j = static_cast<uint32_t>(d + 2) >> 2;
            low = 0;
        }
        return clampIndex(j);
    }

    static uint32_t clampIndex(uint32_t j) {
        if (j > static_cast<uint32_t>(BitStreamTables::kLogAddZero)) {
            keepBranch();
            j = BitStreamTables::kLogAddZero;
        }
        return j;
    }

    // Keeps the compiler from turning the block it is in into a conditional move.
    static void keepBranch() {
#if defined(__GNUC__)
        asm volatile("");
#endif
    }

    // log2(2^a + 2^b).
    static int logAdd(const BitStreamTables& t, int a, int b) {
        int low;
        const uint32_t j = correctionIndex(a - b, low);
        return a - low + t.logAddCorrection[j];
    }

    // The log-probabilities (c0, c1) of a zero and of a one for a count pair; returns the
    // pair's one-sided slot (onesOnlyTable for k0 = 0, zerosOnlyTable for k1 = 0), or the
    // spare slot kSpareSlot + site when both counts are set. Both forms are three log2Fixed
    // lookups; the choice is made on their arguments.
#if defined(__GNUC__)
    __attribute__((always_inline))
#endif
    uint32_t cost(int k0, int k1, int& c0, int& c1, uint32_t site) const {
        const uint32_t found = tables.slotOf[(k0 < 32 ? k0 : 32) * 33 + (k1 < 32 ? k1 : 32)];
        const bool both = found == BitStreamTables::kBothSet;
        const uint32_t s = found + (site & (0u - (found >> 6)));  // found >> 6: 1 for kBothSet
        const WeightPair a = oneSided[s];
        const int x0 = both ? 2 * k0 + 3 : a.a0;
        const int x1 = both ? 2 * k1 + 3 : a.a1;
        const int xs = both ? k0 + k1 + 3 : a.a0 + a.a1;
        const int sum = tables.log2Of[xs] + (both ? 2048 : 0);
        c0 = tables.log2Of[x0] - sum;
        c1 = tables.log2Of[x1] - sum;
        return s;
    }

    void updateCounts(uint8_t& k0, uint8_t& k1, uint32_t s, int y) {
        WeightPair& pair = oneSided[s];
        uint16_t& a = y ? pair.a1 : pair.a0;
        uint16_t& b = y ? pair.a0 : pair.a1;
        if (a < 2048) {
            a = static_cast<uint16_t>(a + 2);
        } else {
            a = static_cast<uint16_t>((a >> 1) + 1);
            b = static_cast<uint16_t>((b + 1) >> 1);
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
