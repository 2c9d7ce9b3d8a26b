#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/vx/handlers/HandlerHarness.h"
#include "vx/handlers/PDFDecompressHandler.h"
#include "writer/pdf/PdfBlockWriter.h"

using namespace handler_test;
using testing_support::dataPath;
using testing_support::readWholeFile;

namespace {

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The block type followed by the block's payload.
Bytes typed(const Bytes& payload) {
    Bytes b(payload.size() + 2);
    b[0] = 15;
    std::copy(payload.begin(), payload.end(), b.begin() + 2);
    return b;
}

Bytes randomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

struct StreamObject {
    std::string dictionary;  // between "<<" and ">>", with the length written as @
    size_t length;
};

// A PDF-like file: objects whose dictionaries name (or not) the two filters, with random contents.
Bytes pdfLike(const std::vector<StreamObject>& objects, uint32_t seed, const std::string& tail = "") {
    std::string text = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    Bytes out;
    int id = 1;
    for (const StreamObject& o : objects) {
        std::string dict = o.dictionary;
        const size_t at = dict.find('@');
        if (at != std::string::npos) dict.replace(at, 1, std::to_string(o.length));
        text += std::to_string(id++) + " 0 obj\n<< " + dict + " >>\nstream\n";
        out.insert(out.end(), text.begin(), text.end());
        const Bytes content = randomBytes(o.length, seed++);
        out.insert(out.end(), content.begin(), content.end());
        text = "\nendstream\nendobj\n";
    }
    text += "xref\n0 " + std::to_string(id) + "\n0000000000 65535 f \ntrailer\n<< /Size " + std::to_string(id) +
            " >>\nstartxref\n1234\n%%EOF\n" + tail;
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

const std::vector<StreamObject> kMixed = {
    {"/Length @ /Filter /FlateDecode", 1500},
    {"/Type /XObject /Subtype /Image /Length @ /Filter /DCTDecode", 300},
    {"/Length @", 120},  // no filter: the contents stay in the text
    {"/Length @ /Filter /DCTDecode", 100},
    {"/Filter /FlateDecode /Length @ /DecodeParms << /Predictor 12 >>", 2400},
    {"/Length @ /Filter /DCTDecode", 300},
    {"/Length @ /Filter /FlateDecode", 1},
};

TEST(PDFHandler, IndependentBlocksDecode) {
    const char* names[] = {"coded_dct_only_n16", "coded_flate_only_n24", "empty_fragment",
                           "length_past_end",    "no_gaps",              "raw_mixed_c4"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const std::string base = std::string("pdf/") + name;
        const Bytes block = typed(readWholeFile(dataPath(base + "/block.bin")));
        const Bytes expected = readWholeFile(dataPath(base + "/out.bin"));
        const uint32_t crc = crc32Bzip2(expected.data(), expected.size());
        // Written to a file, and checked only (decoded into memory).
        const ExtractRun written =
            extractBlock(block, {{0, 0, expected.size(), kFragmentWrite | kFragmentCheck, crc}}, 1, "pdf");
        EXPECT_FALSE(written.crcFailed);
        expectSameBytes(expected, written.files[0], name);
        EXPECT_EQ(fragmentCrcs(block, {expected.size()}), std::vector<uint32_t>{crc});
    }
}

TEST(PDFHandler, RoundTripsStoredAndCodedContents) {
    const Bytes cut = pdfLike(kMixed, 7, "5 0 obj\n<< /Length 5000 /Filter /FlateDecode >>\nstream\nshort");
    struct Case {
        int textCodecId, textBits, contentsBits;
        uint64_t offset;
    };
    const Case cases[] = {{4, 12, 0, 0}, {3, 8, 16, 0}, {4, 0, 24, 0}, {3, 16, 4, 0}, {4, 12, 12, 4096}};
    for (const Case& c : cases) {
        SCOPED_TRACE("text " + std::to_string(c.textCodecId) + "/" + std::to_string(c.textBits) + ", contents N " +
                     std::to_string(c.contentsBits) + ", offset " + std::to_string(c.offset));
        PdfBlockOptions options;
        options.textCodecId = c.textCodecId;
        options.textBits = c.textBits;
        options.contentsBits = c.contentsBits;
        options.offset = c.offset;
        PdfBlockLayout layout;
        const Bytes block = typed(buildPdfBlock(cut.data(), cut.size(), options, &layout));
        ASSERT_EQ(layout.dct.size(), 3u);
        ASSERT_EQ(layout.flate.size(), 4u);
        // The last stream runs past the end and is cut one byte short of it.
        bool cutShort = false;
        for (const PdfContentsEntry& e : layout.flate) cutShort |= e.position + e.length == c.offset + cut.size() - 1;
        EXPECT_TRUE(cutShort);

        const uint32_t crc = crc32Bzip2(cut.data(), cut.size());
        const ExtractRun run =
            extractBlock(block, {{0, c.offset, cut.size(), kFragmentWrite | kFragmentCheck, crc}}, 1, "pdf-rt");
        EXPECT_FALSE(run.crcFailed);
        ASSERT_EQ(run.files[0].size(), c.offset + cut.size());
        expectSameBytes(cut, Bytes(run.files[0].begin() + static_cast<long>(c.offset), run.files[0].end()), "file");
        EXPECT_EQ(fragmentCrcs(block, {cut.size()}), std::vector<uint32_t>{crc});
    }
}

// What the scanner takes out of a text: "F" (Flate) or "D" (DCT), position and length.
std::string gapsOf(const std::string& text) {
    PdfBlockLayout layout;
    const Bytes bytes = bytesOf(text);
    PdfBlockOptions options;
    options.textBits = 4;
    const Bytes block = buildPdfBlock(bytes.data(), bytes.size(), options, &layout);
    // Whatever was taken out, the block gives the text back.
    EXPECT_EQ(decodeFragments(typed(block), {bytes.size()})[0], bytes);
    std::string out;
    for (const auto& e : layout.dct) out += "D" + std::to_string(e.position) + ":" + std::to_string(e.length) + " ";
    for (const auto& e : layout.flate) out += "F" + std::to_string(e.position) + ":" + std::to_string(e.length) + " ";
    return out;
}

TEST(PDFHandler, TokenScanner) {
    struct Case {
        const char* text;
        const char* gaps;
    };
    const Case cases[] = {
        {"<< /Length 10 /Filter /FlateDecode >>\nstream\n0123456789\nendstream\n", "F45:10 "},
        {"<< /Filter /DCTDecode /Length 10 >>\nstream\r\n0123456789\nendstream\n", "D44:10 "},
        // No filter, or a filter name not ended by a space: the contents stay in the text.
        {"<< /Length 10 >>\nstream\n0123456789\nendstream\n", ""},
        {"<< /Length 10 /Filter /FlateDecode>>\nstream\n0123456789\nendstream\n", ""},
        // A length ended by a line break is not read; "7 0 R" reads as 7.
        {"<< /Filter /FlateDecode /Length\n10 >>\nstream\n0123456789\nendstream\n", ""},
        {"<< /Length 7 0 R /Filter /FlateDecode >>\nstream\n0123456\nendstream\n", "F48:7 "},
        // Fill order: by length, then position.
        {"/Length 5 /DCTDecode stream\nAAAAA\n/Length 3 /DCTDecode stream\nBBB\n/Length 5 /DCTDecode stream\nCCCCC\n",
         "D62:3 D28:5 D94:5 "},
        // The last stream runs past the end: cut one byte short of it.
        {"/Length 99 /FlateDecode stream\n0123456789", "F31:9 "},
        {"/Length -4 /FlateDecode stream\n0123456789", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(gapsOf(c.text), c.gaps) << c.text;
    EXPECT_EQ(PdfTokenScanner::parseLength(reinterpret_cast<const uint8_t*>(" \t+42x"), 6), 42);
    EXPECT_EQ(PdfTokenScanner::parseLength(reinterpret_cast<const uint8_t*>("99999999999 "), 12), 2147483647);
    EXPECT_EQ(PdfTokenScanner::parseLength(reinterpret_cast<const uint8_t*>("- 5"), 3), 0);
}

TEST(PDFHandler, DamagedBlocksFailCleanly) {
    const Bytes file = pdfLike(kMixed, 3);
    PdfBlockOptions stored;
    stored.contentsBits = 0;
    const Bytes raw = typed(buildPdfBlock(file.data(), file.size(), stored));
    const uint32_t crc = crc32Bzip2(file.data(), file.size());
    const std::vector<FileFragment> fragment = {{0, 0, file.size(), kFragmentCheck, crc}};

    // Stored contents cut short, and coded text cut short.
    EXPECT_TRUE(failsWithDataError([&] { extractBlock(Bytes(raw.begin(), raw.end() - 10), fragment, 1, "pdf-cut"); }));
    EXPECT_TRUE(failsWithDataError([&] { extractBlock(Bytes(raw.begin(), raw.begin() + 40), fragment, 1, "pdf-cut"); }));
    // A changed stored byte shows in the CRC.
    Bytes changed = raw;
    changed[changed.size() - 100] ^= 0x40;
    EXPECT_TRUE(extractBlock(changed, fragment, 1, "pdf-crc").crcFailed);

    // Changed coded bytes end in a data error or a CRC failure.
    PdfBlockOptions coded;
    coded.contentsBits = 12;
    const Bytes block = typed(buildPdfBlock(file.data(), file.size(), coded));
    std::mt19937 rng(4);
    int noticed = 0;
    for (int round = 0; round < 12; round++) {
        Bytes bad = block;
        bad[5 + rng() % (bad.size() - 5)] ^= static_cast<uint8_t>(1 + rng() % 255);
        try {
            noticed += extractBlock(bad, fragment, 1, "pdf-bad").crcFailed;
        } catch (const vxRuntimeException& e) {
            EXPECT_TRUE(failsWithDataError([&] { throw e; }));
            noticed++;
        }
    }
    // A change in the last look-ahead bytes of a coded stream may go unnoticed.
    EXPECT_GE(noticed, 10);
}

}  // namespace
