// Encoder twins of the two arithmetic decoders, for tests and tools.
//
// ArithEncoder mirrors ArithDecoder: the caller computes the same split value mid as the
// decoder's user does and passes the bit. RangeEncoder mirrors ArithmeticDecoder's
// frequency, direct-bit and binary-decision steps. Both append to a byte vector; `flush`
// writes the four bytes the decoder's look-ahead needs at the end.
#pragma once

#include <cstdint>
#include <vector>

class ArithEncoder {
public:
    explicit ArithEncoder(std::vector<uint8_t>& out) : out(out) {}

    void encode(int bit, uint32_t mid) {
        if (bit)
            x1 = mid + 1;
        else
            x2 = mid;
        while (((x1 ^ x2) & 0xFF000000u) == 0) {
            out.push_back(static_cast<uint8_t>(x2 >> 24));
            x1 <<= 8;
            x2 = (x2 << 8) | 255;
        }
    }
    void encodeHalf(int bit) { encode(bit, x1 + ((x2 - x1) >> 1)); }
    void flush() {
        for (int i = 0; i < 4; i++) {
            out.push_back(static_cast<uint8_t>(x1 >> 24));
            x1 <<= 8;
        }
    }

    std::vector<uint8_t>& out;
    uint32_t x1 = 0;
    uint32_t x2 = 0xFFFFFFFFu;
};

class RangeEncoder {
public:
    static constexpr uint32_t kTop = 1u << 24;
    static constexpr uint32_t kBottom = 1u << 16;

    explicit RangeEncoder(std::vector<uint8_t>& out) : out(out) {}

    void encode(uint32_t cumulative, uint32_t frequency, uint32_t total) {
        range /= total;
        low += cumulative * range;
        range *= frequency;
        normalize();
    }
    void encodeShift(uint32_t value, uint32_t bits) {
        range >>= bits;
        low += value * range;
        normalize();
    }
    void encodeBit(int bit, uint32_t p, uint32_t bits) {
        uint32_t r = range >> bits;
        uint32_t split = r * p;
        if (!bit) {
            range = split;
        } else {
            low += split;
            range = r * ((1u << bits) - p);
        }
        normalize();
    }
    void flush() {
        for (int i = 0; i < 4; i++) {
            out.push_back(static_cast<uint8_t>(low >> 24));
            low <<= 8;
        }
    }

    std::vector<uint8_t>& out;
    uint32_t low = 0;
    uint32_t range = 0xFFFFFFFFu;

private:
    void normalize() {
        for (;;) {
            if ((low ^ (low + range)) >= kTop) {
                if (range >= kBottom) break;
                range = (0u - low) & (kBottom - 1);
            }
            out.push_back(static_cast<uint8_t>(low >> 24));
            range <<= 8;
            low <<= 8;
        }
    }
};
