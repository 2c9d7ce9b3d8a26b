// Order0Base / Order0Decompressor: an adaptive frequency model over a 32-symbol alphabet,
// driving the range decoder.
//
// Frequencies are 16-bit; `total` is their sum. When the total reaches `limit` every
// frequency is halved (rounding up) and the escape weight `distinct` with it. While
// `distinct` is below the alphabet size each symbol is preceded by an escape decision of
// weight distinct against total; an escape codes the symbol uniformly over 32 and raises
// `distinct` by one. The symbol search runs from symbol 0 (the tables put the frequent symbols
// first); any search that finds the interval holding the value gives the same result.
#pragma once

#include <cstdint>

#include "compression/ArithmeticDecoder.h"
#include "foundation/Exceptions.h"

class Order0Base {
public:
    static constexpr int kAlphabet = 32;
    static constexpr const char* kErrorSource = "compression/audio/Order0Model";
    static constexpr int kErrorLine = 1;  // a frequency value at or above the total

    // Sets the frequencies from a table of 32 entries (each taken as 16 bits).
    void init(const int* table);

    void updateSymbol(int s) {
        frequencies[s]++;
        total++;
        if (total >= limit) rescale();
    }
    void rescale();

    // The symbol whose interval [c, c + frequency) holds v, with c; -1 when none does.
    int findSymbol(uint32_t v, uint32_t& cumulative) const {
        uint32_t c = 0;
        for (int s = 0; s < kAlphabet; s++) {
            const uint32_t next = c + frequencies[s];
            if (v < next) {
                cumulative = c;
                return s;
            }
            c = next;
        }
        return -1;
    }
    uint32_t cumulativeOf(int s) const {
        uint32_t c = 0;
        for (int i = 0; i < s; i++) c += frequencies[i];
        return c;
    }

    uint16_t frequencies[kAlphabet] = {};
    uint16_t total = 0;
    uint16_t distinct = 0;
    uint16_t limit = 0;
    uint16_t limitMax = 0;
    uint16_t limitStep = 0;
    int alphabetSize = kAlphabet;
};

class Order0Decompressor : public Order0Base {
public:
    explicit Order0Decompressor(ArithmeticDecoder* decoder) : decoder(decoder) {}

    int decodeSymbol() {
        if (distinct == 0) return escape();
        uint32_t v;
        if (distinct != alphabetSize) {
            const uint32_t all = uint32_t(total) + distinct;
            v = decoder->decodeFreq(all);
            if (v >= total) {
                decoder->decodeUpdate(total, distinct, all);
                return escape();
            }
            // "Not an escape" narrows the range from r * all to r * total (r = range / all). When
            // that needs no renormalisation, decoding over total next divides r * total by total
            // again: range r and the value v stay as they are, and both divisions can be skipped.
            const uint32_t narrowed = decoder->range * total;
            if ((decoder->low ^ (decoder->low + narrowed)) < ArithmeticDecoder::kTop ||
                narrowed < ArithmeticDecoder::kBottom) {
                decoder->decodeUpdate(0, total, all);
                v = decoder->decodeFreq(total);
            }
        } else {
            v = decoder->decodeFreq(total);
        }
        uint32_t c = 0;
        const int s = v < total ? findSymbol(v, c) : -1;
        if (s < 0) throwDataError(kErrorSource, kErrorLine);
        decoder->decodeUpdate(c, frequencies[s], total);
        updateSymbol(s);
        return s;
    }

    ArithmeticDecoder* decoder = nullptr;

private:
    int escape() {
        distinct++;
        const uint32_t v = decoder->decodeFreq(kAlphabet);
        decoder->decodeUpdate(v, 1, kAlphabet);
        const int s = static_cast<int>(v);
        updateSymbol(s);
        return s;
    }
};
