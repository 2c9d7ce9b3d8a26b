// The text block handler (types 2, 3, 4): the independent blocks, scanToken's escapes and
// capitalisation, line mode, round trips through the forward transform, and the blocks that
// must fail.
#include "vx/handlers/text/TextDecompressHandler.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/Exceptions.h"
#include "foundation/Messages.h"
#include "tests/support/TestSupport.h"
#include "tests/vx/handlers/HandlerHarness.h"
#include "io/vxFile.h"
#include "platform/Platform.h"
#include "tests/vx/VxTestHost.h"
#include "vx/VXArchive.h"
#include "writer/ArithEncoder.h"
#include "writer/container/ArchiveWriter.h"
#include "writer/transforms/text/TextTransform.h"

namespace {

using handler_test::Bytes;
using handler_test::decodeFragments;
using handler_test::expectSameBytes;

// A block of the independent set as a whole block (u16 type first).
Bytes sharedBlock(const std::string& name, int type) {
    Bytes block = {static_cast<uint8_t>(type), static_cast<uint8_t>(type >> 8)};
    const Bytes payload = testing_support::readWholeFile(testing_support::dataPath("text/" + name + "/block.bin"));
    block.insert(block.end(), payload.begin(), payload.end());
    return block;
}

struct SharedCase {
    const char* name;
    int type;
    std::vector<uint64_t> lengths;
    std::vector<uint32_t> crcs;
    const char* error;  // the whole message text, or null
};

const SharedCase kSharedBlocks[] = {
    {"english_prose", 2, {1008}, {0xca8d1aae}, nullptr},
    {"space_before_punct", 2, {410}, {0x4781d3a9}, nullptr},
    {"reflowed_lines", 2, {1345}, {0xc17ce3d1}, nullptr},
    {"cyrillic_cp1251", 4, {747}, {0xc9d5f718}, nullptr},
    {"mixed_latin_first", 3, {700, 600, 467, 398, 400, 47, 309},
     {0x586434ae, 0x3950302d, 0x11de880f, 0x1062964a, 0xda01da8e, 0xaed59ba7, 0x7ae07f5f}, nullptr},
    {"dictionary_flag", 2, {12, 0}, {}, "(vxVX_TextDecompressHandler:182) Cannot find the dictionary file for the text encoding language."},
    {"dictionary_ranges_unterminated", 3, {12, 0}, {},
     "(vxVX_TextDecompressHandler:176) Error in data stream, unable to complete decoding"},
};

TEST(TextHandler, IndependentBlocksDecodeAsTheirMetaSays) {
    loadMessages();
    for (const SharedCase& c : kSharedBlocks) {
        SCOPED_TRACE(c.name);
        const Bytes block = sharedBlock(c.name, c.type);
        if (c.error) {
            try {
                decodeFragments(block, c.lengths);
                ADD_FAILURE() << "no error";
            } catch (const vxRuntimeException& e) {
                EXPECT_EQ(e.utf8(), c.error);
            }
            continue;
        }
        std::vector<Bytes> out;
        ASSERT_NO_THROW(out = decodeFragments(block, c.lengths));
        for (size_t i = 0; i < c.lengths.size(); i++) {
            const Bytes expected = testing_support::readWholeFile(
                testing_support::dataPath("text/" + std::string(c.name) + "/out_" + std::to_string(i) + ".bin"));
            expectSameBytes(expected, out[i], "fragment " + std::to_string(i));
            EXPECT_EQ(crc32Bzip2(out[i].data(), out[i].size()), c.crcs[i]) << "fragment " << i;
        }
    }
}

// ---- round trips through the forward transform ---------------------------------------------

const vxw::StreamCodec& codec() {
    static const vxw::StreamCodec c = vxw::fastStreamCodec(12, 1u << 20, 8);
    return c;
}

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Builds the block, decodes every fragment and compares; returns the transform's report.
std::vector<vxw::TextFragmentReport> expectRoundTrip(const std::vector<vxw::TextFragment>& fragments,
                                                     const vxw::TextBlockOptions& options, int type = 2) {
    std::vector<vxw::TextFragmentReport> report;
    const Bytes block = vxw::textBlock(codec(), type, fragments, options, &report);
    std::vector<uint64_t> lengths;
    for (const vxw::TextFragment& f : fragments) lengths.push_back(f.text.size());
    std::vector<Bytes> out;
    try {
        out = decodeFragments(block, lengths);
    } catch (const vxRuntimeException& e) {
        ADD_FAILURE() << e.utf8();
        return report;
    }
    for (size_t i = 0; i < fragments.size(); i++)
        expectSameBytes(fragments[i].text, out[i], "fragment " + std::to_string(i));
    return report;
}

const char kProse[] =
    "It was the best of times. it was the worst of times; I said so, and i.e. nobody listened!\n"
    "\"Why?\" asked McAllister. O'Brien shrugged: 'tis NASA's problem, not the FBI's... "
    "The iPhone, the eBay and the MacBook Pro were all there.  Two spaces after a stop.\n"
    "Numbers 1, 2.5 and 3 stand alone; so do tabs\tand (brackets) [like] {these}. A. B. C.\n"
    "x I i I. i. WORD Word word wORD \x11\x12\x13\x14 control bytes\x7f and \xe9t\xe9 bytes.\n"
    "Don't stop -- it's fine.";

TEST(TextHandler, EnglishProseRoundTrips) {
    for (bool spaceFlag : {false, true}) {
        SCOPED_TRACE(spaceFlag);
        vxw::TextBlockOptions options;
        options.spaceBeforePunctuation = spaceFlag;
        expectRoundTrip({{bytesOf(kProse), kTextAscii, false}}, options);
    }
}

// Words at and beyond the longest word the reader holds, escapes at word ends, and texts
// that end inside a word, on a space or on punctuation, each as its own fragment.
TEST(TextHandler, EdgesOfWordsAndFragmentsRoundTrip) {
    const std::string w250(250, 'q'), w251(251, 'r'), w600 = "A" + std::string(599, 'b');
    const std::vector<std::string> texts = {
        "", "a", "I", "i", " ", ".", "Hello", "ends with a space ", "ends with a stop.", "ends , with ;",
        w250 + " after", w251, w600 + ".", "x" + w250 + "'s", "a.b.c", "'quoted' 'x", "\x12\x13", "abc\x14" "def",
        "a  ,b ,, c ; ;", std::string("\0zero\0", 6), "Mr. Smith. mr. smith. I. i.",
    };
    for (bool spaceFlag : {false, true}) {
        SCOPED_TRACE(spaceFlag);
        vxw::TextBlockOptions options;
        options.spaceBeforePunctuation = spaceFlag;
        std::vector<vxw::TextFragment> fragments;
        for (const std::string& t : texts) fragments.push_back({bytesOf(t), kTextAscii, false});
        expectRoundTrip(fragments, options);
    }
}

// Paragraphs wrapped at `width` columns, indented after long lines, with mixed line ends,
// blank and space-only lines, a line longer than the reader's look-ahead and one just over the
// width that ends hard.
std::string reflowedText(int width, const std::vector<const char*>& lineEnds, uint32_t seed) {
    static const char* const kWords[] = {"the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog", "and",
                                         "then", "it", "Rests", "a", "while,", "before", "running", "on.",
                                         "Nobody", "knows", "why;", "perhaps", "it", "is", "hungry!"};
    uint32_t r = seed;
    auto next = [&]() {
        r = r * 1103515245u + 12345u;
        return (r >> 16) & 0x7FFF;
    };
    std::string text;
    size_t lineEnd = 0;
    auto endLine = [&]() { text += lineEnds[lineEnd++ % lineEnds.size()]; };
    for (int paragraph = 0; paragraph < 12; paragraph++) {
        std::string line = paragraph % 3 == 1 ? "    " : "";
        const int words = 20 + static_cast<int>(next() % 60);
        for (int i = 0; i < words; i++) {
            const std::string w = kWords[next() % (sizeof kWords / sizeof kWords[0])];
            if (!line.empty() && line.back() != ' ' && static_cast<int>(line.size() + 1 + w.size()) > width) {
                text += line;
                endLine();
                line.clear();
            }
            if (!line.empty() && line.back() != ' ') line += ' ';
            line += w;
        }
        text += line;
        endLine();
        if (paragraph == 4) {
            text += std::string(300, '-');
            endLine();
        }
        if (paragraph == 6) {
            text += std::string(width + 5, '=');
            endLine();
        }
        if (paragraph % 2 == 0) endLine();  // a blank line
        if (paragraph == 8) {
            text += "   ";
            endLine();
        }
    }
    text += "The end, without a line end.";
    return text;
}

TEST(TextHandler, ReflowedParagraphsRoundTripInLineMode) {
    struct Case {
        int width;
        std::vector<const char*> lineEnds;
        bool spaceFlag;
    };
    const Case cases[] = {
        {72, {"\n"}, false},
        {76, {"\r\n", "\n", "\r", "\n\r"}, true},
        {60, {"\r\n"}, false},
        {100, {"\n"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        vxw::TextBlockOptions options;
        options.spaceBeforePunctuation = c.spaceFlag;
        const std::string text = reflowedText(c.width, c.lineEnds, static_cast<uint32_t>(c.width));
        const auto report = expectRoundTrip({{bytesOf(text), kTextAscii, true}}, options);
        ASSERT_EQ(report.size(), 1u);
        EXPECT_TRUE(report[0].lineModel);
        EXPECT_GT(report[0].softBreaks, 10);
        EXPECT_GT(report[0].indents, 0);
        EXPECT_GT(report[0].longLines, 0);
    }
}

// Texts whose lines the transform cannot join still round trip (in plain mode where need be).
TEST(TextHandler, LineModeOfAwkwardTextsRoundTrips) {
    const std::vector<std::string> texts = {
        "", "\n", "\r\n\r\n", "short\n", std::string(400, 'x') + "\n", std::string(300, 'y'),
        std::string(70, 'z') + " " + std::string(70, 'z') + "\n" + std::string(70, 'z'),
        "       indented after nothing\n" + std::string(80, 'a') + "\n" + std::string(300, ' ') + "x\n",
        std::string(90, 'w') + "\n" + "  " + std::string(20, 'v') + "  \n",
    };
    std::vector<vxw::TextFragment> fragments;
    for (const std::string& t : texts) fragments.push_back({bytesOf(t), kTextAscii, true});
    expectRoundTrip(fragments, vxw::TextBlockOptions());
}

std::string russianProse() {
    return u8"\u0412 \u043d\u0430\u0447\u0430\u043b\u0435 \u0431\u044b\u043b\u043e "
           u8"\u0421\u043b\u043e\u0432\u043e. \u0438 \u0421\u041b\u041e\u0412\u041e "
           u8"\u0431\u044b\u043b\u043e \u0443 \u0411\u043e\u0433\u0430, \u0430 \u0401\u0436 "
           u8"\u0438 \u0451\u043b\u043a\u0430 - \"\u043d\u0435\u0442\"! "
           u8"\u041c\u043e\u0441\u043a\u0432\u0430 \u0438 \u0421\u0430\u043d\u043a\u0442-"
           u8"\u041f\u0435\u0442\u0435\u0440\u0431\u0443\u0440\u0433 (\u0421\u041f\u0431) "
           u8"\u0420\u0424, \u0422\u0412 \u0438 \u041c\u0430\u043a\u0414\u043e\u043d\u0430\u043b\u044c\u0434\u0441. "
           u8"\u044d\u0442\u043e \u0432\u0441\u0451; English words Too.\n";
}

Bytes inCodePage(const std::string& utf8, int codePageId) {
    const vxString s = vxString::fromUtf8(reinterpret_cast<const uint8_t*>(utf8.data()), static_cast<int>(utf8.size()));
    char* narrow = s.toNarrow(codePageId);
    Bytes out(narrow, narrow + std::strlen(narrow));
    std::free(narrow);
    return out;
}

TEST(TextHandler, CyrillicCodePagesRoundTrip) {
    std::string paragraphs;
    for (int i = 0; i < 6; i++) paragraphs += russianProse();
    for (int id : {kTextCp1251, kTextKoi8R, kTextCp866, kTextIso8859_5}) {
        SCOPED_TRACE(id);
        const Bytes text = inCodePage(paragraphs, id);
        // The text really is in the code page: it converts back to the same characters.
        const vxString back = vxString::fromCodePage(reinterpret_cast<const char*>(text.data()),
                                                     static_cast<int>(text.size()), id);
        ASSERT_TRUE(back.toUtf8() == paragraphs);
        for (int type : {2, 3, 4}) {
            vxw::TextBlockOptions options;
            options.spaceBeforePunctuation = type == 3;
            expectRoundTrip({{text, id, false}, {text, id, true}, {bytesOf(kProse), kTextAscii, false}}, options, type);
        }
    }
}

// Fragments of several encodings and modes share one token stream; the class table comes
// from the first fragment's encoding.
TEST(TextHandler, MixedFragmentsShareOneTokenStream) {
    const Bytes russian = inCodePage(russianProse(), kTextCp1251);
    const Bytes latin1 = {'C', 'a', 'f', 0xE9, ' ', 0xC9, 'T', 0xC9, ' ', 0xE0, ' ', 0xC0, 'b', 'c', '.', ' ', 0xD7, 0xF7};
    const std::string reflowed = reflowedText(70, {"\n"}, 7);
    for (int first : {kTextAscii, kTextCp1251, kTextLatin1}) {
        SCOPED_TRACE(first);
        std::vector<vxw::TextFragment> fragments = {
            {first == kTextCp1251 ? russian : first == kTextLatin1 ? latin1 : bytesOf(kProse), first, false},
            {russian, kTextCp1251, true},
            {latin1, kTextLatin1, false},
            {bytesOf(reflowed), kTextAscii, true},
            {inCodePage(russianProse(), kTextKoi8R), kTextKoi8R, false},
        };
        vxw::TextBlockOptions options;
        options.spaceBeforePunctuation = true;
        const auto report = expectRoundTrip(fragments, options, 3);
        EXPECT_TRUE(report[3].lineModel);
    }
}

// ---- hand-made token streams ----------------------------------------------------------------

void putU32(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A type-2 block whose token stream is given as it is; `count` plain fragments of `encoding`.
Bytes tokenBlock(int flags, const std::string& tokens, uint32_t count = 1, int encoding = kTextAscii) {
    Bytes b = {2, 0};
    b.insert(b.end(), codec().header.begin(), codec().header.end());
    b.push_back(static_cast<uint8_t>(flags));
    putU32(b, count);
    for (uint32_t i = 0; i < count; i++) b.push_back(static_cast<uint8_t>(encoding));
    const Bytes coded = codec().encode(reinterpret_cast<const uint8_t*>(tokens.data()), tokens.size(), {});
    b.insert(b.end(), coded.begin(), coded.end());
    return b;
}

std::string asText(const Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(TextHandler, ScanTokenCaseEscapesAndSpaces) {
    struct Case {
        int flags;
        std::string tokens;  // one fragment, then its extra character
        std::string text;
    };
    const std::string w250(250, 'a');
    const Case cases[] = {
        {0, ". \x12hello\n", ". hello"},
        {0, ", \x12hello\n", ", Hello"},
        {0, ". hello\n", ". Hello"},
        {0, "? hello\n", "? hello"},
        {0, "\x13" "abc\n", "ABC"},
        {0, "\x13" "ab\x14" "cd\x14" "e\n", "ABcdE"},
        {0, "\x14" "ab\n", "AB"},
        {0, "mc\x14" "a\x14llister. word\n", "mcAllister. Word"},  // an upper-case letter: no capital
        {0, "i \x12i \x13i. i\n", "I i I. I"},
        {0, "\x12" "abc\n", "Abc"},  // at the fragment's start the last character is none
        {0, "\x11\x12\x11\x13\x11 x\n", "\x12\x13 x"},
        {0, "don't 'x\n", "don't 'x"},
        {0, w250 + "zb\n", w250 + "b"},  // the byte after the longest word is dropped
        {0, "word , x\n", "word , x"},
        {kTextSpaceBeforePunctuation, "word , x\n", "word, x"},
        {kTextSpaceBeforePunctuation, "a  . b ;c :d ! e ? f\n", "a . B;c:d! e? f"},
        {kTextSpaceBeforePunctuation, "x \x11.\n", "x ."},  // the look-ahead sees the escape, not the stop
        {kTextSpaceBeforePunctuation, "end. \n", "end. "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tokens);
        const std::vector<Bytes> out = decodeFragments(tokenBlock(c.flags, c.tokens), {c.text.size()});
        EXPECT_EQ(asText(out[0]), c.text);
    }
}

// A plain fragment takes one character more than it writes; the next fragment starts after it.
TEST(TextHandler, PlainFragmentsEachTakeOneExtraCharacter) {
    const std::vector<Bytes> out = decodeFragments(tokenBlock(0, "ab1cd2e3", 3), {2, 2, 1});
    EXPECT_EQ(asText(out[0]), "ab");
    EXPECT_EQ(asText(out[1]), "cd");
    EXPECT_EQ(asText(out[2]), "e");
}

TEST(TextHandler, BadTokenStreamsAndHeadersAreDataErrors) {
    loadMessages();
    // A case escape with no letter behind it.
    EXPECT_TRUE(handler_test::failsWithDataError([] { decodeFragments(tokenBlock(0, "\x12 1\n"), {3}); }));
    // A fragment the header does not list.
    EXPECT_TRUE(handler_test::failsWithDataError([] { decodeFragments(tokenBlock(0, "ab\ncd\n", 1), {2, 2}); }));
    // Symbol ranges that add more than 256 bytes.
    Bytes ranges = tokenBlock(kTextDictionary, "ab\n");
    const size_t at = 2 + codec().header.size() + 1 + 4 + 1;
    ranges.insert(ranges.begin() + static_cast<std::ptrdiff_t>(at), {1, 200, 1, 200, 0});
    EXPECT_TRUE(handler_test::failsWithDataError([&] { decodeFragments(ranges, {2}); }));
}

// A line-mode fragment "ab" + line feed: the line end comes from the line-end stream.
Bytes lineEndBlock(char code) {
    Bytes data;
    RangeEncoder encoder(data);
    encoder.flush();  // no decisions
    Bytes b = {2, 0};
    b.insert(b.end(), codec().header.begin(), codec().header.end());
    b.push_back(kTextLineModel);
    putU32(b, 1);
    b.push_back(0x80 | kTextAscii);
    putU32(b, static_cast<uint32_t>(data.size()));
    putU32(b, 1);  // line ends
    putU32(b, 0);  // indentation counts
    putU32(b, 3);  // characters
    b.insert(b.end(), data.begin(), data.end());
    putU32(b, 1);
    putU32(b, 0);
    const std::string tokens = "ab\n\n";
    for (const std::string& stream : {std::string(1, code), std::string(), tokens}) {
        const Bytes coded = codec().encode(reinterpret_cast<const uint8_t*>(stream.data()), stream.size(), {});
        b.insert(b.end(), coded.begin(), coded.end());
    }
    return b;
}

TEST(TextHandler, LineEndCodes) {
    const std::pair<char, std::string> cases[] = {
        {'0', "ab\n"}, {'1', "ab\r"}, {'2', "ab\n\r"}, {'3', "ab\r\n"}, {'7', "ab"}, {0, "ab"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.first));
        const std::vector<Bytes> out = decodeFragments(lineEndBlock(c.first), {c.second.size()});
        EXPECT_EQ(asText(out[0]), c.second);
    }
}

// A line-end byte other than "0" to "3" ends a line-mode fragment early: the characters its
// line buffer took are gone, and the next fragment goes on after them (and the one extra
// character), however far ahead the text was decoded.
TEST(TextHandler, LineModeEndedEarlyLeavesTheRestToTheNextFragment) {
    std::string text;
    for (int i = 0; i < 2000; i++) text += std::string(1, static_cast<char>('a' + i % 26)) + "bcd\n";
    const std::string after = "the next fragment reads on here and on";
    for (uint32_t lines : {0u, 1u, 5u, 300u, 1990u}) {
        SCOPED_TRACE(lines);
        Bytes data;
        RangeEncoder encoder(data);
        encoder.flush();  // no decisions: every line ends in a line feed of the text
        std::string lineEnds(lines, '0');
        lineEnds += "x" + std::string(50, '0');
        Bytes b = {2, 0};
        b.insert(b.end(), codec().header.begin(), codec().header.end());
        b.push_back(kTextLineModel);
        putU32(b, 2);
        b.push_back(0x80 | kTextAscii);
        b.push_back(kTextAscii);
        putU32(b, static_cast<uint32_t>(data.size()));
        putU32(b, static_cast<uint32_t>(lineEnds.size()));
        putU32(b, 0);  // indentation counts
        putU32(b, static_cast<uint32_t>(text.size()));
        b.insert(b.end(), data.begin(), data.end());
        putU32(b, static_cast<uint32_t>(lineEnds.size()));
        putU32(b, 0);
        const std::string tokens = text + after + "\n";
        for (const std::string& stream : {lineEnds, std::string(), tokens}) {
            const Bytes coded = codec().encode(reinterpret_cast<const uint8_t*>(stream.data()), stream.size(), {});
            b.insert(b.end(), coded.begin(), coded.end());
        }
        // The buffer holds 256 characters when the last line starts; each line took five. The
        // extra character follows; when it is inside a word, the rest of that word is dropped
        // as the next fragment starts.
        const std::string all = text + after;
        size_t next = std::min<size_t>(text.size(), 256 + 5 * lines);
        if (all[next] >= 'a' && all[next] <= 'z') {
            while (all[next] >= 'a' && all[next] <= 'z') next++;
        } else {
            next++;
        }
        const std::string rest = all.substr(next, 30);
        const std::vector<Bytes> out = decodeFragments(b, {5 * lines, rest.size()});
        EXPECT_EQ(asText(out[0]), text.substr(0, 5 * lines));
        EXPECT_EQ(asText(out[1]), rest);
    }
}

// Every cut of a valid block ends in a clear error or a CRC mismatch, never a crash or hang.
TEST(TextHandler, TruncatedBlocksFailCleanly) {
    loadMessages();
    const std::string text = reflowedText(70, {"\r\n", "\n"}, 3);
    vxw::TextBlockOptions options;
    options.spaceBeforePunctuation = true;
    const Bytes block = vxw::textBlock(codec(), 2,
                                       {{bytesOf(text), kTextAscii, true}, {bytesOf(kProse), kTextAscii, false}}, options);
    const std::vector<uint64_t> lengths = {text.size(), sizeof kProse - 1};
    for (size_t cut = 2; cut < block.size(); cut += (cut < 80 ? 1 : 17)) {
        const Bytes part(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(cut));
        try {
            decodeFragments(part, lengths);
        } catch (const vxRuntimeException&) {
        } catch (const vxCannotHandleBlockException&) {
        }
    }
}

// An archive whose text block asks for a dictionary: that entry fails with message 1068,
// the others extract.
TEST(TextHandler, DictionaryBlockFailsAloneInAnArchive) {
    loadMessages();
    vxw::ArchiveWriter w;
    const Bytes prose = bytesOf(kProse);
    const int a = w.addFile("prose.txt", prose);
    const int d = w.addFile("dictionary.txt", Bytes(12, 'x'));
    const int c = w.addFile("stored.txt", bytesOf("stored after the failing block"));
    vxw::Block text, dictionary, stored;
    text.type = 2;
    const Bytes textBytes = vxw::textBlock(codec(), 2, {{prose, kTextAscii, false}});
    text.rawPayload.assign(textBytes.begin() + 2, textBytes.end());
    text.fragments = {{a, 0, prose.size()}};
    dictionary.type = 2;
    dictionary.rawPayload = testing_support::readWholeFile(testing_support::dataPath("text/dictionary_flag/block.bin"));
    dictionary.fragments = {{d, 0, 12}};
    stored.type = 0;
    stored.fragments = {{c, 0, w.entries[static_cast<size_t>(c)].data.size()}};
    for (auto* b : {&text, &dictionary, &stored}) w.addBlock(*b);

    const vxString dir = testing_support::freshFolder("text_dictionary_archive");
    const vxString path = dir.concatNarrow("t.vx");
    w.writeFiles(path.toUtf8());
    TestHost host;
    vxVX_ArchiveHandler handler(3);
    vxVX_Archive* archive = nullptr;
    try {
        archive = static_cast<vxVX_Archive*>(handler.open(path, &host));
    } catch (const vxRuntimeException& e) {
        FAIL() << e.utf8();
    }
    ASSERT_NE(archive, nullptr);
    const vxString out = testing_support::freshFolder("text_dictionary_out");
    EXPECT_FALSE(archive->extract(0, nullptr, out, kExtractStripRoot, &host, nullptr));
    EXPECT_EQ(archive->lastEntryFailed, (std::vector<uint8_t>{0, 1, 0}));
    EXPECT_EQ(testing_support::readWholeFile(out.concatNarrow("prose.txt")), prose);
    EXPECT_EQ(testing_support::readWholeFile(out.concatNarrow("stored.txt")), w.entries[static_cast<size_t>(c)].data);
    EXPECT_NE(host.logText().find(message(kMsgNoDictionary).toUtf8()), std::string::npos) << host.logText();
    RefCounted::release(archive);
}

}  // namespace
