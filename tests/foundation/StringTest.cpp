/*
 * Pins down the exact behaviour of the string class: index clamping, path splitting, conversion
 * between encodings and formatting, followed by the allocator and the exception text. Most tests
 * build a string, call one operation and compare the UTF-16 result, often from a table of cases.
 * Edge inputs such as null, empty, negative and out-of-range values have defined results here, so
 * a change to one of them is a change in behaviour.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "foundation/Allocate.h"
#include "foundation/Exceptions.h"
#include "foundation/vxString.h"

namespace {

std::u16string s16(const vxString& s) { return s.str(); }

TEST(StringTest, NarrowTextIsLatin1OnEverySystem) {
    vxString s("\xC4x");
    ASSERT_EQ(s.length(), 2);
    EXPECT_EQ(s[0], 0x00C4);
    EXPECT_EQ(s[5], 0);   // outside the text: character 0
    EXPECT_EQ(s[-1], 0);
    EXPECT_EQ(vxString("").length(), 0);
    // A null pointer makes an empty string whose data can still be read up to its terminator.
    EXPECT_EQ(vxString(static_cast<const char*>(nullptr)).data()[0], 0);
}

TEST(StringTest, SubstringSwapsAndClamps) {
    struct Case { int start, end; const char16_t* want; };
    // Both ends are inclusive, so 7,7 is one character. A negative end means the end of the text
    // and is resolved before reversed ends are swapped: 3,-1 gives "defgh", while 5,2 reads as
    // 2,5. A negative start becomes 0.
    const Case cases[] = {
        {5, 2, u"cdef"}, {3, -1, u"defgh"}, {0, 100, u"abcdefgh"}, {-5, 1, u"ab"},
        {8, 9, u""}, {7, 7, u"h"}, {2, -3, u"cdefgh"},
    };
    vxString s("abcdefgh");
    for (const auto& c : cases) EXPECT_EQ(s16(s.substring(c.start, c.end)), c.want) << c.start << "," << c.end;
    EXPECT_TRUE(vxString().substring(0, 3).empty());
}

TEST(StringTest, EraseFindCompare) {
    vxString s("abcdefgh");
    // The end is inclusive here too: 2 to 4 removes "cde".
    s.erase(2, 4);
    EXPECT_EQ(s16(s), u"abfgh");
    // The start is clamped to 0, so only the first character goes.
    s.erase(-3, 0);
    EXPECT_EQ(s16(s), u"bfgh");
    s.erase(2, -1);
    EXPECT_EQ(s16(s), u"bf");
    // A range wholly past the end removes nothing.
    s.erase(5, 9);
    EXPECT_EQ(s16(s), u"bf");

    vxString t("a\\b\\c");
    EXPECT_EQ(t.find(u'\\'), 1);
    // The search starts at index 2 and so passes over the match at 1, yet the result still counts
    // from the start of the text.
    EXPECT_EQ(t.find(u'\\', 2), 3);
    EXPECT_EQ(t.findLast(u'\\'), 3);
    EXPECT_EQ(vxString().find(u'a'), -1);

    EXPECT_EQ(vxString().compare(vxString()), 0);
    EXPECT_EQ(vxString().compare(vxString("a")), -1);
    EXPECT_EQ(vxString("a").compare(vxString()), 1);
    EXPECT_EQ(vxString("ab").compare(vxString("abc")), -1);
    EXPECT_EQ(vxString(u"\u00e9").compare(vxString("z")), 1);  // units compare unsigned
    EXPECT_EQ(vxString("?temp?").compareNoCase(vxString("?TEMP?")), 0);
    // Only the sign is checked, unlike the exact -1, 0 and 1 expected from compare.
    EXPECT_LT(vxString("abc").compareNoCase(vxString("ABD")), 0);
}

TEST(StringTest, PathHelpers) {
    vxString p("C:\\dir\\file.exe");
    EXPECT_EQ(s16(p.folderPart(true)), u"C:\\dir\\");
    EXPECT_EQ(s16(p.folderPart(false)), u"C:\\dir");
    EXPECT_EQ(s16(p.fileNamePart()), u"file.exe");
    // Without a backslash the drive colon ends the folder part, and it is kept.
    EXPECT_EQ(s16(vxString("C:file").folderPart(true)), u"C:");
    EXPECT_EQ(s16(vxString("C:file").fileNamePart()), u"file");
    // The root backslash stays even when no trailing one is asked for; without it the folder would
    // be empty.
    EXPECT_EQ(s16(vxString("\\x").folderPart(false)), u"\\");
    EXPECT_EQ(s16(vxString("name").folderPart(true)), u"");
    EXPECT_EQ(s16(vxString("name").fileNamePart()), u"name");
    EXPECT_EQ(s16(vxString("\\\\server\\share\\x").rootPart()), u"\\\\server");
    EXPECT_EQ(s16(vxString("D:\\x").rootPart()), u"D:");
    EXPECT_EQ(s16(vxString("dir\\x").rootPart()), u"");
    EXPECT_TRUE(vxString("\\\\server\\x").isAbsolute());
    // A drive prefix is enough to count as absolute, even with no backslash after it, whereas a
    // lone leading backslash is not.
    EXPECT_TRUE(vxString("C:x").isAbsolute());
    EXPECT_FALSE(vxString("\\x").isAbsolute());

    vxString folder("C:\\a");
    folder.ensureTrailingBackslash();
    // The second call must change nothing.
    folder.ensureTrailingBackslash();
    EXPECT_EQ(s16(folder), u"C:\\a\\");
    vxString none;
    // An empty path stays empty, since a lone backslash would turn it into a root.
    none.ensureTrailingBackslash();
    EXPECT_TRUE(none.empty());
}

TEST(StringTest, Utf8DecodingRules) {
    struct Case { std::vector<uint8_t> bytes; std::u16string want; };
    // In the first case E2 82 AC supplies the bits 2, 02 and 2C, which join to 0x20AC. The last
    // case lacks its third byte, so the same sum stops at 0x2080.
    const Case cases[] = {
        {{0xE2, 0x82, 0xAC}, u"\u20AC"},
        {{0xF0}, u"?"},
        {{0xF0, 0x9F, 0x98, 0x80}, u"????"},  // 4-byte forms: one '?' and lone continuations
        {{0x41, 0x80, 0x42}, u"A?B"},
        {{0xC3, 0xA4}, u"\u00E4"},
        {{0x61, 0xE2, 0x82}, u"a\u2080"},  // cut off by the count: missing bytes read as 0
    };
    for (const auto& c : cases) {
        vxString s = vxString::fromUtf8(c.bytes.data(), static_cast<int>(c.bytes.size()));
        EXPECT_EQ(s16(s), c.want);
    }
    const uint8_t zeroEnded[] = {'h', 'i', 0, 'x'};
    // A count of 0 means the text runs to its zero byte, so the 'x' after it is not read.
    EXPECT_EQ(s16(vxString::fromUtf8(zeroEnded, 0)), u"hi");
}

TEST(StringTest, CodePageConversions) {
    EXPECT_EQ(codePageOf(13), 1251u);
    EXPECT_EQ(codePageOf(11), 20866u);
    EXPECT_EQ(codePageOf(0), 1250u);
    // The two lookups are not inverses: 4 gives 1250 here, although 855 maps to 4 below.
    EXPECT_EQ(codePageOf(4), 1250u);
    EXPECT_EQ(codePageOf(12), 1250u);
    EXPECT_EQ(internalNumberOf(855), 4);
    EXPECT_EQ(internalNumberOf(437), 0);

    // "Привет" in three Cyrillic code pages.
    const vxString privet(u"\u041F\u0440\u0438\u0432\u0435\u0442");
    struct Case { int number; const char* bytes; };
    const Case cases[] = {
        {13, "\xCF\xF0\xE8\xE2\xE5\xF2"},  // 1251
        {5, "\x8F\xE0\xA8\xA2\xA5\xE2"},   // 866
        {11, "\xF0\xD2\xC9\xD7\xC5\xD4"},  // KOI8-R
    };
    for (const auto& c : cases) {
        // The caller owns the returned buffer and releases it with std::free, not delete.
        char* narrow = privet.toNarrow(c.number);
        EXPECT_STREQ(narrow, c.bytes) << c.number;
        std::free(narrow);
        EXPECT_EQ(s16(vxString::fromCodePage(c.bytes, 6, c.number)), s16(privet)) << c.number;
    }
    // Even an empty string yields a buffer that is terminated and has to be freed.
    char* empty = vxString().toNarrow(13);
    EXPECT_EQ(empty[0], 0);
    std::free(empty);
}

TEST(StringTest, FormatWide) {
    vxString s;
    // %s takes UTF-16 text and %S narrow text. The width of %05d includes the sign, so -12 becomes
    // "-0012". The last argument is cast because %I64d reads 64 bits.
    s.format(u"%s|%S|%d|%5d|%-3d|%05d|%x|%c|%%|%u|%I64d", u"w\u00e9", "n", -42, 7, 1, -12, 255, u'Z', 4000000000u,
             static_cast<long long>(1) << 40);
    EXPECT_EQ(s16(s), u"w\u00e9|n|-42|    7|1  |-0012|ff|Z|%|4000000000|1099511627776");
}

TEST(StringTest, AllocateRoundsAndZeroFills) {
    auto* p = static_cast<uint8_t*>(allocate(13, true));
    // 13 bytes are rounded up to 16, which is why the check may read past the size asked for, and
    // the padding must be zero as well.
    for (int i = 0; i < 16; i++) EXPECT_EQ(p[i], 0);
    std::free(p);
    // The language leaves these bytes indeterminate, so the check depends on a global operator new
    // that clears memory.
    auto* q = new uint8_t[100];
    for (int i = 0; i < 100; i++) EXPECT_EQ(q[i], 0);
    delete[] q;
}

TEST(StringTest, RuntimeExceptionPrefixAndLimit) {
    vxRuntimeException e("cipher/twofish", 1163, true, "Twofish h(): Illegal argument");
    EXPECT_EQ(std::u16string(e.text()), u"(cipher/twofish:1163) Twofish h(): Illegal argument");
    EXPECT_EQ(e.line, 1163);
    EXPECT_EQ(e.internal, 1);

    std::string longText(3000, 'x');
    vxRuntimeException cut("f", 1, false, longText.c_str());
    // The limit covers the whole text, so the "(f:1) " prefix uses up part of the 1023 units.
    EXPECT_EQ(std::char_traits<char16_t>::length(cut.text()), 1023u);
    vxRuntimeException plain(false, vxString(std::u16string(2000, u'y')));
    EXPECT_EQ(std::char_traits<char16_t>::length(plain.text()), 1023u);
    // Without a source position there is no prefix, and the file pointer stays null.
    EXPECT_EQ(plain.sourceFile, nullptr);
}

}  // namespace
