/*
 * Keeps text as an owned, 0-terminated UTF-16 buffer with an explicit length, and converts,
 * compares, cuts, formats and splits it as a path. Empty text is a null buffer with length 0, so
 * code that reads buffer_ directly tests for that first. New contents go into a fresh buffer from
 * newBuffer and the old one goes to std::free, which ties every buffer, adopted ones included, to
 * allocate. Narrow text in a code page goes through the number tables at the end before the
 * platform layer converts it.
 */
#include "foundation/vxString.h"

#include <cstdlib>
#include <cstring>
#include <cwctype>

#include "foundation/Allocate.h"
#include "platform/Platform.h"

namespace {

// Work buffer limit of the formatter, in units.
constexpr size_t kFormatLimit = 32768;

// Room for length units and a terminator; extra counts bytes, not units. Most callers copy only
// the text and write no terminator, so they depend on allocate handing back zeroed memory.
char16_t* newBuffer(int length, int extra = 0) {
    return static_cast<char16_t*>(allocate(static_cast<size_t>(length) * 2 + 2 + extra, true));
}

int lengthOf(const char16_t* s) {
    int n = 0;
    while (s[n]) n++;
    return n;
}

}  // namespace

vxString::vxString(const char* narrow) {
    if (!narrow || !*narrow) return;
    size_t n = std::strlen(narrow);
    length_ = static_cast<int32_t>(n);
    buffer_ = newBuffer(length_);
    // The cast stops sign extension where char is signed: byte 0xE9 becomes unit 0x00E9, not
    // 0xFFE9.
    for (size_t i = 0; i < n; i++) buffer_[i] = static_cast<unsigned char>(narrow[i]);
    flag_ = 1;
}

vxString::vxString(const char16_t* wide) {
    if (!wide) return;
    int n = lengthOf(wide);
    // A length of 2^30 units or more has bit 30 set and leaves the string empty, as empty text
    // does.
    if (n == 0 || (n & 0x40000000)) return;
    length_ = n;
    buffer_ = newBuffer(n);
    std::memcpy(buffer_, wide, static_cast<size_t>(n) * 2);
    flag_ = 1;
}

vxString::vxString(const std::u16string& wide) {
    if (wide.empty()) return;
    length_ = static_cast<int32_t>(wide.size());
    buffer_ = newBuffer(length_);
    std::memcpy(buffer_, wide.data(), wide.size() * 2);
    flag_ = 1;
}

// The copy starts with a reference count of its own, and takes over the flag even when there is no
// text to copy.
vxString::vxString(const vxString& other) : RefCounted() {
    flag_ = other.flag_;
    if (other.length_ > 0 && other.buffer_) {
        length_ = other.length_;
        buffer_ = newBuffer(length_);
        std::memcpy(buffer_, other.buffer_, static_cast<size_t>(length_) * 2);
    }
}

vxString::vxString(vxString&& other) noexcept : RefCounted() {
    length_ = other.length_;
    buffer_ = other.buffer_;
    flag_ = other.flag_;
    other.length_ = 0;
    other.buffer_ = nullptr;
}

// A null buffer forces the length to 0, whatever the caller passed, so length and buffer stay
// consistent.
vxString::vxString(int length, char16_t* adoptedBuffer, uint8_t flag)
    : length_(adoptedBuffer ? length : 0), buffer_(adoptedBuffer), flag_(flag) {}

vxString::~vxString() {
    std::free(buffer_);
    buffer_ = nullptr;
    length_ = 0x3141;  // the mark of a destroyed string
}

vxString& vxString::operator=(const vxString& other) {
    if (this != &other) assign(other);
    return *this;
}

// Only the text and flag move; both objects keep their own reference counts, and the source is
// left empty but usable.
vxString& vxString::operator=(vxString&& other) noexcept {
    if (this != &other) {
        std::free(buffer_);
        length_ = other.length_;
        buffer_ = other.buffer_;
        flag_ = other.flag_;
        other.length_ = 0;
        other.buffer_ = nullptr;
    }
    return *this;
}

void vxString::assign(const vxString& other) {
    if (this == &other) return;
    char16_t* copy = nullptr;
    if (other.length_ > 0 && other.buffer_) {
        // The copy is made before the old buffer is freed, so an exception from allocate leaves
        // this string as it was.
        copy = newBuffer(other.length_);
        std::memcpy(copy, other.buffer_, static_cast<size_t>(other.length_) * 2);
    }
    std::free(buffer_);
    buffer_ = copy;
    length_ = copy ? other.length_ : 0;
    flag_ = other.flag_;
}

vxString vxString::fromUtf8(const uint8_t* bytes, int count) {
    if (!bytes) return vxString();
    size_t n = count > 0 ? static_cast<size_t>(count) : std::strlen(reinterpret_cast<const char*>(bytes));
    if (n == 0) return vxString();
    // One unit per input byte is enough, because each sequence yields a single unit and uses at
    // least one byte.
    char16_t* out = newBuffer(static_cast<int>(n));
    int k = 0;
    size_t i = 0;
    // A sequence cut off by the end of the input takes its missing bytes as 0.
    auto next = [&](size_t at) -> unsigned { return at < n ? bytes[at] : 0u; };
    while (i < n) {
        unsigned b = bytes[i];
        if (b < 0x80) {
            out[k++] = static_cast<char16_t>(b);
            i++;
        } else if (b < 0xC0) {
            out[k++] = u'?';
            i++;
        } else if (b < 0xE0) {
            // Bytes C3 A9 give 3 * 64 + 0x29 = 0xE9. The second byte is masked, not checked to be
            // a continuation byte.
            out[k++] = static_cast<char16_t>((b & 0x1F) * 64 + (next(i + 1) & 0x3F));
            i += 2;
        } else if (b < 0xF0) {
            // Three bytes give one unit: E2 82 AC is 2 * 4096 + 2 * 64 + 0x2C = 0x20AC.
            out[k++] = static_cast<char16_t>((b & 0x0F) * 4096 + (next(i + 1) & 0x3F) * 64 +
                                             (next(i + 2) & 0x3F));
            i += 3;
        } else {
            out[k++] = u'?';
            i++;
        }
    }
    out[k] = 0;
    if (k == 0) {
        std::free(out);
        return vxString();
    }
    return vxString(k, out, 1);
}

vxString vxString::fromCodePage(const char* bytes, int count, int codePageNumber) {
    if (!bytes || count <= 0) return vxString();
    // Number 0 takes the system's code page through both tables, so a page without a number, such
    // as 65001, ends up as 1250.
    unsigned cp = codePageNumber == 0 ? codePageOf(internalNumberOf(platform::systemCodePage()))
                                      : codePageOf(codePageNumber);
    return vxString(platform::decodeCodePage(bytes, static_cast<size_t>(count), cp));
}

void vxString::append(const vxString& other) {
    if (other.length_ <= 0 || !other.buffer_) return;
    int n = length_ + other.length_;
    char16_t* b = newBuffer(n);
    if (buffer_) std::memcpy(b, buffer_, static_cast<size_t>(length_) * 2);
    // Both copies finish before the old buffer is freed and the length changes, so a string can be
    // appended to itself.
    std::memcpy(b + length_, other.buffer_, static_cast<size_t>(other.length_) * 2);
    std::free(buffer_);
    buffer_ = b;
    length_ = n;
}

vxString vxString::concat(const vxString& other) const {
    vxString r(*this);
    r.append(other);
    return r;
}

vxString vxString::concatNarrow(const char* text) const { return concat(vxString(text)); }

int vxString::find(char16_t ch, int start) const {
    if (!buffer_) return -1;
    for (int i = start < 0 ? 0 : start; i < length_; i++)
        if (buffer_[i] == ch) return i;
    return -1;
}

int vxString::findLast(char16_t ch) const {
    if (!buffer_) return -1;
    for (int i = length_ - 1; i >= 0; i--)
        if (buffer_[i] == ch) return i;
    return -1;
}

// Orders by unit value, then by length, so "ab" comes before "abc". The result is -1, 0 or 1, and
// the order doesn't depend on locale.
int vxString::compare(const vxString& other) const {
    if (length_ == 0 || !buffer_) return (other.length_ == 0 || !other.buffer_) ? 0 : -1;
    if (other.length_ == 0 || !other.buffer_) return 1;
    int n = length_ < other.length_ ? length_ : other.length_;
    for (int i = 0; i < n; i++) {
        if (buffer_[i] != other.buffer_[i]) return buffer_[i] < other.buffer_[i] ? -1 : 1;
    }
    if (length_ == other.length_) return 0;
    return length_ < other.length_ ? -1 : 1;
}

// Unlike compare, returns the difference of the first lowercased units that differ, so only its
// sign and zero are comparable with compare's result. Lowercasing follows the C locale.
int vxString::compareNoCase(const vxString& other) const {
    if (length_ == 0 || !buffer_) return (other.length_ == 0 || !other.buffer_) ? 0 : -1;
    if (other.length_ == 0 || !other.buffer_) return 1;
    int n = (length_ > other.length_ ? length_ : other.length_);
    // The loop runs one past the longer text, where at() yields 0: "ab" against "abc" gives 0 -
    // 'c' = -99. A 0 unit at the same place in both ends the comparison as equal.
    for (int i = 0; i <= n; i++) {
        int a = static_cast<int>(std::towlower(static_cast<wint_t>(at(i))));
        int b = static_cast<int>(std::towlower(static_cast<wint_t>(other.at(i))));
        if (a != b) return a - b;
        if (a == 0) break;
    }
    return 0;
}

// Both ends are inclusive, a negative end means the last unit, and reversed ends are swapped: on
// "abcdef", (3, 1) gives "bcd". Ends outside the text are clamped, but a start at or beyond the
// length gives an empty string.
vxString vxString::substring(int start, int end) const {
    if (!buffer_) return *this;
    if (start >= length_) return vxString();
    if (end < 0) end = length_ - 1;
    if (end < start) {
        int t = start;
        start = end;
        end = t;
    }
    if (start < 0) start = 0;
    if (end < 0) end = 0;
    if (start > length_ - 1) start = length_ - 1;
    if (end > length_ - 1) end = length_ - 1;
    int n = end - start + 1;
    char16_t* b = newBuffer(n, 4);
    std::memcpy(b, buffer_ + start, static_cast<size_t>(n) * 2);
    return vxString(n, b, flag_);
}

// Takes an inclusive range as substring does, but a reversed one removes nothing. On "abcdef", (1,
// 2) leaves "adef".
void vxString::erase(int start, int end) {
    if (!buffer_ || start >= length_) return;
    if (start < 0) start = 0;
    if (end < 0 || end > length_ - 1) end = length_ - 1;
    if (end < start) return;
    int removed = end - start + 1;
    std::memmove(buffer_ + start, buffer_ + end + 1, static_cast<size_t>(length_ - end - 1) * 2);
    length_ -= removed;
    buffer_[length_] = 0;
    // Drops the buffer once nothing is left, keeping the rule that an empty string has none.
    if (length_ == 0) {
        std::free(buffer_);
        buffer_ = nullptr;
    }
}

// Walks the format once, building each conversion in piece before padding it to the width.
// Arguments are taken in the order width, precision, value, with the types the size prefix
// selects, so a mismatch also misreads the arguments after it.
std::u16string formatWide(const char16_t* f, va_list args) {
    std::u16string out;
    auto put = [&out](char16_t c) {
        // Units past 32767 are dropped silently, while the format is still read to its end.
        if (out.size() < kFormatLimit - 1) out.push_back(c);
    };
    for (; f && *f; f++) {
        if (*f != u'%') {
            put(*f);
            continue;
        }
        f++;
        if (*f == u'%') {
            put(u'%');
            continue;
        }
        bool left = false, zero = false, plus = false, space = false, alt = false;
        for (;; f++) {
            if (*f == u'-') left = true;
            else if (*f == u'0') zero = true;
            else if (*f == u'+') plus = true;
            else if (*f == u' ') space = true;
            else if (*f == u'#') alt = true;
            else break;
        }
        int width = 0, precision = -1;
        if (*f == u'*') {
            width = va_arg(args, int);
            // A negative width argument means left alignment: -8 acts like the flag '-' with width
            // 8.
            if (width < 0) { left = true; width = -width; }
            f++;
        } else {
            while (*f >= u'0' && *f <= u'9') width = width * 10 + (*f++ - u'0');
        }
        if (*f == u'.') {
            f++;
            precision = 0;
            // A negative precision argument counts as no precision, because the later tests look
            // only at its sign.
            if (*f == u'*') { precision = va_arg(args, int); f++; }
            else while (*f >= u'0' && *f <= u'9') precision = precision * 10 + (*f++ - u'0');
        }
        int size = 0;  // 0 int, 1 long, 2 long long
        for (;;) {
            if (*f == u'l') { size++; f++; }
            else if (*f == u'h') { f++; }
            else if (f[0] == u'I' && f[1] == u'6' && f[2] == u'4') { size = 2; f += 3; }
            else break;
        }
        std::u16string piece;
        bool numeric = false;
        switch (*f) {
        case u'd': case u'i': {
            long long v = size == 2 ? va_arg(args, long long) : size == 1 ? va_arg(args, long) : va_arg(args, int);
            // Negating as unsigned avoids signed overflow for the smallest long long, whose
            // magnitude 2^63 has no signed form.
            unsigned long long m = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
            std::string digits = std::to_string(m);
            if (precision >= 0 && static_cast<int>(digits.size()) < precision)
                digits.insert(0, static_cast<size_t>(precision) - digits.size(), '0');
            if (v < 0) piece.push_back(u'-');
            else if (plus) piece.push_back(u'+');
            else if (space) piece.push_back(u' ');
            for (char c : digits) piece.push_back(static_cast<char16_t>(c));
            numeric = true;
            break;
        }
        case u'u': case u'x': case u'X': case u'o': {
            unsigned long long v = size == 2 ? va_arg(args, unsigned long long)
                                 : size == 1 ? va_arg(args, unsigned long) : va_arg(args, unsigned);
            int base = *f == u'u' ? 10 : *f == u'o' ? 8 : 16;
            const char* set = *f == u'X' ? "0123456789ABCDEF" : "0123456789abcdef";
            std::string digits;
            // Digits come out lowest first and go in at the front; the do loop makes the value 0
            // print as "0".
            do { digits.insert(digits.begin(), set[v % base]); v /= base; } while (v);
            if (precision >= 0 && static_cast<int>(digits.size()) < precision)
                digits.insert(0, static_cast<size_t>(precision) - digits.size(), '0');
            if (alt && base == 16) { piece.push_back(u'0'); piece.push_back(*f == u'X' ? u'X' : u'x'); }
            for (char c : digits) piece.push_back(static_cast<char16_t>(c));
            numeric = true;
            break;
        }
        case u'c':
            piece.push_back(static_cast<char16_t>(va_arg(args, int)));
            break;
        case u's': {
            const char16_t* s = va_arg(args, const char16_t*);
            if (!s) s = u"(null)";
            for (int i = 0; s[i] && (precision < 0 || i < precision); i++) piece.push_back(s[i]);
            break;
        }
        case u'S': {
            const char* s = va_arg(args, const char*);
            if (!s) s = "(null)";
            for (int i = 0; s[i] && (precision < 0 || i < precision); i++)
                piece.push_back(static_cast<unsigned char>(s[i]));
            break;
        }
        case 0:
            // The format ended inside a conversion. Stepping back lets the loop's own f++ land on
            // the terminator again instead of passing it.
            f--;
            continue;
        default:
            // An unknown conversion is echoed without its flags and width, so "%5q" prints "%q",
            // and no value argument is taken for it.
            put(u'%');
            put(*f);
            continue;
        }
        int pad = width - static_cast<int>(piece.size());
        if (pad > 0 && !left) {
            if (zero && numeric && precision < 0) {
                // Zeros go after the sign: "%05d" with -42 has pad 2 and becomes "-0042". A given
                // precision turns zero padding off.
                size_t at = (!piece.empty() && (piece[0] == u'-' || piece[0] == u'+' || piece[0] == u' ')) ? 1 : 0;
                piece.insert(at, static_cast<size_t>(pad), u'0');
            } else {
                piece.insert(0, static_cast<size_t>(pad), u' ');
            }
        }
        for (char16_t c : piece) put(c);
        if (pad > 0 && left)
            for (int i = 0; i < pad; i++) put(u' ');
    }
    return out;
}

void vxString::format(const char16_t* formatText, ...) {
    va_list args;
    va_start(args, formatText);
    std::u16string s = formatWide(formatText, args);
    va_end(args);
    // The text is complete before this string is replaced, so its own data() may be an argument.
    // The assignment overwrites the flag, hence the saved copy; a flag of 0 becomes 1.
    uint8_t f = flag_;
    *this = vxString(s);
    flag_ = f ? f : 1;
}

char* vxString::toNarrow(int codePageNumber) const {
    unsigned cp = codePageNumber == 0 ? codePageOf(internalNumberOf(platform::systemCodePage()))
                                      : codePageOf(codePageNumber);
    std::string s = length_ > 0 ? platform::encodeCodePage(str(), cp) : std::string();
    // Sized from the encoded bytes, as a unit may take more than one. Only the text is copied, so
    // the terminator is the zero byte left by allocate.
    char* out = static_cast<char*>(allocate(s.size() + 1, true));
    std::memcpy(out, s.data(), s.size());
    return out;
}

std::string vxString::toUtf8() const { return platform::toUtf8(str()); }

void vxString::ensureTrailingBackslash() {
    // Empty text stays empty; a backslash alone would turn "no folder" into a root.
    if (length_ > 0 && buffer_[length_ - 1] != u'\\') append(vxString(u"\\"));
}

namespace {
// A colon separates too, so "C:name" splits after the drive. A forward slash does not; -1 means no
// separator.
int lastSeparator(const vxString& s) {
    int a = s.findLast(u'\\'), b = s.findLast(u':');
    return a > b ? a : b;
}
}  // namespace

vxString vxString::fileNamePart() const {
    int i = lastSeparator(*this);
    if (i < 0) return *this;
    if (i == length_ - 1) return vxString();
    // For "C:\a\b.txt" the last separator is at 4, so units 5 to the end give "b.txt".
    return substring(i + 1, -1);
}

vxString vxString::folderPart(bool withSeparator) const {
    int i = lastSeparator(*this);
    if (i < 0) return vxString();
    // Handled apart because without the separator the end would be -1, which substring takes as
    // the whole text.
    if (i == 0) return vxString(u"\\");
    return substring(0, withSeparator ? i : i - 1);
}

vxString vxString::rootPart() const {
    if (length_ < 2) return vxString();
    if (buffer_[0] == u'\\' && buffer_[1] == u'\\') {
        // The search starts behind the two leading backslashes: "\\server\share" finds index 8 and
        // returns "\\server", without the share.
        int i = find(u'\\', 2);
        return i < 0 ? *this : substring(0, i - 1);
    }
    if (buffer_[1] == u':') return substring(0, 1);
    return vxString();
}

// A colon in second place is enough, so "C:name" counts as absolute while "\name" does not. The
// length test comes first because a shorter string may have no buffer.
bool vxString::isAbsolute() const {
    return length_ >= 2 && (buffer_[1] == u':' || (buffer_[0] == u'\\' && buffer_[1] == u'\\'));
}

namespace {
// The two tables using this row are not inverses of each other: code page 936 gives number 22, but
// number 22 gives 51936.
struct CodePagePair {
    int number;
    unsigned codePage;
};
// Internal number -> code page; numbers not listed give 1250.
constexpr CodePagePair kToCodePage[] = {
    {1, 775},     {2, 850},     {3, 852},     {5, 866},     {6, 28591},   {7, 28592},
    {8, 28594},   {9, 28595},   {10, 28605},  {11, 20866},  {13, 1251},   {14, 1252},
    {15, 1253},   {16, 1254},   {17, 1255},   {18, 1256},   {19, 1257},   {20, 1258},
    {21, 51932},  {22, 51936},  {23, 51949},  {24, 51950},  {25, 50222},  {26, 50229},
    {27, 50225},  {28, 932},    {29, 950}};
// Code page -> internal number; anything else gives 0.
constexpr CodePagePair kToNumber[] = {
    {1, 775},   {2, 850},   {3, 852},   {4, 855},   {5, 866},   {6, 28591}, {7, 28592},
    {8, 28594}, {9, 28595}, {10, 28605}, {11, 20866}, {12, 1250}, {13, 1251}, {14, 1252},
    {15, 1253}, {16, 1254}, {17, 1255}, {18, 1256}, {19, 1257}, {20, 1258}, {22, 936},
    {23, 949},  {28, 932},  {29, 950}};
}  // namespace

unsigned codePageOf(int internalNumber) {
    for (const auto& p : kToCodePage)
        if (p.number == internalNumber) return p.codePage;
    // Also serves number 12, which internalNumberOf returns for 1250 and which has no row of its
    // own here.
    return 1250;
}

int internalNumberOf(unsigned codePage) {
    for (const auto& p : kToNumber)
        if (p.codePage == codePage) return p.number;
    return 0;
}
