// ArithmeticDecoder: the carry-less range decoder (top 2^24, bottom 2^16) for frequency-coded
// symbols, direct bit fields and binary decisions with a 12-bit (or other) probability.
//
// A symbol is decoded as v = decodeFreq(total), a search of the model for the interval
// [c, c + f) that holds v, then decodeUpdate(c, f, total). The range never drops below 2^16
// after a renormalisation, so totals up to 65536 are exact.
#pragma once

#include <cstdint>

#include "foundation/RefCounted.h"
#include "io/vxFile.h"

class ArithmeticDecoder : public RefCounted {
public:
    static constexpr uint32_t kTop = 1u << 24;
    static constexpr uint32_t kBottom = 1u << 16;

    explicit ArithmeticDecoder(vxIDataSource* source);
    ~ArithmeticDecoder() override;
    ArithmeticDecoder(const ArithmeticDecoder&) = delete;
    ArithmeticDecoder& operator=(const ArithmeticDecoder&) = delete;

    uint32_t decodeFreq(uint32_t total);
    uint32_t decodeFreqShift(uint32_t bits);
    void decodeUpdate(uint32_t cumulative, uint32_t frequency, uint32_t total);
    void decodeUpdateShift(uint32_t value, uint32_t bits);

    // A decision with probability p (of a zero) in `bits`-bit fixed point.
    int decodeBit(uint32_t p, uint32_t bits) { return decodeBit(*this, p, bits); }

    // The decision and the renormalisation on any holder of code, low and range with a
    // nextByte(): the decoder itself, or its state copied into locals for a run of decisions.
    template <class State>
    static inline int decodeBit(State& s, uint32_t p, uint32_t bits) {
        const uint32_t r = s.range >> bits;
        const uint32_t split = r * p;
        int bit;
        if (s.code - s.low < split) {
            s.range = split;
            bit = 0;
        } else {
            s.low += split;
            s.range = r * ((1u << bits) - p);
            bit = 1;
        }
        normalize(s);
        return bit;
    }
    template <class State>
    static inline void normalize(State& s) {
        for (;;) {
            if ((s.low ^ (s.low + s.range)) >= kTop) {
                if (s.range >= kBottom) break;
                s.range = (0u - s.low) & (kBottom - 1);
            }
            s.code = (s.code << 8) | s.nextByte();
            s.range <<= 8;
            s.low <<= 8;
        }
    }

    // A direct value of `bits` bits (1..16).
    uint32_t decodeBits(uint32_t bits) {
        uint32_t v = decodeFreqShift(bits);
        decodeUpdateShift(v, bits);
        return v;
    }

    uint32_t nextByte() {
        if (position == available) refill();
        return window[position++];
    }

    void normalize() { normalize(*this); }

    vxIDataSource* source = nullptr;
    const uint8_t* window = nullptr;
    int available = 0;
    int position = 0;
    uint32_t code = 0;
    uint32_t low = 0;
    uint32_t range = 0xFFFFFFFFu;

private:
    void refill();
};
