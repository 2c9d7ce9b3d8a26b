// vxString: the program's text type, UTF-16 units, with the code-page conversions and the
// path helpers the archive and the self-extractor need.
//
// Reading past either end yields the character 0; an empty string has no buffer.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

#include "foundation/RefCounted.h"

class vxString : public RefCounted {
public:
    vxString() = default;
    // Narrow text is always read as ISO-8859-1, whatever the system's code page.
    vxString(const char* narrow);
    vxString(const char16_t* wide);
    vxString(const std::u16string& wide);
    vxString(const vxString& other);
    vxString(vxString&& other) noexcept;
    // Takes over a buffer from `allocate` holding `length` units and a terminator.
    vxString(int length, char16_t* adoptedBuffer, uint8_t flag);
    ~vxString() override;

    vxString& operator=(const vxString& other);
    vxString& operator=(vxString&& other) noexcept;

    // UTF-8 bytes as archive names and option texts store them; count 0 reads up to the
    // first 0 byte. Continuation bytes on their own and lead bytes 0xF0 and above become '?'.
    static vxString fromUtf8(const uint8_t* bytes, int count);
    // Text in a code page given by its internal number (see codePageOf).
    static vxString fromCodePage(const char* bytes, int count, int codePageNumber);

    int length() const { return length_; }
    bool empty() const { return length_ == 0; }
    const char16_t* data() const { return buffer_ ? buffer_ : u""; }
    char16_t at(int index) const {
        return (buffer_ && index >= 0 && index < length_) ? buffer_[index] : u'\0';
    }
    char16_t operator[](int index) const { return at(index); }
    uint8_t flag() const { return flag_; }
    std::u16string str() const { return std::u16string(data(), static_cast<size_t>(length_)); }

    void assign(const vxString& other);
    void append(const vxString& other);
    vxString concat(const vxString& other) const;
    vxString concatNarrow(const char* text) const;

    int find(char16_t ch, int start = 0) const;
    int findLast(char16_t ch) const;
    int compare(const vxString& other) const;
    int compareNoCase(const vxString& other) const;
    bool operator==(const vxString& other) const { return compare(other) == 0; }
    bool operator!=(const vxString& other) const { return compare(other) != 0; }

    vxString substring(int start, int end) const;
    void erase(int start, int end);

    // Wide printf: %s takes a wide (char16_t) text, %S a narrow one, %d/%u/%x/%c numbers and
    // characters, with the usual flags, width, precision and l/ll/I64 size prefixes.
    void format(const char16_t* formatText, ...);

    // A new 0-terminated narrow copy from `allocate` in the code page of the internal number
    // (0: the system code page). The caller frees it.
    char* toNarrow(int codePageNumber) const;
    std::string toUtf8() const;

    void ensureTrailingBackslash();
    vxString fileNamePart() const;
    vxString folderPart(bool withSeparator) const;
    vxString rootPart() const;
    bool isAbsolute() const;

private:
    int32_t length_ = 0;
    char16_t* buffer_ = nullptr;
    uint8_t flag_ = 0;
};

// Code pages by internal number and back.
unsigned codePageOf(int internalNumber);
int internalNumberOf(unsigned codePage);

// Formats with the rules of vxString::format into a string (shared with the message writer).
std::u16string formatWide(const char16_t* formatText, va_list args);
