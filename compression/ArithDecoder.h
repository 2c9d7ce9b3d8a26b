// ArithDecoder: the 32-bit binary arithmetic decoder of the fast, Ulmix and Quelm codecs.
//
// State: a low bound x1, a high bound x2 and the code word x, all u32. Each user computes its
// own split value mid (x1 <= mid < x2) from its probability and precision, then calls
// `decide` (or expands the same two steps in its loop): x > mid is a 1 and moves x1 above mid,
// otherwise a 0 moves x2 down to mid; equal top bytes of x1 and x2 are shifted out and a
// coded byte is shifted into x.
//
// The decoder takes its bytes straight from the source's window and hands the window back
// only when it is used up, and once more on destruction with everything it has taken (the
// four look-ahead bytes of x included).
#pragma once

#include <cstdint>

#include "foundation/RefCounted.h"
#include "io/vxFile.h"

class ArithDecoder : public RefCounted {
public:
    explicit ArithDecoder(vxIDataSource* source);
    ~ArithDecoder() override;
    ArithDecoder(const ArithDecoder&) = delete;
    ArithDecoder& operator=(const ArithDecoder&) = delete;

    uint32_t nextByte() {
        if (position == available) refill();
        return window[position++];
    }

    // One decision against the split value mid; returns the bit.
    int decide(uint32_t mid) {
        int bit;
        if (x > mid) {
            bit = 1;
            x1 = mid + 1;
        } else {
            bit = 0;
            x2 = mid;
        }
        while (((x1 ^ x2) & 0xFF000000u) == 0) {
            x1 <<= 8;
            x2 = (x2 << 8) | 255;
            x = (x << 8) | nextByte();
        }
        return bit;
    }

    // A decision of probability one half.
    int decideHalf() { return decide(x1 + ((x2 - x1) >> 1)); }

    vxIDataSource* source = nullptr;
    const uint8_t* window = nullptr;
    int available = 0;
    int position = 0;
    uint32_t x1 = 0;
    uint32_t x2 = 0xFFFFFFFFu;
    uint32_t x = 0;

private:
    void refill();
};
