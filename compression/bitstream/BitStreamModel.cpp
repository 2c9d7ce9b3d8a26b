/*
 * Builds the fixed-point tables that replace logarithms and powers during coding, and manages the
 * memory behind the bit predictor. The constructor allocates the count tables from the longest
 * order down and lists them with their masks, the form in which the per-bit blend walks them. Once
 * bytes flow, the history buffer is what needs upkeep here: when it is full, its content moves
 * down and the stored positions are rebased to match.
 */
#include "compression/bitstream/BitStreamModel.h"

#include <cmath>
#include <cstring>

#include "compression/Allocator.h"
#include "foundation/Exceptions.h"

namespace {

// 2048 / ln 2: natural logarithms to 1/2048 bit.
constexpr double kLogScale = 2954.639443740597;

struct TableBuilder {
    BitStreamTables t;
    TableBuilder() {
        t.logTable[0] = 0xFFFF;
        for (int i = 1; i < BitStreamTables::kLogSize; i++)
            t.logTable[i] = static_cast<uint16_t>(static_cast<int>(std::log(static_cast<double>(i)) * kLogScale + 0.5));
        for (int i = 0; i < BitStreamTables::kExpSize; i++) {
            int v = static_cast<int>(std::floor(std::pow(2.0, -i / 2048.0) * 4096.0 + 0.5));
            if (v < 1) v = 1;
            // Only i = 0 gives 4096, which would not fit a 12-bit probability.
            if (v > 4095) v = 4095;
            t.expTable[i] = static_cast<uint16_t>(v);
        }
        for (int i = 0; i < BitStreamTables::kLogAddSize; i++)
            t.logAddTable[i] = static_cast<uint16_t>(
                static_cast<int>(std::floor(std::log(std::pow(2.0, -i / 512.0) + 1.0) * kLogScale + 0.5)));
        // logAddTable ends at index 5603, so the two range tests must come before the read.
        for (int j = 0; j <= BitStreamTables::kLogAddZero; j++)
            t.logAddCorrection[j] = j >= BitStreamTables::kLogAddZero  ? 0
                                    : j >= BitStreamTables::kLogAddOne ? 1
                                                                       : t.logAddTable[j];
        for (int k0 = 0; k0 <= 32; k0++)
            for (int k1 = 0; k1 <= 32; k1++)
                t.slotOf[k0 * 33 + k1] = static_cast<uint8_t>(k0 == 0   ? (k1 < 31 ? k1 : 31)
                                                              : k1 == 0 ? 32 + (k0 < 31 ? k0 : 31)
                                                                        : BitStreamTables::kBothSet);
        t.log2Of[0] = 0;  // never asked for: counts and weights are at least 1
        // log2FixedSlow reads logTable, which must therefore be filled by now.
        for (int x = 1; x < BitStreamTables::kLog2Size; x++)
            t.log2Of[x] = static_cast<uint16_t>(log2FixedSlow(t, static_cast<uint32_t>(x)));
    }
};

}  // namespace

int log2FixedSlow(const BitStreamTables& t, uint32_t x) {
    int k = 0;
    // Each shift by two bits takes 2 * 2048 = 4096 off the logarithm, and k adds it back. For x =
    // 4096 two shifts leave 256, so the result is 16384 + 8192 = 24576, or 12 * 2048.
    while (x >= 512) {
        x >>= 2;
        k += 4096;
    }
    return t.logTable[x] + k;
}

const BitStreamTables& bitStreamTables() {
    static const TableBuilder builder;
    return builder.t;
}

BitStreamModel::BitStreamModel(int bits) : tables(bitStreamTables()) {
    if (bits < 0 || bits > kMaxHistoryBits) throwDataError("compression/BitStream", 1);
    historyBits = bits;
    historyMask = static_cast<uint32_t>((uint64_t(1) << bits) - 1);
    for (int j = 0; j < 32; j++) {
        oneSided[j] = WeightPair{2, static_cast<uint16_t>(2 * j + 1)};
        oneSided[32 + j] = WeightPair{static_cast<uint16_t>(2 * j + 1), 2};
    }
    historyLength = 8;
    // Built inside a guard: a failed allocation frees what was already had.
    try {
        baseCounts = static_cast<Pair*>(vxAllocator::instance().allocate(sizeof(Pair) << bits, true));
        // With 28 bits this keeps orders 24 and 20, the even ones from 18 to 8, then 6 down to 0:
        // 15 tables, 7 of them decaying.
        for (int i = bits - 1; i >= 0; i--) {
            if (!isUsedOrder(i)) continue;
            orderTables[i] = static_cast<Entry*>(vxAllocator::instance().allocate(sizeof(Entry) << i, true));
            usedTables[usedCount] = orderTables[i];
            usedMasks[usedCount] = (1u << i) - 1;
            if (i > 8) decayCount++;
            usedOrders[usedCount++] = i;
        }
        matchTable = static_cast<Entry*>(vxAllocator::instance().allocate(sizeof(Entry) * 256, true));
        usedTables[usedCount] = matchTable;
        historyBuffer = static_cast<uint8_t*>(vxAllocator::instance().allocate(kHistorySize, false));
        // The first byte is matched against position 0 and hashed from bytes 4 and 5, so these
        // must hold defined values.
        std::memset(historyBuffer, 0, 8);
        positionTable = static_cast<int32_t*>(vxAllocator::instance().allocate(sizeof(int32_t) * 65536, true));
    } catch (...) {
        // The destructor does not run when the constructor throws; pointers not yet assigned are
        // still null.
        freeTables();
        throw;
    }
}

BitStreamModel::~BitStreamModel() { freeTables(); }

// usedTables only repeats pointers held by orderTables and matchTable, so nothing is freed through
// it.
void BitStreamModel::freeTables() {
    codecFree(positionTable);
    codecFree(historyBuffer);
    codecFree(matchTable);
    for (Entry*& table : orderTables) {
        codecFree(table);
        table = nullptr;
    }
    codecFree(baseCounts);
    positionTable = nullptr;
    historyBuffer = nullptr;
    matchTable = nullptr;
    baseCounts = nullptr;
}

void BitStreamModel::slide() {
    // Drops the oldest eighth of the buffer; positions that fall out (or into the first 8,
    // which a match never starts from) are forgotten.
    const int s = kHistorySize >> 3;
    std::memmove(historyBuffer, historyBuffer + s, static_cast<size_t>(kHistorySize - s));
    historyLength -= s;
    // The position endByte has just stored, 1048576, becomes 917504, where the new byte is then
    // written. An entry of 0 means no candidate, as beginByte accepts only 8 and above.
    for (int i = 0; i < 65536; i++) positionTable[i] = positionTable[i] < s + 8 ? 0 : positionTable[i] - s;
    matchPosition = matchPosition < s + 8 ? -1 : matchPosition - s;
}
