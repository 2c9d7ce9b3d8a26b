// Text encodings and the dictionary lookup: the tables' edge cases, their agreement with the
// platform's code page conversion, and the lookup that always fails.
#include "vx/handlers/text/TextEncoding.h"

#include <gtest/gtest.h>

#include "foundation/vxString.h"
#include "vx/handlers/TextDictionary.h"

namespace {

// The code pages that hold Cyrillic letters, ISO/IEC 8859-5 included, although its table to the
// internal layout is the identity.
const int kCodePageIds[] = {kTextCp866, kTextIso8859_5, kTextKoi8R, kTextCp1251};

// Gives 0 when the conversion does not yield exactly one UTF-16 unit; 0 lies outside the Cyrillic
// range, so the caller passes over such a byte.
char16_t unicodeOf(uint8_t b, int codePageId) {
    const char c = static_cast<char>(b);
    const vxString s = vxString::fromCodePage(&c, 1, codePageId);
    return s.length() == 1 ? s.data()[0] : 0;
}

// The range stops at U+045F because ISO/IEC 8859-5 has no letters beyond it: U+0490, which is byte
// 0xA5 in code page 1251, has no counterpart to compare with.
bool isCyrillicLetter(char16_t u) { return u >= 0x0400 && u <= 0x045F; }

TEST(TextEncoding, LettersAndPartnersOfTheLatinEncodings) {
    const vxVX_TextEncoding ascii(kTextAscii), latin(kTextLatin1);
    EXPECT_EQ(ascii.letterClass['A'], vxVX_TextEncoding::kUpper);
    EXPECT_EQ(ascii.casePartner['A'], 'a');
    EXPECT_EQ(ascii.letterClass['z'], vxVX_TextEncoding::kLower);
    EXPECT_EQ(ascii.casePartner['z'], 'Z');
    // A byte that is no letter is its own partner, so swapping its case leaves it unchanged.
    EXPECT_EQ(ascii.letterClass[0xC0], vxVX_TextEncoding::kNotLetter);
    EXPECT_EQ(ascii.casePartner[0xC0], 0xC0);
    EXPECT_EQ(latin.letterClass[0xC0], vxVX_TextEncoding::kUpper);
    EXPECT_EQ(latin.casePartner[0xC0], 0xE0);
    EXPECT_EQ(latin.letterClass[0xFE], vxVX_TextEncoding::kLower);
    // The multiplication and division signs lie 0x20 apart inside the letter ranges, like a real
    // pair; the capitals of 0xDF and 0xFF are not in Latin-1.
    for (int notLetter : {0xD7, 0xF7, 0xDF, 0xFF}) {
        EXPECT_EQ(latin.letterClass[notLetter], vxVX_TextEncoding::kNotLetter) << notLetter;
        EXPECT_EQ(latin.casePartner[notLetter], notLetter);
    }
    for (int i = 0; i < 256; i++) {
        EXPECT_EQ(ascii.toInternal[i], i);
        EXPECT_EQ(latin.toExternal[i], i);
    }
}

TEST(TextEncoding, Cp1251CapitalA) {
    const vxVX_TextEncoding e(kTextCp1251);
    // Class and partner are looked up by the internal byte, not the external one: 0xC0 becomes
    // 0xB0, whose small letter is 0xB0 + 0x20 = 0xD0.
    EXPECT_EQ(e.toInternal[0xC0], 0xB0);
    EXPECT_EQ(e.letterClass[0xB0], vxVX_TextEncoding::kUpper);
    EXPECT_EQ(e.casePartner[0xB0], 0xD0);
    EXPECT_EQ(e.toExternal[0xB0], 0xC0);
}

TEST(TextEncoding, Iso8859_5IsTheIdentityWithCyrillicLetters) {
    const vxVX_TextEncoding e(kTextIso8859_5);
    for (int i = 0; i < 256; i++) ASSERT_EQ(e.toInternal[i], i);
    EXPECT_EQ(e.letterClass[0xA1], vxVX_TextEncoding::kUpper);  // Ё
    // This pair is 0x50 apart, while 0xCF and 0xEF below are 0x20 apart, so one fixed distance
    // cannot serve all letters.
    EXPECT_EQ(e.casePartner[0xA1], 0xF1);
    EXPECT_EQ(e.letterClass[0xAD], vxVX_TextEncoding::kNotLetter);  // soft hyphen
    EXPECT_EQ(e.letterClass[0xFD], vxVX_TextEncoding::kNotLetter);  // section sign
    EXPECT_EQ(e.letterClass[0xEF], vxVX_TextEncoding::kLower);
    EXPECT_EQ(e.casePartner[0xEF], 0xCF);
}

TEST(TextEncoding, UnknownIdsLeaveEveryTableZero) {
    for (int id : {1, 7, 12, 14, 127}) {
        const vxVX_TextEncoding e(id);
        for (int i = 0; i < 256; i++) {
            // The OR is zero only if all four entries are.
            ASSERT_EQ(e.letterClass[i] | e.casePartner[i] | e.toInternal[i] | e.toExternal[i], 0) << id << " " << i;
        }
    }
}

// The code page tables are permutations and send every Cyrillic letter of the code page to
// the same letter of ISO/IEC 8859-5 (checked against the platform's own conversion).
TEST(TextEncoding, CodePagesMapCyrillicLettersToTheInternalLayout) {
    for (int id : kCodePageIds) {
        SCOPED_TRACE(id);
        const vxVX_TextEncoding e(id);
        bool seen[256] = {};
        int letters = 0;
        for (int b = 0; b < 256; b++) {
            const uint8_t internal = e.toInternal[b];
            // With 256 bytes and no internal value hit twice, every internal value is hit once, so
            // the inverse check below covers the whole of toExternal.
            EXPECT_FALSE(seen[internal]) << "byte " << b;
            seen[internal] = true;
            EXPECT_EQ(e.toExternal[internal], b);
            const char16_t u = unicodeOf(static_cast<uint8_t>(b), id);
            if (isCyrillicLetter(u)) {
                letters++;
                EXPECT_EQ(unicodeOf(internal, kTextIso8859_5), u) << "byte " << b;
                EXPECT_NE(e.letterClass[internal], vxVX_TextEncoding::kNotLetter) << "byte " << b;
            }
        }
        // 33 letters in two cases; without this count, a conversion that returned nothing would
        // let the letter checks pass unused.
        EXPECT_GE(letters, 66);  // А..я and Ё, ё
    }
}

// Partners are the same letter in the other case, in both directions.
TEST(TextEncoding, PartnersArePairsOfOppositeCase) {
    for (int id : {kTextAscii, kTextLatin1, kTextCp866, kTextIso8859_5, kTextKoi8R, kTextCp1251}) {
        const vxVX_TextEncoding e(id);
        for (int c = 0; c < 256; c++) {
            if (e.letterClass[c] == vxVX_TextEncoding::kNotLetter) continue;
            const uint8_t p = e.casePartner[c];
            // Two equal classes would give an even sum, so 3 shows opposite cases whichever one c
            // has.
            EXPECT_EQ(e.letterClass[p] + e.letterClass[c], 3) << id << " " << c;
            EXPECT_EQ(e.casePartner[p], c) << id << " " << c;
        }
    }
}

TEST(TextDictionary, EveryLookupFailsAndIsTriedAgain) {
    // Language 1 comes round again to show that earlier failed lookups do not change the answer.
    for (int language : {1, 2, 3, 1}) EXPECT_EQ(getDictionary(language), nullptr) << language;
}

}  // namespace
