// UTF-8 <-> UTF-16 for the file system and the terminal, the same on every target.
#include "platform/Platform.h"

namespace platform {

// A surrogate without its partner is not replaced: it is written as a three-byte sequence, which
// fromUtf8 turns back into the same unit.
std::string toUtf8(const u16string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); i++) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written below as F0 9F
            // 98 80. The extra i++ skips the low half.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            i++;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// Malformed input costs one '?' for the byte at hand, and decoding resumes at the very next byte,
// so valid text after the damage is still found.
u16string fromUtf8(const std::string& text) {
    u16string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        uint32_t c;
        size_t n;
        if (b < 0x80) { c = b; n = 1; }
        else if (b >= 0xC0 && b < 0xE0) { c = b & 0x1F; n = 2; }
        else if (b >= 0xE0 && b < 0xF0) { c = b & 0x0F; n = 3; }
        else if (b >= 0xF0 && b < 0xF8) { c = b & 0x07; n = 4; }
        else { out.push_back(u'?'); i++; continue; }
        // This test comes before the trailing bytes are read and keeps the loop below inside the
        // text. E2 82 at the end gives two '?': the first byte fails here, the second as a stray
        // trailing byte.
        if (i + n > text.size()) { out.push_back(u'?'); i++; continue; }
        bool ok = true;
        for (size_t k = 1; k < n; k++) {
            unsigned char t = static_cast<unsigned char>(text[i + k]);
            if ((t & 0xC0) != 0x80) { ok = false; break; }
            c = (c << 6) | (t & 0x3F);
        }
        if (!ok) { out.push_back(u'?'); i++; continue; }
        i += n;
        if (c >= 0x10000) {
            // What is left after the subtraction splits into two 10-bit halves, the reverse of the
            // sum in toUtf8.
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

}  // namespace platform
