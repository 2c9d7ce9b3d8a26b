/*
 * Tests the bit stream codec from three sides: stored streams with known output, round trips
 * through encodeBitStream, and direct looks at BitStreamModel and the shared tables. Decoding goes
 * through decode, which fills a codec header, has the factory make a decompressor over a
 * MemorySource, and releases it before the consumed count is read. Codec ids 3 and 4 select the
 * two bit orders; id 3 pairs with a true last argument of encodeBitStream, id 4 with false.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "compression/CodecFactory.h"
#include "compression/bitstream/BitStreamDecompressor.h"
#include "compression/bitstream/BitStreamModel.h"
#include "support/TestSupport.h"
#include "tests/compression/DataError.h"
#include "tests/compression/MemorySource.h"
#include "writer/bitstream/BitStreamEncoder.h"

using testing_support::dataPath;
using testing_support::firstDifference;
using testing_support::readWholeFile;

namespace {

// Source names expected in data errors. They are checked together with the line value the
// exception carries, so the two have to be changed as a pair.
const char* kSrcCoding = "compression/ArithmeticCoding";
const char* kSrcDecoder = "compression/ArithmeticDecoder";

// Decodes `size` bytes through the codec factory; `consumed` receives the coded bytes taken.
std::vector<uint8_t> decode(const std::vector<uint8_t>& coded, int codecId, int bits, size_t size,
                            size_t* consumed = nullptr) {
    CodecHeader h;
    h.codecId = codecId;
    h.bitStreamParam = bits;
    MemorySource src(coded);
    std::vector<uint8_t> out(size);
    // src is declared earlier and so outlives the decompressor that is given its address. The raw
    // pointer has to be released on both the normal and the throwing path.
    vxIDecompressor* d = createDecompressor(h, &src);
    try {
        // With size 0 there is no decompress call; the stream is only opened and released.
        if (size) d->decompress(out.data(), static_cast<uint32_t>(size));
    } catch (...) {
        d->release();
        throw;
    }
    d->release();
    // Read after the release, so that bytes taken during it are counted as well.
    if (consumed) *consumed = src.consumed;
    return out;
}

// Text, little-endian records and runs, from a fixed seed.
std::vector<uint8_t> sampleInput(size_t size, uint32_t seed) {
    static const char* words[] = {"the ", "stream ", "of ", "bits ", "model ", "counts ", "weight ", "match ",
                                  "history ", "order ", "\n", "blend ", "and ", "a ", "byte ", "window "};
    std::mt19937 rng(seed);
    std::vector<uint8_t> v;
    while (v.size() < size) {
        const uint32_t kind = rng() % 8;
        // Of eight kinds, five give 40 words, two give 32 four-byte records and one gives a run of
        // 100 to 399 equal bytes.
        if (kind < 5) {
            for (int i = 0; i < 40; i++)
                for (const char* w = words[rng() % 16]; *w; w++) v.push_back(static_cast<uint8_t>(*w));
        } else if (kind < 7) {
            for (uint32_t i = 0; i < 32; i++) {
                // Values climb by 1000 per record with 0 to 255 of noise added, so record 2 lies
                // between 2000 and 2255: the low byte is hard to predict, the upper ones are not.
                const uint32_t r = i * 1000 + (rng() & 0xFF);
                for (int k = 0; k < 4; k++) v.push_back(static_cast<uint8_t>(r >> (8 * k)));
            }
        } else {
            v.insert(v.end(), 100 + rng() % 300, static_cast<uint8_t>(rng()));
        }
    }
    // The last block can overshoot; this cuts it back to the size asked for.
    v.resize(size);
    return v;
}

// A minimal reader of the fixture's flat JSON: the integer after "key":.
int jsonInt(const std::string& json, const std::string& key) {
    // The quotes belong to the search, so a key that is only the tail of a longer one does not
    // match.
    const size_t at = json.find("\"" + key + "\"");
    if (at == std::string::npos) throw std::runtime_error("no key " + key);
    return std::stoi(json.substr(json.find(':', at) + 1));
}

std::string stringOf(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

TEST(BitStreamCodec, IndependentStreamsDecode) {
    const char* names[] = {"n0_empty_lsb", "n0_text_lsb",     "n12_one_byte_msb", "n16_runs_lsb",
                           "n24_mixed_lsb", "n4_text_msb", "n8_records_lsb"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const std::string base = std::string("bitstream/") + name;
        const std::string json = stringOf(readWholeFile(dataPath(base + ".json")));
        const std::vector<uint8_t> coded = readWholeFile(dataPath(base + ".bin"));
        const std::vector<uint8_t> expected = readWholeFile(dataPath(base + ".out"));
        size_t consumed = 0;
        const std::vector<uint8_t> out =
            decode(coded, jsonInt(json, "codec_id"), jsonInt(json, "bit_stream_param"), expected.size(), &consumed);
        EXPECT_EQ(firstDifference(out, expected), -1);
        // Right output is not enough: the decoder must also take exactly the stored bytes, neither
        // stopping short nor reading on.
        EXPECT_EQ(consumed, coded.size());
    }
}

TEST(BitStreamCodec, RoundTripsEveryParameterInBothBitOrders) {
    const std::vector<uint8_t> input = sampleInput(40000, 11);
    for (int bits = 0; bits <= 24; bits += 4) {
        for (int codecId : {3, 4}) {
            SCOPED_TRACE("N = " + std::to_string(bits) + ", id " + std::to_string(codecId));
            const std::vector<uint8_t> coded = encodeBitStream(input.data(), input.size(), bits, codecId == 3);
            size_t consumed = 0;
            EXPECT_EQ(firstDifference(decode(coded, codecId, bits, input.size(), &consumed), input), -1);
            EXPECT_EQ(consumed, coded.size());
            // A poor model shared by both sides would still round trip, so the size is checked
            // too: 40000 bytes must code to fewer than 20000.
            EXPECT_LT(coded.size(), input.size() / 2);
        }
    }
}

TEST(BitStreamCodec, RoundTripsPastTheWindowSlide) {
    // Repeats that lie across the first slide (at byte 1048569) and a second one.
    std::vector<uint8_t> input = sampleInput(300000, 5);
    const std::vector<uint8_t> more = sampleInput(900000, 6);
    input.insert(input.end(), more.begin(), more.end());
    input.insert(input.end(), input.begin() + 1000000, input.begin() + 1160000);
    const std::vector<uint8_t> coded = encodeBitStream(input.data(), input.size(), 12, false);
    EXPECT_EQ(firstDifference(decode(coded, 4, 12, input.size()), input), -1);
}

TEST(BitStreamCodec, WindowSlidesAtTheLastFreeByte) {
    BitStreamModel m(0);
    // The history length starts at 8, so kHistorySize - 8 bytes fill the buffer exactly and the
    // next endByte has to slide it.
    for (int i = 0; i < BitStreamModel::kHistorySize - 8; i++) m.endByte(i & 0xFF);
    EXPECT_EQ(m.historyLength, BitStreamModel::kHistorySize);
    m.positionTable[1] = 131079;  // the last position that falls out
    m.positionTable[2] = 131080;  // the first one kept
    m.matchPosition = 131079;  // followed by this byte to the first kept position
    const uint8_t oldest = m.historyBuffer[131072];
    const uint8_t v = m.historyBuffer[131079];
    m.endByte(v);
    // The slide drops the oldest 131072 bytes, then the new byte is added: 1048576 - 131072 + 1 =
    // 917505. The match position advances past v and moves with the data: 131080 - 131072 = 8.
    EXPECT_EQ(m.historyLength, 917505);
    EXPECT_EQ(m.matchPosition, 8);
    EXPECT_EQ(m.historyBuffer[0], oldest);
    EXPECT_EQ(m.historyBuffer[917504], v);
    // Entry 1 would move to 7, below the first kept position 8, so it becomes 0 instead.
    EXPECT_EQ(m.positionTable[1], 0);
    EXPECT_EQ(m.positionTable[2], 8);
}

TEST(BitStreamCodec, BitOrdersGiveDifferentBytes) {
    const std::vector<uint8_t> input = sampleInput(2000, 3);
    const std::vector<uint8_t> coded = encodeBitStream(input.data(), input.size(), 8, true);
    EXPECT_EQ(firstDifference(decode(coded, 3, 8, input.size()), input), -1);
    // The decode in the wrong order must run to its end with other bytes; an exception from it
    // would fail the test.
    EXPECT_NE(firstDifference(decode(coded, 4, 8, input.size()), input), -1);
}

TEST(BitStreamCodec, SharedTables) {
    const BitStreamTables& t = bitStreamTables();
    EXPECT_EQ(&t, &bitStreamTables());
    EXPECT_EQ(t.logTable[0], 0xFFFF);
    EXPECT_EQ(t.logTable[1], 0);
    EXPECT_EQ(t.logTable[2], 2048);
    EXPECT_EQ(t.logTable[256], 16384);
    EXPECT_EQ(t.logTable[3], 3246);  // 2048 log2 3 = 3246.0
    EXPECT_EQ(t.expTable[0], 4095);
    // The table falls from full scale by half per 2048 steps: 4096 / 2 = 2048 here, while entry 0
    // is held at 4095 to stay within 12 bits.
    EXPECT_EQ(t.expTable[2048], 2048);
    EXPECT_EQ(t.logAddTable[0], 2048);
    EXPECT_EQ(t.logAddTable[5603], 2);  // 2048 log2(1 + 2^-10.94) = 1.504
    EXPECT_EQ(log2FixedSlow(t, 1024), 20480);
    // 513 is looked up as 128 (513 / 4, remainder dropped) with 2 * 2048 added back, which gives
    // 18432, the same as for 512.
    EXPECT_EQ(log2FixedSlow(t, 513), t.logTable[128] + 4096);
}

TEST(BitStreamCodec, UsedOrders) {
    std::string used;
    for (int i = 0; i < 30; i++)
        if (BitStreamModel::isUsedOrder(i)) used += std::to_string(i) + " ";
    EXPECT_EQ(used, "0 1 2 3 4 5 6 8 10 12 14 16 18 20 24 28 ");
    BitStreamModel none(0);
    EXPECT_EQ(none.usedCount, 0);
    BitStreamModel m(24);
    // Only used orders below the parameter count: 14 of them lie below 24, the highest comes
    // first, and unused orders such as 7 and 22 get no table.
    EXPECT_EQ(m.usedCount, 14);
    EXPECT_EQ(m.usedOrders[0], 20);
    EXPECT_EQ(m.orderTables[7], nullptr);
    EXPECT_EQ(m.orderTables[22], nullptr);
}

TEST(BitStreamCodec, DamagedInputFailsCleanly) {
    const std::vector<uint8_t> input = sampleInput(20000, 9);
    const std::vector<uint8_t> coded = encodeBitStream(input.data(), input.size(), 16, true);
    // No data, and data that ends early.
    EXPECT_TRUE(throwsDataError([&] { decode({}, 3, 16, 10); }, kSrcDecoder, 17));
    const std::vector<uint8_t> cut(coded.begin(), coded.begin() + coded.size() / 2);
    EXPECT_TRUE(throwsDataError([&] { decode(cut, 3, 16, input.size()); }, kSrcCoding, 179));
    // A parameter whose tables cannot exist.
    EXPECT_THROW(decode(coded, 3, 29, 10), vxRuntimeException);
    // Flipped bytes: the damaged stream either ends early or decodes to other bytes.
    std::mt19937 rng(1);
    for (int round = 0; round < 20; round++) {
        std::vector<uint8_t> bad = coded;
        // The XOR value is 1 to 255, never 0, so the chosen byte really changes. The last 8 bytes
        // are never picked.
        bad[rng() % (bad.size() - 8)] ^= static_cast<uint8_t>(1 + rng() % 255);
        try {
            EXPECT_NE(decode(bad, 3, 16, input.size()), input);
        } catch (const vxRuntimeException& e) {
            EXPECT_EQ(e.line, 179);
        }
    }
}

}  // namespace
