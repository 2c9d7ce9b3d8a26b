// The Quelm decoders (codec ids 6 to 9) against the independent streams, round trips through
// the encoder twin, and damaged streams.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compression/CodecFactory.h"
#include "compression/quelm/QuelmBase.h"
#include "foundation/Exceptions.h"
#include "tests/compression/MemorySource.h"
#include "tests/compression/DataError.h"
#include "tests/support/TestSupport.h"
#include "writer/quelm/QuelmEncoder.h"

using testing_support::dataPath;
using testing_support::firstDifference;
using testing_support::readWholeFile;

namespace {

std::vector<uint8_t> decode(const std::vector<uint8_t>& coded, int codecId, uint32_t budget, size_t size,
                            const std::vector<uint32_t>& pieces = {}) {
    MemorySource source(coded);
    CodecHeader header;
    header.codecId = codecId;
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

constexpr uint32_t kBudget = 4194304;  // the smallest plan: W = 1 MiB, 1024 list entries

uint32_t nextRandom(uint32_t& r) {
    r = r * 1103515245u + 12345u;
    return r >> 16;
}

std::vector<uint8_t> englishText(size_t size, uint32_t seed = 12345) {
    static const char* words[] = {"the ", "Archive ", "holds ", "blocks ", "of ", "data, ", "and ", "each ",
                                  "block ", "carries ", "a ", "checksum. ", "When ", "reading\n", "it ", "decodes "};
    std::vector<uint8_t> out;
    uint32_t r = seed;
    while (out.size() < size) {
        const char* w = words[nextRandom(r) % 16];
        out.insert(out.end(), w, w + std::strlen(w));
    }
    out.resize(size);
    return out;
}

// Random bytes with copies from a few distances, long overlapping runs and short periods.
std::vector<uint8_t> binaryWithRepeats(size_t size, uint32_t seed = 99) {
    std::vector<uint8_t> out;
    uint32_t r = seed;
    while (out.size() < size) {
        const uint32_t kind = nextRandom(r) % 4;
        if (kind == 0 || out.size() < 200) {
            for (int i = 0; i < 60; i++) out.push_back(static_cast<uint8_t>(nextRandom(r)));
        } else if (kind == 1) {
            const size_t from = out.size() - 1 - nextRandom(r) % std::min<size_t>(out.size() - 1, 5000);
            const size_t n = 20 + nextRandom(r) % 200;
            for (size_t i = 0; i < n; i++) out.push_back(out[from + i]);
        } else if (kind == 2) {
            const uint8_t b = static_cast<uint8_t>(nextRandom(r));
            for (size_t i = 0, n = 40 + nextRandom(r) % 1500; i < n; i++) out.push_back(b);
        } else {
            const size_t period = 2 + nextRandom(r) % 5;
            for (size_t i = 0; i < period; i++) out.push_back(static_cast<uint8_t>(nextRandom(r)));
            for (size_t i = 0, n = 50 + nextRandom(r) % 300; i < n; i++) out.push_back(out[out.size() - period]);
        }
    }
    out.resize(size);
    return out;
}

// Fixed-length records: a counter, a few slowly changing fields and a name.
std::vector<uint8_t> records(size_t count, size_t length = 24, uint32_t seed = 7) {
    std::vector<uint8_t> out;
    uint32_t r = seed;
    static const char* names[] = {"alpha", "bravo", "delta", "gamma"};
    for (size_t i = 0; i < count; i++) {
        std::vector<uint8_t> rec(length, 0);
        rec[0] = static_cast<uint8_t>(i);
        rec[1] = static_cast<uint8_t>(i >> 8);
        rec[2] = static_cast<uint8_t>(i / 7);
        rec[3] = static_cast<uint8_t>(nextRandom(r) % 4);
        std::memcpy(rec.data() + 8, names[rec[3]], 5);
        rec[length - 1] = 0xFF;
        out.insert(out.end(), rec.begin(), rec.end());
    }
    return out;
}

// A smooth picture with noise, `bytes` per pixel.
std::vector<uint8_t> picture(int width, int height, int bytes, uint32_t seed = 5) {
    std::vector<uint8_t> out;
    uint32_t r = seed;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            for (int c = 0; c < bytes; c++) {
                const int v = (x * 3 + y * 2 + c * 40 + static_cast<int>(nextRandom(r) % 9)) & 0xFF;
                out.push_back(static_cast<uint8_t>(c == 3 ? 255 : v));
            }
    return out;
}

std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct StreamCase {
    const char* name;
    int codecId;
    uint32_t budget;
};

}  // namespace

// Every independent stream decodes to its expected bytes.
TEST(QuelmDecompressorTest, IndependentStreams) {
    const StreamCase cases[] = {
        {"v0_binary", 6, 8388608},       {"v0_image_rgba_mode0", 6, 8388608}, {"v0_text", 6, 8388608},
        {"v1_binary", 7, 8388608},       {"v1_text", 7, 6291456},             {"v2_image_modes", 8, 8388608},
        {"v2_text", 8, 8388608},         {"v3_image", 9, 8388608},            {"v3_text_4mib", 9, 4194304},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> coded = readWholeFile(dataPath(std::string("quelm/") + c.name + ".bin"));
        const std::vector<uint8_t> expected = readWholeFile(dataPath(std::string("quelm/") + c.name + ".out"));
        ASSERT_FALSE(expected.empty());
        EXPECT_TRUE(sameBytes(decode(coded, c.codecId, c.budget, expected.size()), expected));
    }
}

// Round trips through the encoder twin for every variant, with the decoded bytes asked for in
// uneven pieces.
TEST(QuelmDecompressorTest, RoundTrips) {
    const std::vector<uint8_t> text = englishText(30000);
    const std::vector<uint8_t> binary = binaryWithRepeats(40000);
    const std::vector<uint8_t> table = records(1500);
    const std::vector<uint8_t> rgb = picture(64, 40, 3), rgba = picture(48, 40, 4);
    const std::vector<uint8_t> header = englishText(37, 3);
    // A text header, an RGB picture, a gap with the predictor off, an RGBA picture with a
    // copied row, then text again.
    std::vector<uint8_t> images = join({header, rgb, header, rgba});
    const size_t rgbaAt = header.size() * 2 + rgb.size();
    images.insert(images.end(), images.end() - 48 * 4, images.end());
    images.insert(images.end(), text.begin(), text.begin() + 2000);
    const std::vector<QuelmEscape> escapes = {
        {static_cast<uint32_t>(header.size()), 64 * 3, 3},
        {static_cast<uint32_t>(header.size() + rgb.size()), 0, 3},
        {static_cast<uint32_t>(rgbaAt), 48 * 4, 0},
        {static_cast<uint32_t>(rgbaAt + rgba.size() + 48 * 4), 0, 1},
    };
    struct Input {
        const char* name;
        const std::vector<uint8_t>* data;
        const std::vector<QuelmEscape>* escapes;
    };
    const std::vector<QuelmEscape> none;
    const Input inputs[] = {{"text", &text, &none},
                            {"binary", &binary, &none},
                            {"records", &table, &none},
                            {"images", &images, &escapes}};
    for (int id = 6; id <= 9; id++) {
        for (const Input& in : inputs) {
            SCOPED_TRACE(std::string(in.name) + " id " + std::to_string(id));
            QuelmEncodeCounts counts;
            const std::vector<uint8_t> coded = quelmEncode(in.data->data(), in.data->size(), id, kBudget, *in.escapes, &counts);
            EXPECT_LT(coded.size(), in.data->size());
            if (in.data == &binary) {
                EXPECT_GT(counts.matches, 0u);
                EXPECT_GT(counts.repeats, 0u);
            }
            EXPECT_TRUE(sameBytes(decode(coded, id, kBudget, in.data->size(), {1, 7, 4000, 1}), *in.data));
        }
    }
}

// An input longer than the ring (1 MiB at this budget): matches reach back across the wrap
// and every context's list of 1024 positions wraps many times.
TEST(QuelmDecompressorTest, RoundTripPastTheRing) {
    std::vector<uint8_t> data = join({englishText(60000, 11), records(3000, 17)});
    // Then a block repeated with one changed byte in each copy, past the end of the ring.
    const std::vector<uint8_t> block = binaryWithRepeats(3000, 3);
    for (uint32_t k = 0; data.size() < 1300000; k++) {
        data.insert(data.end(), block.begin(), block.end());
        data[data.size() - 1 - (k * 997) % block.size()] ^= 0x5A;
    }
    for (int id = 6; id <= 9; id++) {
        SCOPED_TRACE(id);
        QuelmEncodeCounts counts;
        const std::vector<uint8_t> coded = quelmEncode(data.data(), data.size(), id, kBudget, {}, &counts);
        EXPECT_GT(counts.repeats, 0u);
        EXPECT_GT(counts.longestListIndex, 1u);
        EXPECT_TRUE(sameBytes(decode(coded, id, kBudget, data.size()), data));
    }
}

// Damaged streams end in the damaged-stream error or in other bytes (which the fragment CRC
// then rejects), never in a crash or a hang.
TEST(QuelmDecompressorTest, DamagedStreams) {
    const std::vector<uint8_t> data = join({englishText(6000), binaryWithRepeats(6000), records(200)});
    for (int id = 6; id <= 9; id++) {
        SCOPED_TRACE(id);
        const std::vector<uint8_t> coded = quelmEncode(data.data(), data.size(), id, kBudget);
        // Cut short: the decoder runs out of input.
        for (size_t keep : {size_t(0), size_t(3), coded.size() / 2}) {
            const std::vector<uint8_t> cut(coded.begin(), coded.begin() + static_cast<long>(keep));
            EXPECT_THROW(decode(cut, id, kBudget, data.size()), vxRuntimeException);
        }
        uint32_t r = static_cast<uint32_t>(id);
        for (int trial = 0; trial < 12; trial++) {
            std::vector<uint8_t> bad = coded;
            const size_t at = 4 + nextRandom(r) % (bad.size() - 4);
            bad[at] = static_cast<uint8_t>(bad[at] ^ (1 + nextRandom(r) % 255));
            try {
                EXPECT_NE(decode(bad, id, kBudget, data.size()), data);
            } catch (const vxRuntimeException& e) {
                EXPECT_NE(e.utf8().find(message(kMsgDataError).toUtf8()), std::string::npos) << e.utf8();
            }
        }
    }
}

// A list index past the oldest entry of a context's list is refused.
TEST(QuelmDecompressorTest, ListIndexPastTheListIsADataError) {
    // A match before anything was inserted would be fine (the lists are zero-filled); build a
    // stream whose first token is a match with the largest list index the slots can code.
    vxQuelmBase probe(3, kBudget);
    const uint32_t far = probe.slots.base[probe.slots.count - 2] + (1u << probe.slots.bits[probe.slots.count - 2]);
    ASSERT_GT(far, probe.positions.L);
    std::vector<uint8_t> coded;
    {
        std::vector<uint8_t> out;
        struct Coder {
            std::vector<uint8_t>& out;
            uint32_t x1 = 0, x2 = 0xFFFFFFFFu;
            int decide(uint32_t mid, int b) {
                if (b)
                    x1 = mid + 1;
                else
                    x2 = mid;
                while (((x1 ^ x2) & 0xFF000000u) == 0) {
                    out.push_back(static_cast<uint8_t>(x2 >> 24));
                    x1 <<= 8;
                    x2 = (x2 << 8) | 255;
                }
                return b;
            }
            int bit(uint16_t& p, int, int b) { return decide(x1 + ((x2 - x1) >> 11) * p, b); }
            int half(int b) { return decide(x1 + (x2 - x1) / 2, b); }
            uint32_t lo() const { return x1; }
            uint32_t hi() const { return x2; }
        } c{out};
        vxQuelmBase model(3, kBudget);
        QuelmToken t;
        t.type = QuelmToken::Match;
        t.length = model.minMatch;
        t.distance = far;
        EXPECT_THROW(model.codeToken(c, t), vxRuntimeException);
        for (int i = 0; i < 4; i++) {
            out.push_back(static_cast<uint8_t>(c.x1 >> 24));
            c.x1 <<= 8;
        }
        coded = out;
    }
    EXPECT_TRUE(throwsDataError([&] { decode(coded, 9, kBudget, 100); }, "compression/quelm/QuelmBase", 1));
}
