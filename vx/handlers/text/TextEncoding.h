// The character tables of one text encoding: which bytes are letters and in which case, the
// other-case form of each letter, and the mapping between the fragment's own code page and the
// internal 8-bit code in which the text handler works. The internal code keeps ASCII as it is
// and puts Cyrillic letters where ISO/IEC 8859-5 has them.
#pragma once

#include <cstdint>

#include "foundation/RefCounted.h"

// Encoding ids of text fragments.
enum TextEncodingId : int {
    kTextAscii = 0,
    kTextCp866 = 5,
    kTextLatin1 = 6,
    kTextIso8859_5 = 9,
    kTextKoi8R = 11,
    kTextCp1251 = 13,
};

class vxVX_TextEncoding : public RefCounted {
public:
    // Letter classes.
    static constexpr uint8_t kNotLetter = 0;
    static constexpr uint8_t kLower = 1;
    static constexpr uint8_t kUpper = 2;

    // An id without tables leaves every table zero: each output byte then becomes 0.
    explicit vxVX_TextEncoding(int encodingId);

    int encodingId = 0;
    uint8_t letterClass[256] = {};
    uint8_t casePartner[256] = {};
    uint8_t toInternal[256] = {};
    uint8_t toExternal[256] = {};
};
