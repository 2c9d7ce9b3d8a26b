/*
 * Compares ExactDivisor::divide() with the plain division operator on 32-bit unsigned values. One
 * divisor object is built per d and then tried on edge values, random values or long runs of
 * numerators. All divisors used are at least 2.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "compression/audio/ExactDivisor.h"

namespace {

// Numerators where a quotient changes or the range ends, for divisor d.
std::vector<uint32_t> edgeNumerators(uint32_t d) {
    const uint32_t top = UINT32_MAX;
    // The largest multiple of d in range, where the quotient steps for the last time. For d = 7 it
    // is 4294967292.
    const uint32_t lastMultiple = top - top % d;
    // For large d the sums may wrap around, which is defined for unsigned values and still gives a
    // usable numerator.
    return {0u, 1u, d - 1, d, d + 1, 2 * d - 1, lastMultiple - 1, lastMultiple, top - 1, top,
            0x7FFFFFFFu, 0x80000000u};
}

void expectSameAsDivision(uint32_t n, uint32_t d, const ExactDivisor& by) {
    // ASSERT leaves only this helper, so the loops of the callers go on after a mismatch.
    ASSERT_EQ(by.divide(n), n / d) << "n = " << n << ", d = " << d;
}

TEST(ExactDivisorTest, MatchesDivisionAtEdgesForEveryModelDivisor) {
    for (uint32_t d = 2; d <= 65536; d++) {
        const ExactDivisor by(d);
        for (uint32_t n : edgeNumerators(d)) expectSameAsDivision(n, d, by);
    }
}

TEST(ExactDivisorTest, MatchesDivisionAtEdgesForLargeDivisors) {
    const uint32_t divisors[] = {65537u, 0x10000001u, 0x7FFFFFFFu, 0x80000000u, 0x80000001u, 0xFFFFFFFEu, 0xFFFFFFFFu};
    for (uint32_t d : divisors) {
        const ExactDivisor by(d);
        for (uint32_t n : edgeNumerators(d)) expectSameAsDivision(n, d, by);
    }
    for (int b = 1; b < 32; b++) {
        const uint32_t d = 1u << b;
        const ExactDivisor by(d);
        for (uint32_t n : edgeNumerators(d)) expectSameAsDivision(n, d, by);
    }
}

TEST(ExactDivisorTest, MatchesDivisionOnRandomValues) {
    std::mt19937 rng(12345);
    for (int i = 0; i < 200000; i++) {
        const uint32_t n = rng();
        // Divisors spread over every size: a random bit length, then random bits below it.
        const int bits = 1 + static_cast<int>(rng() % 32);
        // 32 bits are handled apart because shifting a 32-bit 1 by 32 is undefined. With bits = 5
        // the mask is 31.
        uint32_t d = bits == 32 ? rng() : rng() & ((1u << bits) - 1);
        if (d < 2) d = 2;
        expectSameAsDivision(n, d, ExactDivisor(d));
    }
}

TEST(ExactDivisorTest, ExhaustiveNumeratorsForSmallDivisors) {
    // Every numerator below 2^20 and the last 2^20 of the range.
    for (uint32_t d : {2u, 3u, 7u, 96u, 641u, 65535u}) {
        const ExactDivisor by(d);
        for (uint32_t n = 0; n < (1u << 20); n++) {
            expectSameAsDivision(n, d, by);
            expectSameAsDivision(UINT32_MAX - n, d, by);
        }
    }
}

}  // namespace
