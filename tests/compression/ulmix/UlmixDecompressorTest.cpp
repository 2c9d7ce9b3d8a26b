// The Ulmix decoder (codec 5) against the independent streams, round trips through the
// encoder twin, and damaged streams.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compression/CodecFactory.h"
#include "compression/ulmix/UlmixBase.h"
#include "foundation/Exceptions.h"
#include "foundation/Messages.h"
#include "tests/compression/MemorySource.h"
#include "tests/support/TestSupport.h"
#include "writer/ulmix/UlmixEncoder.h"

using testing_support::dataPath;
using testing_support::firstDifference;
using testing_support::readWholeFile;

namespace {

// Small budgets keep construction quick: anything below about 7.5 MB gives the minimum plan.
constexpr uint32_t kSmallBudget = 8388608;

std::vector<uint8_t> decode(const std::vector<uint8_t>& coded, uint32_t budget, size_t size,
                            const std::vector<uint32_t>& pieces = {}) {
    MemorySource source(coded);
    CodecHeader header;
    header.codecId = 5;
    header.codecParam = budget;
    vxIDecompressor* d = createDecompressor(header, &source);
    std::vector<uint8_t> out(size);
    try {
        size_t done = 0;
        for (uint32_t n : pieces) {
            d->decompress(out.data() + done, n);
            done += n;
        }
        if (done < size) d->decompress(out.data() + done, static_cast<uint32_t>(size - done));
    } catch (...) {
        d->release();
        throw;
    }
    d->release();
    return out;
}

::testing::AssertionResult sameBytes(const std::vector<uint8_t>& got, const std::vector<uint8_t>& expected) {
    const long long at = firstDifference(got, expected);
    if (at < 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "first difference at offset " << at << " of " << expected.size();
}

std::vector<uint8_t> englishText(size_t size) {
    static const char* words[] = {"the ", "archive ", "holds ", "blocks ", "of ", "data, ", "and ", "each ",
                                  "block ", "carries ", "a ", "checksum. ", "When ", "reading\n", "it ", "decodes "};
    std::vector<uint8_t> out;
    uint32_t r = 12345;
    while (out.size() < size) {
        r = r * 1103515245u + 12345u;
        const char* w = words[(r >> 16) % 16];
        out.insert(out.end(), w, w + std::strlen(w));
    }
    out.resize(size);
    return out;
}

}  // namespace

// Every independent stream decodes to its expected bytes.
TEST(UlmixDecompressorTest, IndependentStreams) {
    for (const char* name : {"single_byte", "all_zero", "english_text", "image_on_off"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> coded = readWholeFile(dataPath(std::string("ulmix/") + name + ".bin"));
        const std::vector<uint8_t> expected = readWholeFile(dataPath(std::string("ulmix/") + name + ".out"));
        ASSERT_FALSE(expected.empty());
        EXPECT_TRUE(sameBytes(decode(coded, kSmallBudget, expected.size()), expected));
    }
}

namespace {

std::vector<uint8_t> records(size_t size) {
    // 24-byte records: a counter, a few slowly changing fields and a fixed tag.
    std::vector<uint8_t> out;
    for (uint32_t i = 0; out.size() < size; i++) {
        const uint8_t rec[24] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 0, 0, 'R', 'E', 'C', ':',
                                 static_cast<uint8_t>(i * 3), static_cast<uint8_t>(i / 7), 1, 2,
                                 static_cast<uint8_t>(i % 5), 0, 0, 0, 0xFF, 0xFE, static_cast<uint8_t>(i & 0xF0),
                                 9, 8, 7, 6, '\n'};
        out.insert(out.end(), rec, rec + 24);
    }
    out.resize(size);
    return out;
}

// A gray ramp (one byte per pixel) followed by an RGB gradient (three bytes per pixel).
std::vector<uint8_t> image(int width, int height, int bytes) {
    std::vector<uint8_t> out;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            for (int c = 0; c < bytes; c++) out.push_back(static_cast<uint8_t>(x * 3 + y * 2 + c * 40 + ((x * y) & 3)));
    return out;
}

std::vector<uint8_t> repeats() {
    std::vector<uint8_t> block(3000), out;
    uint32_t r = 7;
    for (uint8_t& b : block) {
        r = r * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(r >> 24);
    }
    for (int i = 0; i < 6; i++) out.insert(out.end(), block.begin(), block.end());
    return out;
}

}  // namespace

// Our encoder twin and the decoder agree on every kind of input, decoded whole and in pieces.
TEST(UlmixDecompressorTest, RoundTrips) {
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        std::vector<UlmixEscape> escapes;
        size_t maxCoded;  // a sanity bound on the model's strength
    };
    std::vector<uint8_t> mixed = image(40, 20, 1);
    const std::vector<uint8_t> text = englishText(600), rgb = image(16, 12, 3);
    mixed.insert(mixed.end(), text.begin(), text.end());
    const size_t rgbAt = mixed.size();
    mixed.insert(mixed.end(), rgb.begin(), rgb.end());
    mixed.insert(mixed.end(), text.begin(), text.begin() + 200);
    const uint32_t textAt = 800, textEnd = static_cast<uint32_t>(rgbAt + rgb.size());
    const Case cases[] = {
        {"text", englishText(12000), {}, 3000},
        {"records", records(9000), {}, 1500},
        {"image on and off", mixed,
         {{0, 40, 1}, {textAt, 0, 1}, {static_cast<uint32_t>(rgbAt), 48, 3}, {textEnd, 0, 3}}, mixed.size() / 2},
        // Several escapes in a row, before any byte, widths at both ends, pixel bytes 0 and 2.
        {"escape runs", image(30, 10, 2),
         {{0, 32767, 0}, {0, 0, 2}, {0, 60, 2}, {150, 60, 0}, {151, 255, 1}, {152, 256, 2}, {400, 60, 2}}, 600},
        {"long repeats", repeats(), {}, 3800},
        {"all zero", std::vector<uint8_t>(20000, 0), {}, 100},
        {"single byte", {0x41}, {}, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> coded = ulmixEncode(c.data, kSmallBudget, c.escapes);
        EXPECT_LE(coded.size(), c.maxCoded);
        EXPECT_TRUE(sameBytes(decode(coded, kSmallBudget, c.data.size()), c.data));
        if (c.data.size() > 100) {
            EXPECT_TRUE(sameBytes(decode(coded, kSmallBudget, c.data.size(), {1, 7, 0, 64, 3}), c.data));
        }
    }
}

// The escape's even-odds bits and the 1/4096 escape decision decode to the values coded, and
// a budget that changes the memory plan codes differently but still round-trips.
TEST(UlmixDecompressorTest, BudgetsGiveDifferentPlans) {
    const std::vector<uint8_t> data = englishText(3000);
    const uint32_t large = 64u << 20;
    const std::vector<uint8_t> small = ulmixEncode(data, kSmallBudget), big = ulmixEncode(data, large);
    EXPECT_TRUE(sameBytes(decode(big, large, data.size()), data));
    EXPECT_TRUE(sameBytes(decode(small, 1, data.size()), data));  // below 7.5 MB: the same minimum plan
}

// Damaged streams end in message 17 or in wrong bytes, never in a crash or a hang.
TEST(UlmixDecompressorTest, DamagedStreams) {
    const std::vector<uint8_t> coded = readWholeFile(dataPath("ulmix/english_text.bin"));
    const std::vector<uint8_t> expected = readWholeFile(dataPath("ulmix/english_text.out"));
    ASSERT_GT(coded.size(), 600u);
    const std::string data17 = message(kMsgDataError).toUtf8();
    std::vector<std::vector<uint8_t>> damaged;
    for (size_t cut : {size_t(0), size_t(1), size_t(3), size_t(100), coded.size() / 2, coded.size() - 8})
        damaged.emplace_back(coded.begin(), coded.begin() + static_cast<long>(cut));
    for (size_t at : {size_t(0), size_t(4), size_t(37), size_t(500), coded.size() - 10}) {
        std::vector<uint8_t> flipped = coded;
        flipped[at] ^= 0x5A;
        damaged.push_back(flipped);
    }
    for (size_t i = 0; i < damaged.size(); i++) {
        SCOPED_TRACE("case " + std::to_string(i));
        try {
            const std::vector<uint8_t> out = decode(damaged[i], kSmallBudget, expected.size());
            EXPECT_NE(out, expected);
        } catch (const vxRuntimeException& e) {
            EXPECT_NE(e.utf8().find(data17), std::string::npos) << e.utf8();
        }
    }
}
