// ExactDivisor: floor(n / d) for any 32-bit n by a multiplication, once d is known.
//
// The multiplier is M = floor((2^64 - 1) / d) + 1, that is 2^64 / d + e with 0 <= e <= 1
// (e = 0 when d is a power of two). Then n * M / 2^64 = n / d + n * e / 2^64, where the second
// term is below 2^-32 <= 1 / d, while the fraction of n / d is at most 1 - 1 / d: the sum never
// reaches the next integer, so the high 64 bits of n * M are exactly floor(n / d).
// Valid for 2 <= d < 2^32 (d = 1 would need M = 2^64).
#pragma once

#include <cstdint>

struct ExactDivisor {
    ExactDivisor() = default;
    explicit ExactDivisor(uint32_t d) : multiplier(~uint64_t(0) / d + 1) {}

    uint32_t divide(uint32_t n) const {
#ifdef __SIZEOF_INT128__
        return static_cast<uint32_t>((static_cast<unsigned __int128>(n) * multiplier) >> 64);
#else
        const uint64_t low = (uint64_t(n) * static_cast<uint32_t>(multiplier)) >> 32;
        return static_cast<uint32_t>((uint64_t(n) * (multiplier >> 32) + low) >> 32);
#endif
    }

    uint64_t multiplier = 0;
};
