/*
 * Checks the fast decompressor along two paths: stored streams are compared with stored output,
 * and streams made on the spot by FastEncoder must decode back to the encoder's input. Nearly all
 * of it goes through decode(), which puts a MemorySource under a new FastDecompressor, requests
 * the output in pieces and compares nothing itself; sameBytes() then does the comparing. Encoder
 * and decoder must be given the same codec id and both parameters, or the bytes lose their
 * meaning. The last tests go below the byte level: they move model positions, read the position
 * lists, or hand the encoder single tokens to hit chosen ring positions.
 */
#include "compression/fast/FastDecompressor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "compression/CodecFactory.h"
#include "tests/compression/DataError.h"
#include "tests/compression/MemorySource.h"
#include "writer/FastEncoder.h"

namespace {

// A file that can't be opened yields an empty vector, not an error, so callers have to check for
// emptiness themselves.
std::vector<uint8_t> readAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A plain text search, not a parser: the first occurrence of the quoted key wins, and strtol skips
// the blanks after the colon. Searching with the quotes keeps a key from matching inside a longer
// one. An absent key gives -1.
long jsonNumber(const std::string& text, const std::string& key) {
    size_t at = text.find("\"" + key + "\"");
    if (at == std::string::npos) return -1;
    at = text.find(':', at);
    return std::strtol(text.c_str() + at + 1, nullptr, 10);
}

struct Stream {
    std::string name;
    int codecId;
    uint32_t param;
    int fastParam;
    std::vector<uint8_t> coded, expected;
};

// One name stands for three files: .json holds the parameters, .bin the coded bytes and .out the
// expected output.
Stream loadStream(const std::string& name) {
    const std::string base = std::string(VX_TEST_DATA) + "/compression/fast/" + name;
    const std::vector<uint8_t> json = readAll(base + ".json");
    const std::string text(json.begin(), json.end());
    Stream s{name, static_cast<int>(jsonNumber(text, "codec_id")), static_cast<uint32_t>(jsonNumber(text, "codec_param")),
             static_cast<int>(jsonNumber(text, "fast_param")), readAll(base + ".bin"), readAll(base + ".out")};
    return s;
}

const char* kStreams[] = {"all_ones_input",  "all_tokens_explicit", "context_bits_3",  "dir_config_text", "external_mixed",
                          "image_plain",     "long_runs",           "plain_dist_mixed", "ring_wrap_lists"};

// Decodes `size` bytes, asking for them in pieces of the given sizes (cycled).
std::vector<uint8_t> decode(const std::vector<uint8_t>& coded, int codecId, uint32_t param, int fastParam, size_t size,
                            const std::vector<uint32_t>& pieces = {0xFFFFFFFFu}, int window = 65536) {
    MemorySource src(coded, window);
    // The codec id becomes two flags: 11 gives true and false, 12 turns off the position lists,
    // and 15 is the one id here that sets the last flag. The source sits on the stack and must
    // outlive the decompressor, which is why both exits below release it first.
    FastDecompressor* d = new FastDecompressor(&src, param, fastParam, codecId != 12, codecId == 15);
    std::vector<uint8_t> out(size);
    size_t done = 0, k = 0;
    try {
        while (done < size) {
            // The piece is capped by what is left, so the default 0xFFFFFFFF becomes one request
            // for everything. With size 10000 and pieces 1, 7, 300, 5000, 17000 the requests are
            // 1, 7, 300, 5000 and 4692. A list of zeros alone would never finish.
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(pieces[k++ % pieces.size()], size - done));
            d->decompress(out.data() + done, n);
            done += n;
        }
    } catch (...) {
        d->release();
        throw;
    }
    d->release();
    return out;
}

::testing::AssertionResult sameBytes(const std::vector<uint8_t>& got, const std::vector<uint8_t>& expected) {
    // Sizes must agree first, because the loop indexes both vectors by the length of the first.
    if (got.size() != expected.size())
        return ::testing::AssertionFailure() << "size " << got.size() << ", expected " << expected.size();
    for (size_t i = 0; i < got.size(); i++) {
        if (got[i] != expected[i])
            return ::testing::AssertionFailure() << "first difference at offset " << i << " of " << got.size() << ": "
                                                 << int(got[i]) << " instead of " << int(expected[i]);
    }
    return ::testing::AssertionSuccess();
}

TEST(FastDecompressor, IndependentStreamsDecode) {
    for (const char* name : kStreams) {
        SCOPED_TRACE(name);
        Stream s = loadStream(name);
        // Turns a missing or unreadable .bin file into a clear failure here instead of a puzzling
        // decoder error.
        ASSERT_FALSE(s.coded.empty());
        EXPECT_TRUE(sameBytes(decode(s.coded, s.codecId, s.param, s.fastParam, s.expected.size()), s.expected));
        // Any split of the requests, and a source with a small window, give the same bytes.
        EXPECT_TRUE(sameBytes(decode(s.coded, s.codecId, s.param, s.fastParam, s.expected.size(), {1, 7, 300, 5000, 17000}, 777),
                              s.expected));
    }
}

TEST(FastDecompressor, TruncatedStreamsFailWithTheDecoderError) {
    for (const char* name : kStreams) {
        SCOPED_TRACE(name);
        Stream s = loadStream(name);
        EXPECT_TRUE(throwsDataError([&] { decode({}, s.codecId, s.param, s.fastParam, s.expected.size()); },
                                    "compression/ArithDecoder", 17));
        // The coder keeps four bytes of look-ahead; anything shorter than that before the end
        // runs dry while decoding.
        const size_t step = s.coded.size() / 60 + 1;
        // The step allows at most 60 cuts per stream, and its added 1 keeps it from being zero for
        // streams under 60 bytes. The bound is written as n + 4 because size() - 4 would wrap
        // around for a very short stream.
        for (size_t n = 1; n + 4 < s.coded.size(); n += step) {
            std::vector<uint8_t> cut(s.coded.begin(), s.coded.begin() + static_cast<long>(n));
            EXPECT_TRUE(throwsDataError([&] { decode(cut, s.codecId, s.param, s.fastParam, s.expected.size()); },
                                        "compression/ArithFast", 187))
                << "cut at " << n;
        }
    }
}

TEST(FastDecompressor, DamagedStreamsEndInAnErrorOrInBytes) {
    std::mt19937 rng(2024);
    for (const char* name : kStreams) {
        SCOPED_TRACE(name);
        Stream s = loadStream(name);
        for (int round = 0; round < 40; round++) {
            std::vector<uint8_t> bad = s.coded;
            const int flips = 1 + static_cast<int>(rng() % 4);
            // The XOR value runs from 1 to 255, never 0, so each flip really changes its byte. The
            // fixed seed repeats the same damage on each run.
            for (int f = 0; f < flips; f++) bad[rng() % bad.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
            try {
                // The result is ignored on purpose: damaged input may still decode, only to other
                // bytes. An exception of an unrelated type isn't caught below and fails the test.
                decode(bad, s.codecId, s.param, s.fastParam, s.expected.size());
            } catch (const vxRuntimeException& e) {
                EXPECT_NE(e.utf8().find(message(kMsgDataError).toUtf8()), std::string::npos) << e.utf8();
            }
        }
    }
}

TEST(FastDecompressor, ListsNeedAtLeastOneEntry) {
    // The budget of 2047 is one below the 2048 that gives one entry a list in the tests further
    // down. The fourth argument asks for lists; without them a budget of 0 is accepted.
    MemorySource src(std::vector<uint8_t>(16, 0));
    EXPECT_TRUE(throwsDataError([&] { FastDecompressor* d = new FastDecompressor(&src, 2047, 8, true, false); d->release(); },
                                "compression/FastDecompressor", 2));
}

// ---- round trips through the encoder twin ----------------------------------------------------

std::vector<uint8_t> textData(size_t n, uint32_t seed) {
    static const char* words[] = {"the ", "archive ", "stream ", "of ", "and ", "decoder ", "block ", "window ",
                                  "Vexa ",  "entry ",   "fast ",   "codec ", "a ",   "list ",    "match ", "\r\n"};
    std::mt19937 rng(seed);
    std::vector<uint8_t> v;
    while (v.size() < n) {
        const char* w = words[rng() % 16];
        v.insert(v.end(), w, w + std::char_traits<char>::length(w));
        if (rng() % 50 == 0) v.push_back(static_cast<uint8_t>('0' + rng() % 10));
    }
    // The loop stops after a whole word, so the surplus is cut off here, possibly in mid-word. A
    // shorter text is therefore a prefix of a longer one with the same seed.
    v.resize(n);
    return v;
}

std::vector<uint8_t> binaryData(size_t n, uint32_t seed) {
    // Records of 24 bytes with counters, small fields, some noise and zero runs.
    std::mt19937 rng(seed);
    std::vector<uint8_t> v;
    for (uint32_t k = 0; v.size() < n; k++) {
        // Two counters, a value in steps of 16 from 0x401000 to 0x4013F0, a number from 0 to 2, a
        // constant zero and a random word, all stored low byte first.
        uint32_t fields[6] = {k, k * 7, 0x401000u + static_cast<uint32_t>(rng() % 64) * 16, static_cast<uint32_t>(rng() % 3), 0, static_cast<uint32_t>(rng())};
        for (uint32_t f : fields)
            for (int b = 0; b < 4; b++) v.push_back(static_cast<uint8_t>(f >> (8 * b)));
        // About one record in 20 is followed by 40 to 3039 zeros, which gives long runs and shifts
        // the records after it.
        if (rng() % 20 == 0) v.insert(v.end(), 40 + rng() % 3000, 0);
    }
    v.resize(n);
    return v;
}

std::vector<uint8_t> randomData(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// Smooth pictures of 1, 3 and 4 bytes per pixel behind a text header, then text again.
std::vector<uint8_t> imageData(std::vector<FastImageRegion>& regions, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v = textData(700, seed);
    const int modes[3] = {1, 3, 0};
    for (int mode : modes) {
        const int bpp = mode == 0 ? 4 : mode;
        const int w = 37 + static_cast<int>(rng() % 20), h = 30;
        // Taken before the pixels are added, so the start is the offset of the first pixel. The
        // second value is the row length in bytes: a width of 40 in mode 0, which means four bytes
        // per pixel, gives 160.
        regions.push_back({v.size(), w * bpp, mode});
        // Values rise by 3 per column and 2 per row, with noise of 0 to 4 and a jump of 60 between
        // tiles 9 wide and 7 high. Sums over 255 wrap: x 53, y 29, c 3 without noise gives 397,
        // stored as 141.
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                for (int c = 0; c < bpp; c++)
                    v.push_back(static_cast<uint8_t>(x * 3 + y * 2 + c * 40 + (rng() % 5) + ((x / 9 + y / 7) % 2) * 60));
        // A row length of zero starts at the first byte after the picture, so the text that
        // follows isn't treated as pixels.
        regions.push_back({v.size(), 0, 1});
        std::vector<uint8_t> t = textData(300, seed + static_cast<uint32_t>(mode));
        v.insert(v.end(), t.begin(), t.end());
    }
    return v;
}

struct RoundTrip {
    const char* name;
    int codecId;
    uint32_t param;
    int fastParam;
    std::vector<uint8_t> data;
    std::vector<FastImageRegion> regions;
};

std::vector<RoundTrip> roundTrips() {
    std::vector<RoundTrip> cases;
    for (int id : {11, 12, 15}) {
        cases.push_back({"text", id, 1 << 20, 8, textData(60000, 1), {}});
        cases.push_back({"binary", id, 1 << 20, 5, binaryData(60000, 2), {}});
        cases.push_back({"random", id, 1 << 20, 0, randomData(20000, 3), {}});
        std::vector<FastImageRegion> regions;
        std::vector<uint8_t> image = imageData(regions, 4);
        cases.push_back({"image", id, 1 << 20, 8, image, regions});
        // Small budgets: the ring (W = 49152 or 81904) wraps several times and with lists each
        // list of L = 32 entries wraps many times.
        std::vector<uint8_t> mixed = textData(150000, 5);
        std::vector<uint8_t> bin = binaryData(100000, 6);
        mixed.insert(mixed.end(), bin.begin(), bin.end());
        cases.push_back({"wrapping", id, 65536, 8, mixed, {}});
        // The smallest rings (W = 16384 without lists, 17408 with one entry a list) are shorter
        // than a fill's step plus a longest match: a request of 20000 bytes must still come out
        // whole, with no byte overwritten before it is handed out.
        std::vector<uint8_t> runs = binaryData(40000, 7);
        for (int k = 0; k < 3; k++) runs.insert(runs.end(), runs.begin() + 1000 * k, runs.begin() + 1000 * k + 4200);
        cases.push_back({"smallest ring", id, id == 12 ? 0u : 2048u, 8, runs, {}});
    }
    return cases;
}

TEST(FastEncoder, RoundTripsCoverEveryToken) {
    FastEncoder::Counts sum;
    for (const RoundTrip& c : roundTrips()) {
        SCOPED_TRACE(std::string(c.name) + " id " + std::to_string(c.codecId));
        FastEncoder e(c.param, c.fastParam, c.codecId);
        std::vector<uint8_t> coded = e.parse(c.data.data(), c.data.size(), c.regions);
        EXPECT_TRUE(sameBytes(decode(coded, c.codecId, c.param, c.fastParam, c.data.size(), {4096, 1, 20000, 333}), c.data));
        // Counts are added up over the cases because no single input has to produce every kind of
        // token; only the totals are checked.
        for (int k = 0; k < 6; k++) sum.type[k] += e.counts.type[k];
        for (int k = 0; k < 8; k++) sum.repIndex[k] += e.counts.repIndex[k];
        for (int k = 0; k < 5; k++) sum.imageMode[k] += e.counts.imageMode[k];
        sum.matchedLiterals += e.counts.matchedLiterals;
        sum.length2 += e.counts.length2;
        sum.longLength += e.counts.longLength;
        sum.slotRaw += e.counts.slotRaw;
    }
    for (int k = 0; k < 6; k++) EXPECT_GT(sum.type[k], 0) << "token type " << k;
    for (int k = 0; k < 8; k++) EXPECT_GT(sum.repIndex[k], 0) << "repeat index " << k;
    // Indexed by bytes per pixel, so the pictures given as mode 0 are counted under 4.
    for (int k : {1, 3, 4}) EXPECT_GT(sum.imageMode[k], 0) << "pixel bytes " << k;
    EXPECT_GT(sum.matchedLiterals, 0);
    EXPECT_GT(sum.length2, 0);
    EXPECT_GT(sum.longLength, 0);
    EXPECT_GT(sum.slotRaw, 0);
}

// Near 2^30 the positions are renormalised once the ring completes a lap: list entries,
// the read position and the image error offset all move. Both sides start there.
TEST(FastEncoder, PositionsRenormaliseNearTheTop) {
    std::vector<FastImageRegion> regions;
    std::vector<uint8_t> data = imageData(regions, 9);
    std::vector<uint8_t> text = textData(120000, 10);
    const size_t shift = text.size();
    data.insert(data.begin(), text.begin(), text.end());
    // The text went in front of the pictures, so their offsets move with them: the first goes from
    // 700 to 120700.
    for (auto& r : regions) r.start += shift;
    for (int id : {11, 12, 15}) {
        SCOPED_TRACE(id);
        const uint32_t param = 65536;
        FastEncoder e(param, 8, id);
        const uint32_t W = e.model().W;
        // The largest multiple of W not above 2^30, so the ring index still starts at 0. For W =
        // 49152 this is 1073725440, just 16384 below the limit, and the 120000 bytes of text alone
        // carry the position past it.
        const uint32_t start = (1u << 30) / W * W;
        auto place = [&](FastModel& m) { m.position = m.readPos = m.lapBase = start; };
        place(e.model());
        std::vector<uint8_t> coded = e.parse(data.data(), data.size(), regions);
        // Without renormalisation the position would end above 2^30, so this shows that it took
        // place.
        EXPECT_LT(e.model().position, 1u << 30);

        MemorySource src(coded);
        FastDecompressor* d = new FastDecompressor(&src, param, 8, id != 12, id == 15);
        // decode() can't be used here: the model has to be moved after construction but before the
        // first request, to match the encoder.
        place(d->model);
        std::vector<uint8_t> out(data.size());
        try {
            d->decompress(out.data(), static_cast<uint32_t>(out.size()));
        } catch (...) {
            d->release();
            throw;
        }
        EXPECT_EQ(d->model.lapBase, d->model.W * ((d->model.position) / d->model.W));
        d->release();
        EXPECT_TRUE(sameBytes(out, data));
    }
}

// Every position enters the list of its context (the two bytes before it), so after any run
// of tokens each list holds the newest L positions of its context. Lists of one and two
// entries take several entries of one context within a single copy (runs of equal bytes).
TEST(FastEncoder, ListsHoldTheNewestPositionsOfEachContext) {
    std::vector<uint8_t> data = textData(30000, 11);
    const std::vector<uint8_t> bin = binaryData(30000, 12);
    data.insert(data.end(), bin.begin(), bin.end());
    for (uint32_t param : {2048u, 4096u, 6144u, 65536u}) {
        SCOPED_TRACE(param);
        FastEncoder e(param, 8, 11);
        e.parse(data.data(), data.size());
        const FastModel& m = e.model();
        const std::vector<uint8_t> bytes = e.produced();
        // Makes an index into the produced bytes the same as a model position, which the reference
        // lists below rely on.
        ASSERT_EQ(bytes.size(), size_t(m.position));
        std::vector<std::vector<uint32_t>> reference(256);
        for (size_t p = 0; p < bytes.size(); p++)
            reference[PositionLists::context(p >= 1 ? bytes[p - 1] : 0, p >= 2 ? bytes[p - 2] : 0)].push_back(static_cast<uint32_t>(p));
        for (int ctx = 0; ctx < 256; ctx++) {
            const std::vector<uint32_t>& r = reference[ctx];
            ASSERT_EQ(m.positions.filled(ctx), std::min<size_t>(r.size(), m.L)) << "context " << ctx;
            // d counts back from the newest entry. If a context occurred at 5, 9 and 14 and L is
            // 2, then d = 1 must give 14 and d = 2 must give 9.
            for (uint32_t d = 1; d <= m.positions.filled(ctx); d++)
                ASSERT_EQ(m.positions.at(ctx, m.positions.indexOf(ctx, d)), r[r.size() - d]) << "context " << ctx << " entry " << d;
        }
    }
}

// Matches at the ring's end: one whose bytes go past the end, one whose source does, and a
// short-period overlapping one whose both sides do, on their second lap too. The bytes are
// checked against a byte-by-byte copy.
TEST(FastDecompressor, MatchesAcrossTheRingEnd) {
    const uint32_t param = 65536;
    FastEncoder e(param, 8, 12);
    const uint32_t W = e.model().W;
    std::vector<uint8_t> expected;
    auto literal = [&](int byte) {
        FastToken t;
        t.type = FastToken::Literal;
        t.byte = byte;
        e.code(t);
        expected.push_back(static_cast<uint8_t>(byte));
    };
    auto match = [&](uint32_t length, uint32_t distance) {
        FastToken t;
        t.type = FastToken::Match;
        t.length = length;
        t.distance = distance;
        e.code(t);
        // Each byte is appended before the next is read, so a distance shorter than the length
        // repeats fresh output: length 40 at distance 2 writes the last two bytes 20 times.
        for (uint32_t k = 0; k < length; k++) expected.push_back(expected[expected.size() - distance]);
    };
    // Up to `end` with literals and long matches that repeat them.
    auto fillTo = [&](uint64_t end) {
        // The first 300 bytes are literals so that distance 300 always has a source, and a single
        // remaining byte is a literal too. It only moves forward, so the cases must be in rising
        // order and must not overlap.
        while (expected.size() < end) {
            const uint64_t left = end - expected.size();
            if (expected.size() < 300 || left < 2)
                literal(static_cast<int>((expected.size() * 7919 + 13) % 251));
            else
                match(static_cast<uint32_t>(std::min<uint64_t>(left, 4117)), 300);
        }
    };
    struct Case {
        uint64_t at;  // position of the match
        uint32_t length, distance;
    };
    // The first match writes 6 bytes before the ring's end and 6 after it. The second reads from W
    // - 10, so 10 of its 16 source bytes lie before the end.
    const Case cases[] = {
        {W - 6, 12, 250},            // destination crosses the end
        {W + 20, 16, 30},            // source crosses the end
        {2 * uint64_t(W) - 5, 20, 3},  // both cross, source overlapping the bytes written
        {3 * uint64_t(W) - 1, 40, 2},
    };
    for (const Case& c : cases) {
        fillTo(c.at);
        match(c.length, c.distance);
    }
    // Literals after the last match show that the decoder is still in step once that match is
    // done.
    for (int k = 0; k < 40; k++) literal(k);
    const std::vector<uint8_t> coded = e.finish();
    for (const std::vector<uint32_t>& pieces : {std::vector<uint32_t>{0xFFFFFFFFu}, std::vector<uint32_t>{1, 4093, 77}})
        EXPECT_TRUE(sameBytes(decode(coded, 12, param, 8, expected.size(), pieces), expected));
}

}  // namespace
