// The range decoder's state held in locals decodes exactly as the decoder itself: the same
// values, the same state, the same bytes taken, the same errors.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "compression/ArithmeticDecoder.h"
#include "compression/audio/LocalArithmeticDecoder.h"
#include "foundation/Exceptions.h"
#include "tests/compression/MemorySource.h"

namespace {

struct LocalDecoderCase {
    const char* name;
    int window;       // bytes the source hands out at a time
    uint32_t maxTotal;
    bool narrow;      // frequency 1 only: the range shrinks fast and often needs the bottom step
};

// Runs the same random operations on both; returns how many succeeded before the first error
// (both must fail at the same step) and checks every value and the state after each step.
int runBoth(const LocalDecoderCase& t, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> bytes(3000);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    MemorySource plainSource(bytes, t.window), localSource(bytes, t.window);
    ArithmeticDecoder plain(&plainSource);
    ArithmeticDecoder held(&localSource);
    LocalArithmeticDecoder local(held);
    for (int step = 0; step < 4000; step++) {
        const int op = static_cast<int>(rng() % 4);
        const uint32_t total = 1 + rng() % t.maxTotal;
        const uint32_t bits = 1 + rng() % 16;
        const uint32_t pick = rng();
        bool plainFailed = false, localFailed = false;
        uint32_t a = 0, b = 0;
        try {
            if (op == 3) {
                a = plain.decodeBits(bits);
            } else {
                a = plain.decodeFreq(total);
                // op 0 takes the value as it comes (too large a value is an error); the
                // others a valid interval.
                const uint32_t c = op == 0 ? a : a % total;
                const uint32_t f = op == 0 || t.narrow ? 1 : 1 + pick % (total - c);
                plain.decodeUpdate(c, f, total);
            }
        } catch (const vxRuntimeException&) {
            plainFailed = true;
        }
        try {
            if (op == 3) {
                b = local.decodeBits(bits);
            } else {
                b = local.decodeFreq(total);
                // op 0 takes the value as it comes (too large a value is an error); the
                // others a valid interval.
                const uint32_t c = op == 0 ? b : b % total;
                const uint32_t f = op == 0 || t.narrow ? 1 : 1 + pick % (total - c);
                local.decodeUpdate(c, f, total);
            }
        } catch (const vxRuntimeException&) {
            localFailed = true;
        }
        EXPECT_EQ(plainFailed, localFailed) << "step " << step;
        if (plainFailed || localFailed) return step;
        EXPECT_EQ(a, b) << "step " << step;
        local.store();
        EXPECT_EQ(plain.code, held.code) << "step " << step;
        EXPECT_EQ(plain.low, held.low) << "step " << step;
        EXPECT_EQ(plain.range, held.range) << "step " << step;
        EXPECT_EQ(plainSource.consumed + static_cast<size_t>(plain.position),
                  localSource.consumed + static_cast<size_t>(held.position))
            << "step " << step;
        if (::testing::Test::HasFailure()) return step;
    }
    return 4000;
}

TEST(LocalArithmeticDecoder, DecodesAsTheDecoderDoes) {
    const LocalDecoderCase cases[] = {
        {"wide totals, whole windows", 65536, 65536, false},
        {"wide totals, 5-byte windows", 5, 65536, false},
        {"frequency 1 (bottom step), 7-byte windows", 7, 65536, true},
        {"small totals, 64-byte windows", 64, 40, false},
        {"totals out of range", 64, 70000, false},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        int steps = 0;
        for (uint32_t seed = 1; seed <= 8; seed++) steps += runBoth(t, seed);
        EXPECT_GT(steps, 0);
        if (::testing::Test::HasFailure()) return;
    }
}

}  // namespace
