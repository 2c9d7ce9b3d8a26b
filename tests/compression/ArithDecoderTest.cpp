/*
 * Runs the binary decoder on sources too short to start or to continue, then on a long stream made
 * by ArithEncoder. Neither side stores a model: each decision gets a split point worked out from
 * the current interval bounds, so encoder and decoder must narrow the same interval in the same
 * order.
 */
#include "compression/ArithDecoder.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/compression/DataError.h"
#include "tests/compression/MemorySource.h"
#include "writer/ArithEncoder.h"

namespace {

TEST(ArithDecoder, EmptySourceIsRefused) {
    MemorySource src({});
    EXPECT_TRUE(throwsDataError([&] { ArithDecoder d(&src); }, "compression/ArithDecoder", 17));
}

TEST(ArithDecoder, FourBytesBuildButTheFifthIsMissing) {
    MemorySource src({0x12, 0x34, 0x56, 0x78});
    ArithDecoder d(&src);
    EXPECT_EQ(d.x, 0x12345678u);
    EXPECT_EQ(d.decide(0x12FFFFFFu), 0);
    // Bounds 0x12000000..0x12FFFFFF share their top byte: shifting it out needs a fifth byte.
    EXPECT_TRUE(throwsDataError([&] { d.decide(0x11FFFFFFu); }, "compression/ArithFast", 187));
}

TEST(ArithDecoder, RoundTripWithElevenBitProbabilities) {
    std::mt19937 rng(7);
    std::vector<std::pair<int, uint32_t>> bits;
    for (int i = 0; i < 50000; i++) {
        uint32_t p = 1 + rng() % 4095;  // 12-bit probability of a one
        bits.push_back({rng() % 4096 < p ? 1 : 0, p});
    }
    std::vector<uint8_t> coded;
    ArithEncoder enc(coded);
    for (auto& b : bits) {
        // Odd p takes the half split whatever its size, so explicit splits see even p only. For
        // example, p = 1024 sets the split 3072/4096 of the way up, leaving ones the top quarter.
        if (b.second & 1)
            enc.encodeHalf(b.first);
        else
            enc.encode(b.first, enc.x1 + ((enc.x2 - enc.x1) >> 12) * (4096 - b.second));
    }
    enc.flush();
    MemorySource src(coded, 333);
    {
        ArithDecoder d(&src);
        for (size_t i = 0; i < bits.size(); i++) {
            auto& b = bits[i];
            int got = (b.second & 1) ? d.decideHalf() : d.decide(d.x1 + ((d.x2 - d.x1) >> 12) * (4096 - b.second));
            ASSERT_EQ(got, b.first) << "decision " << i;
        }
    }
    EXPECT_LE(src.consumed, coded.size());
}

}  // namespace
