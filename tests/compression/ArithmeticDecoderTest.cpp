/*
 * Checks the range decoder at its edges and then over a long mixed stream from RangeEncoder. The
 * edge tests cover missing input, illegal arguments, the return of unread bytes to the source and
 * the renormalisation of a short range. The round trip replays a recorded list of operations,
 * since the stream itself does not say which kind comes next; one wrong interval would upset the
 * decisions after it.
 */
#include "compression/ArithmeticDecoder.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/compression/DataError.h"
#include "tests/compression/MemorySource.h"
#include "writer/ArithEncoder.h"

namespace {

const char* kSrcDecoder = "compression/ArithmeticDecoder";
const char* kSrcCoding = "compression/ArithmeticCoding";

// The step 37 is odd, so the first 256 values are all different and a byte's value tells its
// position in the source.
std::vector<uint8_t> bytes(size_t n, uint8_t first = 0) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++) v[i] = static_cast<uint8_t>(first + i * 37);
    return v;
}

TEST(ArithmeticDecoder, EmptySourceIsRefused) {
    MemorySource src({});
    EXPECT_TRUE(throwsDataError([&] { ArithmeticDecoder d(&src); }, kSrcDecoder, 17));
}

TEST(ArithmeticDecoder, FourBytesBuildButTheFifthIsMissing) {
    MemorySource src(bytes(4));
    ArithmeticDecoder d(&src);
    EXPECT_EQ(d.code, 0x00254A6Fu);
    // A value of 16 bits shifts range down to 2^16 - 1 with low + range below 2^24: one byte more.
    EXPECT_TRUE(throwsDataError([&] { d.decodeBits(16); }, kSrcCoding, 179));
}

TEST(ArithmeticDecoder, DestructionHandsBackWhatWasTaken) {
    MemorySource src(bytes(64), 7);
    size_t taken = 0;
    {
        ArithmeticDecoder d(&src);
        while (src.consumed + static_cast<size_t>(d.position) < 10) d.decodeBits(8);
        // While the decoder lives, its progress is split between the source's count and its own
        // position. Once it is destroyed, the source's count alone must equal this sum, and the
        // next fetch must start at exactly that byte.
        taken = src.consumed + static_cast<size_t>(d.position);
    }
    EXPECT_EQ(src.consumed, taken);
    int n = 0;
    const uint8_t* w = src.fetch(n);
    EXPECT_EQ(w[0], bytes(64)[taken]);
}

struct LimitCase {
    const char* name;
    int op;  // 0 decodeFreq(a), 1 decodeFreqShift(a), 2 decodeUpdate(a, b, c), 3 decodeUpdateShift(a, b)
    uint32_t a, b, c;
    const char* source;  // null: accepted
    int line;
};

// Most rows come in pairs around a limit: 4 + 3 fits a total of 7, while 5 + 3 does not. The wrap
// rows guard against a check on the bare 32-bit sum: 0xFFFFFFFF + 2 becomes 1, which would pass as
// below 7.
TEST(ArithmeticDecoder, ArgumentLimits) {
    const LimitCase cases[] = {
        {"freq 65536", 0, 65536, 0, 0, nullptr, 0},
        {"freq 65537", 0, 65537, 0, 0, kSrcCoding, 241},
        {"freq 0", 0, 0, 0, 0, kSrcCoding, 241},
        {"shift 16", 1, 16, 0, 0, nullptr, 0},
        {"shift 17", 1, 17, 0, 0, kSrcCoding, 248},
        {"shift 0", 1, 0, 0, 0, kSrcCoding, 248},
        {"update 4,3,7", 2, 4, 3, 7, nullptr, 0},
        {"update 5,3,7", 2, 5, 3, 7, kSrcDecoder, 45},
        {"update freq 0", 2, 0, 0, 7, kSrcDecoder, 45},
        {"update total 65537", 2, 0, 1, 65537, kSrcDecoder, 45},
        {"update wraps", 2, 0xFFFFFFFFu, 2, 7, kSrcDecoder, 45},
        {"update shift 255,8", 3, 255, 8, 0, nullptr, 0},
        {"update shift 256,8", 3, 256, 8, 0, kSrcDecoder, 58},
        {"update shift bits 17", 3, 0, 17, 0, kSrcDecoder, 58},
        {"update shift wraps", 3, 0xFFFFFFFFu, 16, 0, kSrcDecoder, 58},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new source and decoder for each row keep the state left by one call, refused or not,
        // out of the next.
        MemorySource src(bytes(256));
        ArithmeticDecoder d(&src);
        auto call = [&] {
            switch (c.op) {
                case 0: d.decodeFreq(c.a); break;
                case 1: d.decodeFreqShift(c.a); break;
                case 2: d.decodeUpdate(c.a, c.b, c.c); break;
                default: d.decodeUpdateShift(c.a, c.b); break;
            }
        };
        if (c.source)
            EXPECT_TRUE(throwsDataError(call, c.source, c.line));
        else
            EXPECT_NO_THROW(call());
    }
}

// Here low + range is 0x01000100, whose top byte differs from that of low, so no byte is settled
// although range is below 2^16. Cutting range to 0x100 lets the shift go ahead, and range ends at
// 2^16, no smaller than the largest total the decoder accepts.
TEST(ArithmeticDecoder, ShortRangeIsCutToTheNextBoundary) {
    MemorySource src(bytes(16));
    ArithmeticDecoder d(&src);
    d.low = 0x00FFFF00u;
    d.range = 0x00000200u;
    d.normalize();
    // Range first becomes 0x100 (the distance to the next multiple of 2^16), then one shift.
    EXPECT_EQ(d.range, 0x00010000u);
    EXPECT_EQ(d.low, 0xFFFF0000u);
}

TEST(ArithmeticDecoder, RoundTripOfMixedOperations) {
    std::mt19937 rng(12345);
    struct Op {
        int kind;
        uint32_t a, b, c;
    };
    std::vector<Op> ops;
    for (int i = 0; i < 20000; i++) {
        int kind = static_cast<int>(rng() % 3);
        if (kind == 0) {
            // The draws keep cum + freq within total and freq at least 1, as decodeUpdate demands:
            // with total 10 and cum 4, freq is 1 to 6.
            uint32_t total = 1 + rng() % 65536;
            uint32_t cum = rng() % total;
            uint32_t freq = 1 + rng() % (total - cum);
            ops.push_back({0, cum, freq, total});
        } else if (kind == 1) {
            uint32_t bits = 1 + rng() % 16;
            ops.push_back({1, static_cast<uint32_t>(rng()) & ((1u << bits) - 1), bits, 0});
        } else {
            // Here p is the chance of a zero out of 2^12, and it stays within 1 to 4095 so that
            // both bit values remain possible.
            uint32_t p = 1 + rng() % 4095;
            ops.push_back({2, rng() % 4096 < p ? 0u : 1u, p, 12});
        }
    }
    std::vector<uint8_t> coded;
    RangeEncoder enc(coded);
    for (const auto& op : ops) {
        if (op.kind == 0) enc.encode(op.a, op.b, op.c);
        if (op.kind == 1) enc.encodeShift(op.a, op.b);
        if (op.kind == 2) enc.encodeBit(static_cast<int>(op.a), op.b, op.c);
    }
    enc.flush();
    MemorySource src(coded, 1000);
    ArithmeticDecoder d(&src);
    for (size_t i = 0; i < ops.size(); i++) {
        const auto& op = ops[i];
        if (op.kind == 0) {
            // decodeFreq yields some value inside the symbol's interval, not its start, hence the
            // range check. decodeUpdate must then remove that same interval before the next
            // operation is decoded.
            uint32_t v = d.decodeFreq(op.c);
            ASSERT_TRUE(v >= op.a && v < op.a + op.b) << "op " << i;
            d.decodeUpdate(op.a, op.b, op.c);
        } else if (op.kind == 1) {
            ASSERT_EQ(d.decodeBits(op.b), op.a) << "op " << i;
        } else {
            ASSERT_EQ(static_cast<uint32_t>(d.decodeBit(op.b, op.c)), op.a) << "op " << i;
        }
    }
}

}  // namespace
