// Order0Base / Order0Decompressor: an adaptive frequency model over a 32-symbol alphabet,
// driving the range decoder.
//
// Frequencies are 16-bit; `total` is their sum. When the total reaches `limit` every
// frequency is halved (rounding up) and the escape weight `distinct` with it. While
// `distinct` is below the alphabet size each symbol is preceded by an escape decision of
// weight distinct against total; an escape codes the symbol uniformly over 32 and raises
// `distinct` by one. The symbol search runs from symbol 0 (the tables put the frequent symbols
// first); any search that finds the interval holding the value gives the same result.
#pragma once

#include <cstdint>

#if defined(__SSE2__) && defined(__GNUC__)
#include <emmintrin.h>
#define VX_ORDER0_SSE2 1
#endif

#include "compression/ArithmeticDecoder.h"
#include "compression/audio/LocalArithmeticDecoder.h"
#include "foundation/Exceptions.h"

class Order0Base {
public:
    static constexpr int kAlphabet = 32;
    static constexpr const char* kErrorSource = "compression/audio/Order0Model";
    static constexpr int kErrorLine = 1;  // a frequency value at or above the total

    // Sets the frequencies from a table of 32 entries (each taken as 16 bits).
    void init(const int* table);

    VX_AUDIO_INLINE void updateSymbol(int s) {
        frequencies[s]++;
        total++;
        raiseCumulativeAbove(s);
        if (total >= limit) rescale();
    }
    void rescale();

    // The symbol whose interval [c, c + frequency) holds v, with c; -1 when none does.
    VX_AUDIO_INLINE int findSymbol(uint32_t v, uint32_t& c) const {
        if (v >= total) return -1;
#ifdef VX_ORDER0_SSE2
        // Every frequency is at least 1 once a table is set, so the starts rise strictly and
        // the starts above v form a tail: its first index is s + 1. The compares are signed,
        // hence the starts and v move by 0x8000 first.
        const __m128i bias = _mm_set1_epi16(static_cast<short>(0x8000));
        const __m128i vv = _mm_xor_si128(_mm_set1_epi16(static_cast<short>(v)), bias);
        const __m128i* p = reinterpret_cast<const __m128i*>(starts);
        const __m128i a0 = _mm_cmpgt_epi16(_mm_xor_si128(_mm_load_si128(p), bias), vv);
        const __m128i a1 = _mm_cmpgt_epi16(_mm_xor_si128(_mm_load_si128(p + 1), bias), vv);
        const __m128i a2 = _mm_cmpgt_epi16(_mm_xor_si128(_mm_load_si128(p + 2), bias), vv);
        const __m128i a3 = _mm_cmpgt_epi16(_mm_xor_si128(_mm_load_si128(p + 3), bias), vv);
        const uint64_t above = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(a0, a1))) |
                               (static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(a2, a3)))) << 16) |
                               (uint64_t(1) << kAlphabet);
        const int s = __builtin_ctzll(above) - 1;
        if (s < 0) return -1;  // a table with a zero frequency first
#else
        int s = kAlphabet - 1;
        while (s > 0 && starts[s] > v) s--;
#endif
        if (v - starts[s] >= frequencies[s]) return -1;
        c = starts[s];
        return s;
    }
    uint32_t cumulativeOf(int s) const { return starts[s]; }

    alignas(16) uint16_t frequencies[kAlphabet] = {};
    // starts[s]: the sum of the frequencies below s, kept with them.
    alignas(16) uint16_t starts[kAlphabet] = {};
    uint16_t total = 0;
    uint16_t distinct = 0;
    uint16_t limit = 0;
    uint16_t limitMax = 0;
    uint16_t limitStep = 0;
    int alphabetSize = kAlphabet;

protected:
    void setStarts() {
        uint16_t c = 0;
        for (int s = 0; s < kAlphabet; s++) {
            starts[s] = c;
            c = static_cast<uint16_t>(c + frequencies[s]);
        }
    }
    VX_AUDIO_INLINE void raiseCumulativeAbove(int s) {
#ifdef VX_ORDER0_SSE2
        const __m128i sv = _mm_set1_epi16(static_cast<short>(s));
        __m128i index = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
        const __m128i eight = _mm_set1_epi16(8);
        __m128i* p = reinterpret_cast<__m128i*>(starts);
        for (int i = 0; i < 4; i++, index = _mm_add_epi16(index, eight))
            _mm_store_si128(p + i, _mm_sub_epi16(_mm_load_si128(p + i), _mm_cmpgt_epi16(index, sv)));
#else
        for (int j = s + 1; j < kAlphabet; j++) starts[j]++;
#endif
    }
};

class Order0Decompressor : public Order0Base {
public:
    explicit Order0Decompressor(ArithmeticDecoder* decoder) : decoder(decoder) {}

    int decodeSymbol() { return decodeSymbol(*decoder); }

    // The same over any object with the decoder's decodeFreq, decodeUpdate, range and low
    // (the decoder itself, or a copy of its state that a caller keeps in locals).
    template <class Coder>
    VX_AUDIO_INLINE int decodeSymbol(Coder& coder) {
        if (distinct == 0) return escape(coder);
        uint32_t v;
        if (distinct != alphabetSize) {
            const uint32_t all = uint32_t(total) + distinct;
            v = coder.decodeFreq(all);
            if (v >= total) {
                coder.decodeUpdate(total, distinct, all);
                return escape(coder);
            }
            // "Not an escape" narrows the range from r * all to r * total (r = range / all). When
            // that needs no renormalisation, decoding over total next divides r * total by total
            // again: range r and the value v stay as they are, and both divisions can be skipped.
            const uint32_t narrowed = coder.range * total;
            if ((coder.low ^ (coder.low + narrowed)) < ArithmeticDecoder::kTop ||
                narrowed < ArithmeticDecoder::kBottom) {
                coder.decodeUpdate(0, total, all);
                v = coder.decodeFreq(total);
            }
        } else {
            v = coder.decodeFreq(total);
        }
        uint32_t c = 0;
        const int s = findSymbol(v, c);
        if (s < 0) throwDataError(kErrorSource, kErrorLine);
        coder.decodeUpdate(c, frequencies[s], total);
        updateSymbol(s);
        return s;
    }

    ArithmeticDecoder* decoder = nullptr;

private:
    template <class Coder>
    VX_AUDIO_INLINE int escape(Coder& coder) {
        distinct++;
        const uint32_t v = coder.decodeFreq(kAlphabet);
        coder.decodeUpdate(v, 1, kAlphabet);
        const int s = static_cast<int>(v);
        updateSymbol(s);
        return s;
    }
};
