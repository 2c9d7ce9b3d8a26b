// LaplaceBase / LaplaceDecompressor: a non-negative integer coded as a run of binary
// decisions, "stop here" or "go on", one adaptive cell per run position. Suits geometrically
// falling distributions: symbol n costs n + 1 decisions.
//
// A cell holds the 12-bit probability of "go on" (a zero decision, 0..4096, starting at one
// half) and an adaptation rate (a shift) that starts at 2 and rises by one after a countdown,
// reaching 8 after 2, 12, 24, 48, 96 and 192 further adaptations, so young cells learn fast.
#pragma once

#include <cstdint>

#include "compression/ArithmeticDecoder.h"
#include "foundation/Exceptions.h"

struct LaplaceCell {
    uint16_t p = 2048;
    uint8_t countdown = 2;
    uint8_t rate = 2;
};

class LaplaceBase {
public:
    static constexpr int kCells = 256;
    static constexpr int kProbabilityBits = 12;
    static constexpr const char* kErrorSource = "compression/audio/LaplaceModel";
    static constexpr int kErrorLine = 1;  // a run past the last cell

    static void adapt(LaplaceCell& cell, int bit) {
        const int shift = cell.rate;
        if (bit)
            cell.p = static_cast<uint16_t>(cell.p - (cell.p >> shift));
        else
            cell.p = static_cast<uint16_t>(cell.p + ((4096 - cell.p) >> shift));
        if (cell.rate < 8 && --cell.countdown == 0) {
            cell.countdown = static_cast<uint8_t>(3 << cell.rate);
            cell.rate++;
        }
    }

    // 0 .. 255, from any decoder with decodeBit (the range decoder, or its state held in locals).
    template <class Decoder>
    int decodeSymbolWith(Decoder& decoder) {
        for (int i = 0; i < kCells; i++) {
            const int b = decoder.decodeBit(cells[i].p, kProbabilityBits);
            adapt(cells[i], b);
            if (b) return i;
        }
        throwDataError(kErrorSource, kErrorLine);
    }

    LaplaceCell cells[kCells];
    int cellCount = kCells;
};

class LaplaceDecompressor : public LaplaceBase {
public:
    explicit LaplaceDecompressor(ArithmeticDecoder* decoder) : decoder(decoder) {}

    // 0 .. 255.
    int decodeSymbol() { return decodeSymbolWith(*decoder); }

    ArithmeticDecoder* decoder = nullptr;
};
