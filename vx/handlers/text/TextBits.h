// Bit-index helpers of the text handler's byte-mask searches.
#pragma once

#include <cstdint>

namespace textbits {

// The index of the lowest set bit of `bits` (not zero).
inline int lowestBit(uint64_t bits) {
#if defined(__GNUC__)
    return __builtin_ctzll(bits);
#else
    int n = 0;
    while (!(bits >> n & 1)) n++;
    return n;
#endif
}

// The index of the highest set bit of `bits` (not zero).
inline int highestBit(uint64_t bits) {
#if defined(__GNUC__)
    return 63 - __builtin_clzll(bits);
#else
    int n = 63;
    while (!(bits >> n & 1)) n--;
    return n;
#endif
}

}  // namespace textbits
