#include "vx/handlers/text/TextDecoderBase.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define VX_TEXT_SSE2 1
#endif
// The 32-byte form of the window step, chosen at run time. Not in Windows builds: there the
// compiler cannot keep 32-byte values it puts on the stack aligned.
#if VX_TEXT_SSE2 && defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
#include <immintrin.h>
#define VX_TEXT_WIDE 1
#endif

#include "foundation/Exceptions.h"
#include "vx/handlers/DecompressHandler.h"
#include "vx/handlers/text/TextBits.h"

#if defined(__GNUC__)
#define VX_TEXT_INLINE inline __attribute__((always_inline))
#else
#define VX_TEXT_INLINE inline
#endif

vxVX_TextDecoderBase::~vxVX_TextDecoderBase() { RefCounted::release(encoding); }

void vxVX_TextDecoderBase::buildClassTable(const vxVX_TextEncoding& e) {
    for (int i = 0; i < 256; i++)
        classTable[i] = (i == 0x27 || e.letterClass[i] != vxVX_TextEncoding::kNotLetter) ? kClassWord : kClassOther;
    for (int i = 0; i < symbolCount; i++) classTable[symbolList[i]] = kClassSymbol;
    for (int i = kTokenLiteral; i <= kTokenToggle; i++) classTable[i] = kClassEscape;
    kindsEncoding = -1;
}

namespace {
enum WordKind : uint8_t { kKindPlain, kKindUpper, kKindToggle, kKindEnd };
enum StartKind : uint8_t { kStartAlone, kStartWord, kStartOther };

using textbits::highestBit;
using textbits::lowestBit;

#if VX_TEXT_SSE2
namespace narrow {
// Sixteen bytes to a vector (SSE2).
struct L {
    using Vector = __m128i;
    static constexpr int kWidth = 16;
    static constexpr bool kPacks = false;
    template <int kBytes>
    static uint32_t pack(const uint8_t*, uint64_t, uint8_t*) { return 0; }
    static VX_TEXT_INLINE Vector load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static VX_TEXT_INLINE void store(uint8_t* p, Vector v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    static VX_TEXT_INLINE Vector equal(Vector v, int c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(c))); }
    static VX_TEXT_INLINE Vector within(Vector v, int lo, int hi) {
        const __m128i x = _mm_add_epi8(v, _mm_set1_epi8(static_cast<char>((0x80 - lo) & 0xFF)));
        return _mm_cmplt_epi8(x, _mm_set1_epi8(static_cast<char>((0x80 + hi - lo + 1) & 0xFF)));
    }
    static VX_TEXT_INLINE Vector any(Vector a, Vector b) { return _mm_or_si128(a, b); }
    static VX_TEXT_INLINE Vector minus(Vector a, Vector b) { return _mm_sub_epi8(a, b); }
    static VX_TEXT_INLINE uint32_t mask(Vector v) { return static_cast<uint32_t>(_mm_movemask_epi8(v)); }
    template <int kVectors>
    static VX_TEXT_INLINE void capitalBytes(uint64_t bits, Vector* to) {
        const __m128i select = _mm_set1_epi64x(static_cast<long long>(0x8040201008040201ull));
        const __m128i x = _mm_cvtsi64_si128(static_cast<long long>(bits));
        const __m128i pairs = _mm_unpacklo_epi8(x, x);  // each byte of `bits` twice
        __m128i eights[4];
        const __m128i fours = _mm_unpacklo_epi16(pairs, pairs);
        eights[0] = _mm_unpacklo_epi32(fours, fours);
        eights[1] = _mm_unpackhi_epi32(fours, fours);
        if (kVectors == 4) {
            const __m128i highFours = _mm_unpackhi_epi16(pairs, pairs);
            eights[2] = _mm_unpacklo_epi32(highFours, highFours);
            eights[3] = _mm_unpackhi_epi32(highFours, highFours);
        }
        for (int k = 0; k < kVectors; k++)
            to[k] = _mm_and_si128(_mm_cmpeq_epi8(_mm_and_si128(eights[k], select), select), _mm_set1_epi8(0x20));
    }
};
#include "vx/handlers/text/TextWindowStep.inc"
}  // namespace narrow
#endif

#if VX_TEXT_WIDE
// For each set of bits of a byte, the positions of its set bits in order, and their number.
struct PackOrder {
    uint8_t order[256][8];
    uint8_t count[256];
    constexpr PackOrder() : order(), count() {
        for (int k = 0; k < 256; k++) {
            int n = 0;
            for (int i = 0; i < 8; i++)
                if (k >> i & 1) order[k][n++] = static_cast<uint8_t>(i);
            count[k] = static_cast<uint8_t>(n);
        }
    }
};
constexpr PackOrder kPackOrder;

#pragma GCC push_options
#pragma GCC target("avx2")
namespace wide {
// Thirty-two bytes to a vector (AVX2), for processors that have it.
struct L {
    using Vector = __m256i;
    static constexpr int kWidth = 32;
    // The bytes of `bytes` whose bits are set in `keep`, to `out` one after another (which has
    // room for eight bytes past them): eight bytes at a time, each eight gathered by a shuffle.
    static constexpr bool kPacks = true;
    template <int kBytes>
    static VX_TEXT_INLINE uint32_t pack(const uint8_t* bytes, uint64_t keep, uint8_t* out) {
        uint8_t* to = out;
        for (int g = 0; g < kBytes / 8; g++) {
            const uint32_t k = static_cast<uint32_t>(keep >> (8 * g)) & 0xFF;
            const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + 8 * g));
            const __m128i order = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kPackOrder.order[k]));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(to), _mm_shuffle_epi8(x, order));
            to += kPackOrder.count[k];
        }
        return static_cast<uint32_t>(to - out);
    }
    static VX_TEXT_INLINE Vector load(const uint8_t* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    static VX_TEXT_INLINE void store(uint8_t* p, Vector v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static VX_TEXT_INLINE Vector equal(Vector v, int c) {
        return _mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(c)));
    }
    static VX_TEXT_INLINE Vector within(Vector v, int lo, int hi) {
        const __m256i x = _mm256_add_epi8(v, _mm256_set1_epi8(static_cast<char>((0x80 - lo) & 0xFF)));
        return _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>((0x80 + hi - lo + 1) & 0xFF)), x);
    }
    static VX_TEXT_INLINE Vector any(Vector a, Vector b) { return _mm256_or_si256(a, b); }
    static VX_TEXT_INLINE Vector minus(Vector a, Vector b) { return _mm256_sub_epi8(a, b); }
    static VX_TEXT_INLINE uint32_t mask(Vector v) { return static_cast<uint32_t>(_mm256_movemask_epi8(v)); }
    template <int kVectors>
    static VX_TEXT_INLINE void capitalBytes(uint64_t bits, Vector* to) {
        // Byte i of a vector takes byte i / 8 of its 32 bits, then bit i % 8 of that.
        const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2,
                                                3, 3, 3, 3, 3, 3, 3, 3);
        const __m256i select = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ull));
        for (int k = 0; k < kVectors; k++) {
            const __m256i x = _mm256_set1_epi32(static_cast<int>(static_cast<uint32_t>(bits >> (32 * k))));
            const __m256i eights = _mm256_shuffle_epi8(x, spread);
            to[k] = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_and_si256(eights, select), select),
                                     _mm256_set1_epi8(0x20));
        }
    }
};
#include "vx/handlers/text/TextWindowStep.inc"

// Windows of 64 bytes (the last one of 32), called from code built for SSE2.
uint32_t run64(const uint8_t* p, const uint8_t* end, uint8_t* out, uint32_t room, bool spaceFlag, bool highAlone, uint8_t& last,
               uint32_t& written, bool& stalled) {
    return windowRun<2>(p, end, out, room, spaceFlag, highAlone, last, written, stalled);
}
}  // namespace wide
#pragma GCC pop_options

#endif

// The number of low bits of `bits` (eight of them) that are set.
inline int countTrailingOnes(uint32_t bits) {
    return lowestBit(~bits & 0x1FFu);  // bit 8 stops the count at eight
}
}

void vxVX_TextDecoderBase::buildKinds() {
    const uint8_t* letterClass = encoding->letterClass;
    for (int c = 0; c < 256; c++) {
        upperForm[c] = static_cast<uint8_t>(c);
        if (c == kTokenToggle) {
            kinds[c] = kKindToggle;
        } else if (classTable[c] != kClassWord) {
            kinds[c] = kKindEnd;
        } else if (letterClass[c] == vxVX_TextEncoding::kUpper) {
            kinds[c] = kKindUpper;
        } else {
            kinds[c] = kKindPlain;
            if (letterClass[c] == vxVX_TextEncoding::kLower) upperForm[c] = encoding->casePartner[c];
        }
        plainBit[c] = kinds[c] == kKindPlain ? 1 : 0;
        // What a byte read where a character starts begins: a word (a letter or a case
        // escape), a literal, or a character standing alone.
        if (c == kTokenLiteral)
            startKinds[c] = kStartOther;
        else if (c != 0x27 && classTable[c] != kClassOther)
            startKinds[c] = kStartWord;
        else
            startKinds[c] = kStartAlone;
        startKindsSpace[c] = c == ' ' ? static_cast<uint8_t>(kStartOther) : startKinds[c];
        blankMask[c] = (c == ' ' || c == '\n') ? 0xFF : 0;
    }
    // The eight-byte test of the ASCII letters holds where the plain bytes are just those
    // (it reads the bytes in little-endian order).
    asciiPlain = false;
#if defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    asciiPlain = true;
    for (int c = 0; c < 256; c++)
        if (plainBit[c] != ((c >= 'a' && c <= 'z') || c == 0x27 ? 1 : 0)) asciiPlain = false;
#endif
    // Sixteen bytes at a time where the bytes below 0x80 behave as in ASCII (the bytes from 0x80
    // on go the long way, unless they all stand alone).
    asciiWords = false;
#if VX_TEXT_SSE2
    asciiWords = symbolCount == 0;
    for (int c = 0; c < 0x80; c++) {
        const bool lower = c >= 'a' && c <= 'z';
        const bool upper = c >= 'A' && c <= 'Z';
        const uint8_t cls = (lower || upper || c == 0x27) ? kClassWord
                            : (c >= kTokenLiteral && c <= kTokenToggle) ? kClassEscape
                                                                        : kClassOther;
        const uint8_t letter = lower ? vxVX_TextEncoding::kLower
                               : upper ? vxVX_TextEncoding::kUpper
                                       : vxVX_TextEncoding::kNotLetter;
        if (classTable[c] != cls || letterClass[c] != letter || (lower && encoding->casePartner[c] != c - 0x20))
            asciiWords = false;
    }
    // And where every byte from 0x80 on stands alone, those go in the windows too.
    highAlone = asciiWords;
    for (int c = 0x80; c < 256; c++)
        if (classTable[c] != kClassOther) highAlone = false;
#endif
    kindsEncoding = encoding->encodingId;
}

bool vxVX_TextDecoderBase::processorHasWideWindows() {
#if VX_TEXT_WIDE
    // (Initialised here too, in case a reader is built before the runtime's own initialisers run.)
    static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
    return has;
#else
    return false;
#endif
}

void vxVX_TextDecoderBase::setEncoding(vxVX_TextEncoding* e) {
    if (e) e->addRef();
    RefCounted::release(encoding);
    encoding = e;
}

void vxVX_TextDecoderBase::refillTokens(uint64_t settled) {
    if (!tokenSource) throwDataError("vx/handlers/text/TextDecoderBase", __LINE__);
    // Characters already in the word buffer need no byte of their own.
    settled += static_cast<uint64_t>(wordLength - wordRead);
    const uint64_t open = callsEnd > settled ? callsEnd - settled : 0;
    // The byte being asked for is needed even when no call is known to be open.
    const uint32_t n = open == 0 ? 1 : (open < kRun ? static_cast<uint32_t>(open) : kRun);
    tokenSource->decompress(run, n);
    if (tokenOwner) tokenOwner->checkDecodedPastEnd(tokenOwnerSource, n);
    runHave = n;
    runPos = 0;
}

void vxVX_TextDecoderBase::refillCursor(Cursor& t, uint64_t settled) {
    runPos = runHave;
    refillTokens(settled);
    t.p = run;
    t.end = run + runHave;
}

// How many of the eight bytes at `p` are of kind plain, from the first on.
VX_TEXT_INLINE int vxVX_TextDecoderBase::plainBytes(const uint8_t* p) const {
    const uint32_t plain = plainBit[p[0]] | plainBit[p[1]] << 1 | plainBit[p[2]] << 2 | plainBit[p[3]] << 3 |
                           plainBit[p[4]] << 4 | plainBit[p[5]] << 5 | plainBit[p[6]] << 6 | plainBit[p[7]] << 7;
    return countTrailingOnes(plain);
}

// The same when the plain bytes are "a" to "z" and the apostrophe: all eight tested at once
// (bit 7 of each byte of `plain` is set for a plain byte).
VX_TEXT_INLINE int vxVX_TextDecoderBase::plainAsciiBytes(const uint8_t* p) {
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHigh = 0x80 * kOnes;
    constexpr uint64_t kLow = 0x7F * kOnes;
    uint64_t x;
    std::memcpy(&x, p, 8);
    const uint64_t y = x & kLow;
    // y >= 0x61 and y <= 0x7A, in every byte without a carry into the next.
    const uint64_t lower = (y + (0x80 - 0x61) * kOnes) & ~(y + (0x80 - 0x7B) * kOnes);
    const uint64_t a = x ^ (0x27 * kOnes);
    const uint64_t apostrophe = ~(((a & kLow) + kLow) | a);
    const uint64_t plain = (lower & ~x & kHigh) | (apostrophe & kHigh);
    const uint64_t stop = ~plain & kHigh;
    if (stop == 0) return 8;
#if defined(__GNUC__)
    return __builtin_ctzll(stop) >> 3;
#else
    int n = 0;
    while (!(stop >> (8 * n + 7) & 1)) n++;
    return n;
#endif
}

VX_TEXT_INLINE int vxVX_TextDecoderBase::wordFrom(Cursor& t, int c, uint8_t* word, int& pending, uint8_t last,
                                                  uint64_t settled) {
    const int start = c;
    int upper = (c == kTokenUpper || c == kTokenToggle) ? 1 : 0;
    // A case escape is stepped over without a branch on it (`run` has room past its end).
    const int escaped = classTable[c] == kClassEscape ? 1 : 0;
    if (escaped & (t.p == t.end)) {
        c = take(t, settled);
    } else {
        const int next = *t.p;
        c = escaped ? next : c;
        t.p += escaped;
    }
    int length = 0;
    bool hasUpper = false;
    for (;;) {
        if (!upper && kinds[c] == kKindPlain) {
            // The common case, letters as written. Eight bytes at a time while they are at
            // hand: copied whole, the word goes on for as many of them as are plain letters.
            word[length++] = static_cast<uint8_t>(c);
            while (t.end - t.p >= 8 && length < kMaxWord - 8) {
                std::memcpy(word + length, t.p, 8);
                const int n = asciiPlain ? plainAsciiBytes(t.p) : plainBytes(t.p);
                length += n;
                t.p += n;
                if (n < 8) break;
            }
            c = take(t, settled + static_cast<uint32_t>(length));
            while (kinds[c] == kKindPlain && length < kMaxWord) {
                word[length++] = static_cast<uint8_t>(c);
                c = take(t, settled + static_cast<uint32_t>(length));
            }
            // The byte after the longest word is taken and dropped.
            if (length >= kMaxWord) break;
        }
        const uint8_t kind = kinds[c];
        if (kind == kKindEnd) {
            pending = c;
            break;
        }
        if (kind == kKindPlain) {
            c = upperForm[c];
            hasUpper |= encoding->letterClass[c] == vxVX_TextEncoding::kUpper;
        } else if (kind == kKindUpper) {
            hasUpper = true;
        } else {
            upper ^= 1;
            c = take(t, settled + static_cast<uint32_t>(length));
            continue;
        }
        word[length++] = static_cast<uint8_t>(c);
        c = take(t, settled + static_cast<uint32_t>(length));
        if (length >= kMaxWord) break;
    }
    // A case escape with no letter behind it: encoders never write it.
    if (length == 0) throwDataError("vx/handlers/text/TextDecoderBase", __LINE__);

    // Capitalised after "." unless escaped, or escaped elsewhere; a word holding an upper-case
    // letter keeps its case. Chosen without branches: either case is common.
    const bool swap = start == kTokenSwapCapital;
    const uint8_t first = word[0];
    const bool capitalise =
        !hasUpper & ((last == '.') != swap) & (encoding->letterClass[first] == vxVX_TextEncoding::kLower);
    uint8_t f = capitalise ? encoding->casePartner[first] : first;
    if (length == 1 && (f == 'i' || f == 'I')) f = swap ? 'i' : 'I';
    word[0] = f;
    return length;
}

// A word: c is its first letter or its case escape. Fills `wordBuffer` and returns the first
// character; the byte that ended the word waits in `pendingChar`.
int vxVX_TextDecoderBase::readWord(int c) {
    if (kindsEncoding != encoding->encodingId) buildKinds();
    Cursor t{run + runPos, run + runHave};
    const int length = wordFrom(t, c, wordBuffer, pendingChar, lastChar, tokenCounter - 1);
    runPos = static_cast<uint32_t>(t.p - run);
    if (length > 1) {
        wordLength = length;
        wordRead = 1;
    }
    return wordBuffer[0];
}

void vxVX_TextDecoderBase::scanRun(uint8_t* out, uint32_t count) {
    const uint64_t base = tokenCounter;
    tokenCounter += count;
    uint32_t i = 0;
    // The rest of a word begun in an earlier run.
    if (wordRead < wordLength && count > 0) {
        const uint32_t k = std::min<uint32_t>(static_cast<uint32_t>(wordLength - wordRead), count);
        std::memcpy(out, wordBuffer + wordRead, k);
        wordRead += static_cast<int>(k);
        lastChar = out[k - 1];
        if (wordRead == wordLength) wordLength = wordRead = 0;
        i = k;
    }
    if (i == count) return;
    if (kindsEncoding != encoding->encodingId) buildKinds();
    int pending = pendingChar;
    uint8_t last = lastChar;
    const bool spaceFlag = (textFlags & kTextSpaceBeforePunctuation) != 0;
    const uint8_t* const starts = spaceFlag ? startKindsSpace : startKinds;
    Cursor t{run + runPos, run + runHave};
    while (i < count) {
#if VX_TEXT_SSE2
        if (asciiWords && pending < 0 && t.end - t.p >= 32) {
            // Whole windows of token bytes at once (`out` has room past `count` for the stores).
            uint32_t written = 0;
            bool stalled;
            uint32_t taken;
#if VX_TEXT_WIDE
            if (wideWindows)
                taken = wide::run64(t.p, t.end, out + i, count - i, spaceFlag, highAlone, last, written, stalled);
            else
#endif
                taken = narrow::windowRun<4>(t.p, t.end, out + i, count - i, spaceFlag, highAlone, last, written, stalled);
            t.p += taken;
            i += written;
            // A window that took nothing leaves its first character to the byte-wise steps.
            if (!stalled) continue;
        }
#endif
        int c;
        if (pending >= 0) {
            c = pending;
            pending = -1;
        } else {
            c = take(t, base + i);
        }
        const uint8_t start = starts[c];
        if (start == kStartAlone) {
            // A character as it is. Spaces and line feeds leave the last character alone.
            out[i++] = static_cast<uint8_t>(c);
            const uint8_t keep = blankMask[c];
            last = static_cast<uint8_t>((last & keep) | (c & ~keep));
            continue;
        }
        if (start == kStartWord) {
            // The word straight into the output; the part past `count` waits for the next run.
            uint8_t* word = out + i;
            const int length = wordFrom(t, c, word, pending, last, base + i);
            const uint32_t room = count - i;
            if (static_cast<uint32_t>(length) > room) {
                std::memcpy(wordBuffer, word, static_cast<size_t>(length));
                wordLength = length;
                wordRead = static_cast<int>(room);
                last = word[room - 1];
                i = count;
            } else {
                last = word[length - 1];
                i += static_cast<uint32_t>(length);
                // The space after the word, most often, without a round through `pending`.
                if (pending == ' ' && !spaceFlag && i < count) {
                    out[i++] = ' ';
                    pending = -1;
                }
            }
            continue;
        }
        // A literal, or a space that may stand before punctuation.
        if (c == kTokenLiteral) c = take(t, base + i);
        if (c == ' ' && spaceFlag) {
            if (pending < 0) pending = take(t, base + i + 1);
            if (isDroppedSpaceMark(pending)) {
                c = pending;
                pending = -1;
            }
        }
        if (c != ' ' && c != '\n') last = static_cast<uint8_t>(c);
        out[i++] = static_cast<uint8_t>(c);
    }
    runPos = static_cast<uint32_t>(t.p - run);
    pendingChar = pending;
    lastChar = last;
}
