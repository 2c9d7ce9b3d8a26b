/*
 * Checks vxPPMdJDecompressor against stored streams, against what PPMdJEncoder writes, and against
 * damaged data. Most tests go through decodeAll, which serves the coded bytes from memory in
 * windows of a chosen size, decodes the wanted length and releases the decompressor. The release
 * reads on to the end mark, so the consumed count can be compared with the whole coded length.
 * Tests that look at the text of an error call loadMessages first.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "compression/ppmd/vxPPMdJDecompressor.h"
#include "foundation/Exceptions.h"
#include "foundation/Messages.h"
#include "writer/ppmd/PPMdJEncoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A file that cannot be opened gives an empty vector rather than an error, so a caller that needs
// the data has to check for that.
Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A byte source over memory whose window holds at most `windowSize` bytes, so that small
// windows exercise every refill path.
class MemorySource : public vxIDataSource {
public:
    // Only a reference to the data is kept, so the bytes must outlive the source. The window size
    // must be at least 1, or fetch would report the end at once.
    MemorySource(const Bytes& data, int windowSize) : data(data), windowSize(windowSize) {}
    // Returns the unread bytes without advancing, so a second fetch before consume gives the same
    // window. A count of 0 means the end of the data.
    const uint8_t* fetch(int& count) override {
        size_t left = data.size() - consumed;
        count = static_cast<int>(left < static_cast<size_t>(windowSize) ? left : windowSize);
        return data.data() + consumed;
    }
    // n must not exceed the count last fetched: it is added unchecked, and passing the end would
    // make the subtraction in fetch wrap.
    void consume(int n) override { consumed += static_cast<size_t>(n); }

    const Bytes& data;
    int windowSize;
    size_t consumed = 0;
};

// Codec id 14's packed header.
void unpackHeader(uint16_t v, int& order, uint32_t& memory) {
    // The low ten bits hold the MiB count less one and the next four the order less one. For
    // 0x0BFF that is 0x3FF + 1 = 1024 MiB and 2 + 1 = order 3. The largest size, 1 << 30, still
    // fits 32 bits.
    memory = ((v & 0x3FFu) + 1) << 20;
    order = ((v >> 10) & 0xF) + 1;
}

// Returns an empty string for equal input and otherwise a text, so that a failed comparison prints
// the offset instead of whole buffers.
std::string firstDifference(const Bytes& expected, const Bytes& actual) {
    size_t n = expected.size() < actual.size() ? expected.size() : actual.size();
    for (size_t i = 0; i < n; i++)
        if (expected[i] != actual[i])
            return "first difference at offset " + std::to_string(i) + " (expected " +
                   std::to_string(expected[i]) + ", got " + std::to_string(actual[i]) + ")";
    // Reached only when the common part is equal, so a length message means one side is a prefix
    // of the other.
    if (expected.size() != actual.size())
        return "sizes differ: " + std::to_string(expected.size()) + " vs " + std::to_string(actual.size());
    return "";
}

// Decodes `size` bytes and releases; returns the bytes and the count the source lost.
Bytes decodeAll(const Bytes& coded, int order, uint32_t memory, size_t size, int window, size_t* consumed) {
    MemorySource source(coded, window);
    // The constructor already reads from the source and can throw. It stands outside the try block
    // because there is then no object to release.
    auto* d = new vxPPMdJDecompressor(order, &source, memory);
    Bytes out(size);
    try {
        if (size) d->decompress(out.data(), static_cast<uint32_t>(size));
    } catch (...) {
        static_cast<vxIDecompressor*>(d)->release();
        throw;
    }
    static_cast<vxIDecompressor*>(d)->release();
    // The count is taken after the release because the release still drains input up to the end
    // mark; taken earlier it could come out short.
    if (consumed) *consumed = source.consumed;
    return out;
}

Bytes encodeAll(const Bytes& data, int order, uint32_t memory, uint32_t* restarts = nullptr,
                uint32_t* gluePasses = nullptr) {
    PPMdJEncoder encoder(order, memory);
    encoder.encode(data.data(), data.size());
    encoder.finish();
    // The counters are read after finish, when all of the coding is done. Tests use them to prove
    // that the memory limit was really reached.
    if (restarts) *restarts = encoder.restartCount;
    if (gluePasses) *gluePasses = encoder.glueTotal;
    return encoder.output;
}

int64_t jsonNumber(const std::string& json, const std::string& key) {
    size_t at = json.find("\"" + key + "\"");
    // A missing key gives -1, which matches no valid order or size in the checks that follow.
    if (at == std::string::npos) return -1;
    at = json.find(':', at);
    return std::stoll(json.substr(at + 1));
}

// Pseudo-English: words drawn with a skewed distribution, punctuation and line breaks.
Bytes makeText(size_t size, uint32_t seed) {
    static const char* words[] = {
        "the", "of", "and", "to", "in", "a", "is", "that", "for", "it", "as", "was", "with", "be",
        "by", "on", "not", "he", "this", "are", "or", "his", "from", "at", "which", "but", "have",
        "an", "had", "they", "you", "were", "their", "one", "all", "we", "can", "her", "has",
        "there", "been", "if", "more", "when", "will", "would", "who", "so", "no", "software",
        "licence", "copyright", "permission", "distribution", "warranty", "program", "source",
        "modify", "conditions", "notice", "provided", "without", "merchantability", "fitness",
        "particular", "purpose", "holders", "contributors", "liability", "damages", "archive",
        "decoder", "context", "symbol", "frequency", "model", "memory", "restart", "order"};
    const size_t n = sizeof(words) / sizeof(words[0]);
    std::mt19937 rng(seed);
    Bytes out;
    out.reserve(size + 32);
    size_t column = 0;
    while (out.size() < size) {
        // Taking the smaller of two draws favours the front of the list: with n words the first is
        // chosen about 2 times in n, the last only once in n * n.
        size_t a = rng() % n, b = rng() % n;
        const char* w = words[a < b ? a : b];
        size_t len = std::strlen(w);
        if (out.empty() || out.back() == '\n' || out.back() == '.') {
            if (!out.empty() && out.back() == '.') out.push_back(' ');
            // Subtracting 32 turns an ASCII lower-case letter into its capital, so each word in
            // the list must begin with a lower-case letter.
            out.push_back(static_cast<uint8_t>(w[0] - 32));
            out.insert(out.end(), w + 1, w + len);
        } else {
            out.push_back(' ');
            out.insert(out.end(), w, w + len);
        }
        // Counts the word and one separator but not punctuation, so a line breaks at the first
        // word that takes the count past 70.
        column += len + 1;
        uint32_t r = rng() % 100;
        if (r < 6) out.push_back('.');
        else if (r < 9) out.push_back(',');
        if (column > 70) {
            out.push_back('\n');
            column = 0;
        }
    }
    out.resize(size);
    return out;
}

// Records of little-endian counters, small fields and noise bytes.
Bytes makeBinary(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out;
    for (uint32_t i = 0; out.size() < size; i++) {
        // The counter never falls: record i holds at most 3 * i + 3, which is the least the next
        // record can hold. With the five bytes below, a record is 8 bytes long plus none of
        // padding.
        uint32_t v = i * 3 + (rng() % 4);
        for (int k = 0; k < 4; k++) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
        out.push_back(static_cast<uint8_t>(i & 0x0F));
        out.push_back(static_cast<uint8_t>(rng() % 7));
        out.push_back(0);
        out.push_back(static_cast<uint8_t>(rng()));
    }
    out.resize(size);
    return out;
}

// Uniform bytes give the model nothing to predict, the opposite extreme to the text and the
// records.
Bytes makeRandom(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out(size);
    for (auto& b : out) b = static_cast<uint8_t>(rng());
    return out;
}

void expectDataError(const vxRuntimeException& e) {
    EXPECT_STREQ(e.sourceFile, "compression/vxPPMdJDecompressor");
    EXPECT_TRUE(e.line == 21 || e.line == 84) << "line " << e.line;
    EXPECT_NE(e.utf8().find("Error in data stream"), std::string::npos) << e.utf8();
}

// ---- the independent streams ---------------------------------------------------------------

class PPMdJStreamTest : public ::testing::TestWithParam<const char*> {};

TEST_P(PPMdJStreamTest, DecodesToExpectedBytesAndReleaseConsumesAll) {
    const std::string base = std::string(VX_TEST_DATA) + "/ppmd/" + GetParam();
    const Bytes coded = readFile(base + ".bin");
    const Bytes expected = readFile(base + ".out");
    std::ifstream jsonIn(base + ".json");
    const std::string json((std::istreambuf_iterator<char>(jsonIn)), std::istreambuf_iterator<char>());
    // Stops here if the fixture was not found, since readFile reports nothing itself.
    ASSERT_FALSE(coded.empty());

    int order;
    uint32_t memory;
    unpackHeader(static_cast<uint16_t>(jsonNumber(json, "packed_header_u16")), order, memory);
    // The unpacked header is held against the separate order and memory fields, so a mistake in
    // unpackHeader shows up before any decoding.
    ASSERT_EQ(order, jsonNumber(json, "order"));
    ASSERT_EQ(memory, static_cast<uint32_t>(jsonNumber(json, "memory_mb")) << 20);

    // The window must not influence the result. With 1 the decoder has to refill for each byte,
    // with 7 the refills fall at odd places within its reads.
    for (int window : {65536, 7, 1}) {
        size_t consumed = 0;
        Bytes out = decodeAll(coded, order, memory, expected.size(), window, &consumed);
        EXPECT_EQ(firstDifference(expected, out), "") << "window " << window;
        EXPECT_EQ(consumed, coded.size()) << "window " << window;
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PPMdJStreamTest,
                         ::testing::Values("binary_o3_records_60k", "end_mark_only_o6",
                                           "repetitive_o6_zeros_64k", "text_o16_lic180k", "text_o2_lic32k",
                                           "text_o4_lic64k", "text_o6_lic100k",
                                           "text_o8_restarts_lic200k"));

TEST(PPMdJDecompressorTest, ReleaseAfterPartialReadDrainsToTheEndMark) {
    const std::string base = std::string(VX_TEST_DATA) + "/ppmd/text_o8_restarts_lic200k";
    const Bytes coded = readFile(base + ".bin");
    const Bytes expected = readFile(base + ".out");
    size_t consumed = 0;
    // Only 1000 bytes are asked for, so the rest of the stream has to be decoded and dropped by
    // the release for the consumed count to match.
    Bytes out = decodeAll(coded, 8, 1u << 20, 1000, 4096, &consumed);
    EXPECT_EQ(firstDifference(Bytes(expected.begin(), expected.begin() + 1000), out), "");
    EXPECT_EQ(consumed, coded.size());
}

TEST(PPMdJDecompressorTest, LargestModelIsLegal) {
    // The end mark alone decodes the same under any model size.
    const Bytes coded = readFile(std::string(VX_TEST_DATA) + "/ppmd/end_mark_only_o6.bin");
    int order;
    uint32_t memory;
    unpackHeader(0x0BFF, order, memory);
    EXPECT_EQ(order, 3);
    EXPECT_EQ(memory, 1u << 30);
    size_t consumed = 0;
    // With size 0 decodeAll only constructs and releases, so this covers the allocation and the
    // drain to the end mark.
    decodeAll(coded, order, memory, 0, 65536, &consumed);
    EXPECT_EQ(consumed, coded.size());
}

TEST(PPMdJDecompressorTest, ModelSizeOutsideTheLimitsIsAnAllocationFailure) {
    const Bytes coded = readFile(std::string(VX_TEST_DATA) + "/ppmd/end_mark_only_o6.bin");
    // Zero, 4 bytes under the 1 MiB minimum, 1 MiB over the 1 GiB maximum, and the largest 32-bit
    // value. The source must be untouched afterwards, so the size has to be checked before the
    // first read.
    for (uint32_t memory : {0u, (1u << 20) - 4, (1u << 30) + (1u << 20), 0xFFFFFFFFu}) {
        MemorySource source(coded, 65536);
        EXPECT_THROW(new vxPPMdJDecompressor(6, &source, memory), vxMemoryAllocException) << memory;
        EXPECT_EQ(source.consumed, 0u);
    }
}

TEST(PPMdJDecompressorTest, EmptySourceFailsAtConstruction) {
    // Needed before expectDataError, which searches the message text.
    loadMessages();
    const Bytes empty;
    MemorySource source(empty, 65536);
    try {
        new vxPPMdJDecompressor(6, &source, 1u << 20);
        FAIL() << "no exception";
    } catch (const vxRuntimeException& e) {
        expectDataError(e);
        EXPECT_EQ(e.line, 21);
    }
}

// ---- round trips through the encoder twin ------------------------------------------------

struct RoundTripCase {
    // Any kind other than text or binary selects random data. The kind also becomes part of the
    // test name, so it may hold only letters, digits and underscores.
    const char* kind;
    int order;
    size_t size;
    uint32_t memoryMb;
};

class PPMdJRoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(PPMdJRoundTripTest, DecodesWhatTheEncoderWrote) {
    const RoundTripCase& k = GetParam();
    // Order and size both enter the seed, so cases differ in data but can be repeated. Order 2
    // with 150000 bytes gives 2 * 7919 + 150000 = 165838.
    const uint32_t seed = static_cast<uint32_t>(k.order * 7919 + k.size);
    Bytes data = std::string(k.kind) == "text"     ? makeText(k.size, seed)
                 : std::string(k.kind) == "binary" ? makeBinary(k.size, seed)
                                                   : makeRandom(k.size, seed);
    const uint32_t memory = k.memoryMb << 20;
    uint32_t restarts = 0, glue = 0;
    Bytes coded = encodeAll(data, k.order, memory, &restarts, &glue);
    size_t consumed = 0;
    Bytes out = decodeAll(coded, k.order, memory, data.size(), 65536, &consumed);
    EXPECT_EQ(firstDifference(data, out), "") << k.kind << " order " << k.order << " restarts " << restarts;
    EXPECT_EQ(consumed, coded.size());
}

std::vector<RoundTripCase> roundTripCases() {
    std::vector<RoundTripCase> cases;
    // Covers the 16 orders the four header bits can express, each with three kinds of data: 48
    // cases.
    for (int order = 1; order <= 16; order++) {
        cases.push_back({"text", order, 150000, 1});
        cases.push_back({"binary", order, 60000, 1});
        cases.push_back({"random", order, 40000, 1});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Orders, PPMdJRoundTripTest, ::testing::ValuesIn(roundTripCases()),
                         [](const ::testing::TestParamInfo<RoundTripCase>& info) {
                             // Names must be unique within the suite; a second case with the same
                             // kind and order would need its size in the name as well.
                             return std::string(info.param.kind) + "_o" + std::to_string(info.param.order);
                         });

TEST(PPMdJDecompressorTest, RoundTripsThroughRepeatedMemoryExhaustion) {
    // Order 16 with 1 MiB runs out of memory again and again; the sub-allocator merges its
    // lists and takes blocks from below the unit area on the way.
    struct Case {
        Bytes data;
        int order;
    };
    const Case cases[] = {{makeText(1000000, 11), 16}, {makeText(1000000, 12), 6}, {makeRandom(600000, 13), 4},
                          {makeBinary(1000000, 14), 12}};
    for (const Case& k : cases) {
        uint32_t restarts = 0, glue = 0;
        Bytes coded = encodeAll(k.data, k.order, 1u << 20, &restarts, &glue);
        // Without these two checks the test could pass on data that never fills the model's
        // memory, and the restart and merge paths would go untested.
        EXPECT_GE(restarts, 3u) << "order " << k.order;
        EXPECT_GE(glue, 3u) << "order " << k.order;
        size_t consumed = 0;
        Bytes out = decodeAll(coded, k.order, 1u << 20, k.data.size(), 65536, &consumed);
        EXPECT_EQ(firstDifference(k.data, out), "") << "order " << k.order;
        EXPECT_EQ(consumed, coded.size());
    }
}

TEST(PPMdJDecompressorTest, LongRunsKeepBinaryContextsBounded) {
    Bytes data(300000, 'a');
    // Breaks the run of 'a' at 60 places, starting at offset 0. As 5000 % 7 is 2, the breaking
    // bytes go b, d, f, h, c, e, g and then repeat.
    for (size_t i = 0; i < data.size(); i += 5000) data[i] = static_cast<uint8_t>('b' + i % 7);
    for (int order : {2, 6, 16}) {
        Bytes coded = encodeAll(data, order, 1u << 20);
        Bytes out = decodeAll(coded, order, 1u << 20, data.size(), 65536, nullptr);
        EXPECT_EQ(firstDifference(data, out), "") << "order " << order;
    }
}

// ---- damaged streams -----------------------------------------------------------------------

// Decodes a damaged stream: it must end in message 17 or in some output, never anything else.
void decodeDamaged(const Bytes& coded, int order, size_t size, int* errors) {
    try {
        // An exception of another type is not caught here, so it leaves the helper and fails the
        // calling test.
        decodeAll(coded, order, 1u << 20, size, 4096, nullptr);
    } catch (const vxRuntimeException& e) {
        expectDataError(e);
        ++*errors;
    }
}

TEST(PPMdJDecompressorTest, TruncatedStreamsEndInDataError) {
    loadMessages();
    const std::string base = std::string(VX_TEST_DATA) + "/ppmd/text_o6_lic100k";
    const Bytes coded = readFile(base + ".bin");
    const size_t size = readFile(base + ".out").size();
    int errors = 0;
    const size_t cuts[] = {0, 1, 3, 4, 5, 100, coded.size() / 2, coded.size() - 5};
    for (size_t cut : cuts) {
        int before = errors;
        decodeDamaged(Bytes(coded.begin(), coded.begin() + static_cast<long>(cut)), 6, size, &errors);
        // Each cut must raise exactly one data error, from the empty stream to one that lacks only
        // its last 5 bytes.
        EXPECT_EQ(errors, before + 1) << "cut at " << cut;
    }
    // Missing only the last byte, every symbol still decodes: the end-mark drain after the
    // last byte runs out quietly, and the block's CRC is what tells the damage.
    int before = errors;
    decodeDamaged(Bytes(coded.begin(), coded.end() - 1), 6, size, &errors);
    EXPECT_LE(errors, before + 1);
}

TEST(PPMdJDecompressorTest, RandomFlipsNeverCrash) {
    loadMessages();
    struct Source {
        const char* name;
        int order;
    };
    const Source sources[] = {{"text_o16_lic180k", 16}, {"binary_o3_records_60k", 3}, {"text_o2_lic32k", 2}};
    // The fixed seed lets a failing trial be repeated.
    std::mt19937 rng(20261215);
    for (const Source& src : sources) {
        const std::string base = std::string(VX_TEST_DATA) + "/ppmd/" + src.name;
        const Bytes coded = readFile(base + ".bin");
        const size_t size = readFile(base + ".out").size();
        int errors = 0;
        for (int trial = 0; trial < 12; trial++) {
            Bytes damaged = coded;
            int flips = 1 + static_cast<int>(rng() % 4);
            // Two flips may hit the same bit and cancel out. That does no harm, because a normal
            // decode is an accepted outcome as well.
            for (int f = 0; f < flips; f++) damaged[rng() % damaged.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
            decodeDamaged(damaged, src.order, size, &errors);
        }
        // Random bytes behind a valid start as well.
        Bytes noise(coded.begin(), coded.begin() + 64);
        // The first 64 bytes are genuine, so the decoder starts normally and meets the noise with
        // a model already in use. The fixture must be at least that long.
        for (int i = 0; i < 20000; i++) noise.push_back(static_cast<uint8_t>(rng()));
        decodeDamaged(noise, src.order, size, &errors);
        // The number of errors is only reported, not tested, since damage may also decode to wrong
        // bytes without an error.
        SUCCEED() << src.name << ": " << errors << " data errors";
    }
}

}  // namespace
