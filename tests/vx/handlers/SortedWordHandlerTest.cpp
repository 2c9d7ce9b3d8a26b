// Block type 16: front-coded sorted word lists in one stream over all fragments.
#include <gtest/gtest.h>

#include <string>

#include "compression/DataError.h"
#include "vx/handlers/HandlerHarness.h"

using namespace handler_test;

namespace {

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes block(const Bytes& stored) { return vxw::singleStreamBlock(16, vxw::fastStreamCodec(), stored); }

// A sorted list with long shared prefixes, words of more than 127 bytes, blank lines and the
// three separators.
std::string wordList() {
    std::string out;
    const std::string stem(140, 'q');
    const char* roots[] = {"apple", "applesauce", "application", "apply", "banana", "band", "bandana", "can"};
    for (const char* r : roots) {
        for (int i = 0; i < 6; i++) out += std::string(r) + std::to_string(i * 7) + "\n";
        out += "\n";
    }
    for (int i = 0; i < 5; i++) out += stem + char('a' + i) + "tail\r\n";
    out += "\r\n";
    for (int i = 0; i < 12; i++) out += "zeta" + std::to_string(100 + i) + (i % 4 == 3 ? "  " : " ");
    out += "zz";  // no final separator
    return out;
}

}  // namespace

TEST(SortedWordHandler, RestoresSharedPrefixes) {
    struct Case {
        const char* name;
        Bytes stored;
        std::string expected;
    };
    const Case cases[] = {
        {"apple, apply", {0x80, 'a', 'p', 'p', 'l', 'e', '\n', 0x84, 'y', '\n'}, "apple\napply\n"},
        {"two separators keep the previous word", {0x80, 'a', 'b', '\r', '\n', 0x82, 'c', ' '}, "ab\r\nabc "},
        {"whole previous word", {0x80, 'a', 'b', 'c', ' ', 0x83, ' ', 0x82, 'x'}, "abc abc abx"},
    };
    for (const Case& c : cases) {
        const auto out = decodeFragments(block(c.stored), {c.expected.size()});
        expectSameBytes(bytesOf(c.expected), out[0], c.name);
    }
}

TEST(SortedWordHandler, OnlyTheFirst127BytesOfAWordAreKept) {
    const std::string longWord(130, 'w');
    Bytes stored = bytesOf("\x80" + longWord + "\n\xFFx\n");  // then 127 shared bytes
    const auto out = decodeFragments(block(stored), {130 + 1 + 128 + 1});
    expectSameBytes(bytesOf(longWord + "\n" + std::string(127, 'w') + "x\n"), out[0], "127 kept");
    // 128 shared bytes (prefix byte 0x00) always fail.
    stored[stored.size() - 3] = 0x00;
    EXPECT_TRUE(throwsDataError([&] { decodeFragments(block(stored), {260}); }, "vxVX_SortedWordDecompressHandler", 50));
}

TEST(SortedWordHandler, DamagedPrefixesAreDataErrors) {
    // The first word of a fragment shares nothing.
    EXPECT_TRUE(throwsDataError([&] { decodeFragments(block({0x81, 'a', '\n'}), {2}); },
                                "vxVX_SortedWordDecompressHandler", 50));
    // Fresh state in the second fragment: 0x81 there fails too.
    EXPECT_TRUE(throwsDataError([&] { decodeFragments(block({0x80, 'a', 'b', '\n', 0x81, 'c'}), {3, 2}); },
                                "vxVX_SortedWordDecompressHandler", 50));
    // A prefix longer than what is left of the fragment would overrun it.
    EXPECT_TRUE(failsWithDataError([&] { decodeFragments(block({0x80, 'a', 'b', 'c', '\n', 0x83, '\n'}), {6}); }));
}

TEST(SortedWordHandler, RoundTripsWordListsCutInsideWords) {
    const std::string text = wordList();
    const Bytes data = bytesOf(text);
    // Cuts inside a word, inside a long word, between CR and LF, and on a separator.
    const size_t longAt = text.find(std::string(140, 'q'));
    const std::vector<size_t> cuts = {0, text.find("application") + 4, longAt + 60, text.find("\r\n") + 1,
                                      text.find("zeta105") - 1, data.size()};
    std::vector<vxw::Span> parts;
    std::vector<uint64_t> lengths;
    for (size_t i = 0; i + 1 < cuts.size(); i++) {
        parts.push_back({data.data() + cuts[i], cuts[i + 1] - cuts[i]});
        lengths.push_back(cuts[i + 1] - cuts[i]);
    }
    for (int codecId : {11, 15}) {
        const auto out = decodeFragments(vxw::sortedWordBlock(vxw::fastStreamCodec(codecId), parts), lengths);
        Bytes joined;
        for (const Bytes& b : out) joined.insert(joined.end(), b.begin(), b.end());
        expectSameBytes(data, joined, "word list");
    }
}
