// Adaptive integer predictors for PCM samples.
//
// The audio cascade runs three of these per channel: each stage predicts its next input from
// its own history, is given the error the coded stream adds to that prediction, and adapts.
// All arithmetic is 32-bit signed and wraps (the helpers below make the wrap explicit, so no
// input can reach undefined behaviour); every 16-bit store keeps the low 16 bits; shifts to the
// right are arithmetic.
//
// Histories are filled downwards: `pos` starts at length - window and every adapt decrements
// it, so the window [pos, pos + window) is always the newest history, newest first. When pos
// reaches 0 the newest window is copied to the end of the buffer (a "slide"); the extra length
// of each buffer sets how rarely that copy happens.
#pragma once

#include <climits>
#include <cstdint>

#include "foundation/Exceptions.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define VX_AUDIO_SSE2 1
#endif

// ---- 32-bit wrapping helpers -------------------------------------------------------------

inline int32_t wrapAdd(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
inline int32_t wrapSub(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
inline int32_t wrapMul(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }
// |a| by masks: the sign of a sample is a coin toss, so a branch here would often be mispredicted.
inline int32_t wrapAbs(int32_t a) {
    const int32_t negative = a >> 31;
    return wrapSub(a ^ negative, negative);
}

// Clamps a value that does not fit a signed 16-bit integer to 0x7FFF or -0x8000.
inline int32_t saturate16(int32_t v) { return v == static_cast<int16_t>(v) ? v : ((v >> 31) ^ 0x7FFF); }

// -1, 0 or 1.
inline int signOf(int32_t v) { return (v > 0) - (v < 0); }

// ---- dot products and the NLMS coefficient step (plain and SSE2 forms, bit-identical) ---

namespace audio_kernels {

// Sum of a[i] * b[i] over n taps (n a multiple of 8), wrapping in 32 bits.
int32_t dot16Scalar(const int16_t* a, const int16_t* b, int n);
// c[i] += (s * h[i] + 0x10000) >> 17 for 16 taps, stored as 16 bits; |s| < 2^15.
void nlmsStepScalar(int16_t* c, const int16_t* h, int32_t s);

#ifdef VX_AUDIO_SSE2
// pmaddwd forms the products exactly and adds pairs in 32 bits; the sum wraps as the plain
// form does (only -32768 * -32768 twice in one pair overflows, and wraps the same way).
inline int32_t dot16(const int16_t* a, const int16_t* b, int n) {
    __m128i acc = _mm_setzero_si128();
    for (int i = 0; i < n; i += 8)
        acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)),
                                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i))));
    acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(1, 0, 3, 2)));
    acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(acc);
}
#else
inline int32_t dot16(const int16_t* a, const int16_t* b, int n) { return dot16Scalar(a, b, n); }
#endif

// One NLMS update fused with the next prediction's dot product: for each group g of 16 taps
// c[i] += (s_g * h[i] + 0x10000) >> 17 with s_g = step >> aNLMSFilter::groupShift(g); stores the
// newest value x at h[-1]; then returns the sum of c[i] * h[i - 1] (the window one step newer)
// over all n taps, wrapping in 32 bits.
using NlmsUpdateKernel = int32_t (*)(int16_t* c, int16_t* h, int n, int32_t step, int16_t x);
int32_t nlmsUpdateScalar(int16_t* c, int16_t* h, int n, int32_t step, int16_t x);
// The fastest form this processor runs (SSE2, AVX2 or AVX-512 where available, else the plain one).
NlmsUpdateKernel bestNlmsUpdate();
// Every form this processor runs, the plain one first and the fastest last; returns how many.
constexpr int kNlmsUpdateForms = 4;
int nlmsUpdateForms(NlmsUpdateKernel forms[kNlmsUpdateForms]);

}  // namespace audio_kernels

// ---- the filters -------------------------------------------------------------------------

namespace audio_filters_detail {

// Adds (sign > 0) or subtracts (sign < 0) the adaptation values from the coefficients; the
// sign of a residual is no better than a coin toss, so it selects by masks, not by branches:
// (a & keep) ^ negate, minus negate, is a, -a or 0.
inline void adjust16(int16_t* c, const int16_t* a, int n, int32_t sign) {
    const int16_t keep = static_cast<int16_t>(-(sign != 0));
    const int16_t negate = static_cast<int16_t>(-(sign < 0));
#ifdef VX_AUDIO_SSE2
    const __m128i k = _mm_set1_epi16(keep);
    const __m128i g = _mm_set1_epi16(negate);
    for (int i = 0; i < n; i += 8) {
        __m128i* cp = reinterpret_cast<__m128i*>(c + i);
        const __m128i d = _mm_sub_epi16(_mm_xor_si128(_mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)), k), g), g);
        _mm_storeu_si128(cp, _mm_add_epi16(_mm_loadu_si128(cp), d));
    }
#else
    for (int i = 0; i < n; i++) c[i] = static_cast<int16_t>(c[i] + (((a[i] & keep) ^ negate) - negate));
#endif
}

// Copies the newest window (at the start) to the end of the buffer.
template <class T>
inline void slide(T* buffer, int length, int window) {
    for (int i = 0; i < window; i++) buffer[length - window + i] = buffer[i];
}

}  // namespace audio_filters_detail

class IAudioFilter {
public:
    virtual ~IAudioFilter() = default;
    virtual int32_t predict() = 0;
    // x: the value the stage just rebuilt (its prediction plus e); e: the error that was added.
    virtual void adapt(int32_t x, int32_t e) = 0;
};

// Eight taps over full 32-bit values; coefficients move by a step that follows the size of
// each input against the running average of |x|.
class aMacFilter final : public IAudioFilter {
public:
    static constexpr int kOrder = 8;
    static constexpr int kShift = 11;
    static constexpr int kLength = 1032;

    int32_t predict() override {
        uint32_t s = 0;
        for (int i = 0; i < kOrder; i++)
            s += static_cast<uint32_t>(history[pos + i]) * static_cast<uint32_t>(coefficients[i]);
        lastPrediction = saturate16(wrapAdd(static_cast<int32_t>(s), 1 << (kShift - 1)) >> kShift);
        return lastPrediction;
    }
    void adapt(int32_t x, int32_t e) override {
        // Add, subtract or leave by the sign of e, selected by masks as in adjust16.
        const uint32_t keep = 0u - static_cast<uint32_t>(e != 0);
        const uint32_t negate = 0u - static_cast<uint32_t>(e < 0);
        for (int i = 0; i < kOrder; i++)
            coefficients[i] = wrapAdd(coefficients[i],
                                      static_cast<int32_t>(((static_cast<uint32_t>(adaptation[pos + i]) & keep) ^ negate) - negate));
        if (pos == 0) {
            audio_filters_detail::slide(history, kLength, kOrder);
            audio_filters_detail::slide(adaptation, kLength, kOrder);
            pos = kLength - kOrder;
        }
        pos--;
        history[pos] = x;
        const int32_t a = wrapAbs(x);
        // 32 above 3 avg, else 16 above 4 avg / 3, else 8 above 0, else 0: by masks, as the
        // size of x against its average is as unpredictable as its sign.
        const int32_t above3 = -static_cast<int32_t>(a > wrapMul(3, averageX));
        const int32_t above43 = -static_cast<int32_t>(a > wrapMul(4, averageX) / 3);
        int32_t step = 8 * static_cast<int32_t>(a > 0);
        step = (16 & above43) | (step & ~above43);
        step = (32 & above3) | (step & ~above3);
        const int32_t negative = x >> 31;
        adaptation[pos] = (step ^ negative) - negative;
        averageX = wrapAdd(averageX, wrapAdd(wrapSub(a, averageX), 32) >> 6);
        adaptation[pos + 1] >>= 1;
        adaptation[pos + 2] >>= 1;
    }

    int order = kOrder;
    int32_t lastPrediction = 0;
    int shift = kShift;
    int length = kLength;
    int pos = kLength - kOrder;
    int32_t averageX = 0;
    int32_t coefficients[kOrder] = {};
    int32_t history[kLength] = {};
    int32_t adaptation[kLength] = {};
};

// Normalised LMS over N taps (N a multiple of 32): the step is the error scaled by the running
// averages of |x| and |e|; older groups of 16 taps learn at smaller steps.
class aNLMSFilter final : public IAudioFilter {
public:
    static constexpr int kExtra = 1024;
    static constexpr const char* kErrorSource = "compression/audio/AudioFilters";
    static constexpr int kErrorLine = 1;  // the step's divisor wrapped to 0

    explicit aNLMSFilter(int order);
    ~aNLMSFilter() override;
    aNLMSFilter(const aNLMSFilter&) = delete;
    aNLMSFilter& operator=(const aNLMSFilter&) = delete;

    // The prediction is formed at the end of each adapt, in the same pass over the taps as the
    // coefficient update (0 before the first: all taps start at 0).
    int32_t predict() override { return saturate16(wrapAdd(nextSum, 4096) >> 13); }
    void adapt(int32_t x, int32_t e) override;

    // Right shift of the step for the 16-tap group g.
    static constexpr int groupShift(int g) {
        return g < 2 ? 0 : g < 9 ? 1 : g < 16 ? 2 : g < 25 ? 3 : g < 39 ? 4 : 5;
    }

    int order = 0;
    int length = 0;
    int pos = 0;
    int32_t averageX = 16;
    int32_t averageE = 16;
    int16_t* coefficients = nullptr;
    int16_t* history = nullptr;
    int32_t nextSum = 0;        // the dot product of the current window
    audio_kernels::NlmsUpdateKernel update = nullptr;
};

// One-channel predictor: 24 taps over the newest value and first differences before it.
class aPredFilter1 final : public IAudioFilter {
public:
    static constexpr int kWindow = 24;
    static constexpr int kLength = 512;

    int32_t predict() override {
        const int32_t s = audio_kernels::dot16(coefficients, history + pos, kWindow);
        return saturate16(wrapAdd(s, 4096) >> 13);
    }
    void adapt(int32_t x, int32_t e) override {
        audio_filters_detail::adjust16(coefficients, adaptation + pos, kWindow, e);
        if (pos == 0) {
            audio_filters_detail::slide(history, kLength, kWindow);
            audio_filters_detail::slide(adaptation, kLength, kWindow);
            pos = kLength - kWindow;
        }
        pos--;
        history[pos + 1] = static_cast<int16_t>(wrapSub(x, history[pos + 1]));
        history[pos] = static_cast<int16_t>(x);
        adaptation[pos + 10] >>= 1;
        adaptation[pos + 6] >>= 1;
        adaptation[pos + 1] = static_cast<int16_t>(4 * signOf(history[pos + 1]));
        adaptation[pos] = static_cast<int16_t>(4 * signOf(history[pos]));
    }

    int length = kLength;
    int pos = kLength - kWindow;
    int16_t coefficients[kWindow] = {};
    int16_t history[kLength] = {};
    int16_t adaptation[kLength] = {};
};

// Two-channel predictor: 24 taps over the own history and 24 over the other channel's values,
// which arrive through crossUpdate.
class aPredFilter2 final : public IAudioFilter {
public:
    static constexpr int kWindow = 24;
    static constexpr int kLength = 2048;

    int32_t predict() override {
        return saturate16(wrapAdd(wrapAdd(crossSum(), audio_kernels::dot16(ownCoefficients, own + pos, kWindow)), 8192) >> 14);
    }
    void adapt(int32_t x, int32_t e) override {
        audio_filters_detail::adjust16(ownCoefficients, ownAdaptation + pos, kWindow, e);
        audio_filters_detail::adjust16(crossCoefficients, crossAdaptation + pos, kWindow, e);
        if (pos == 0) {
            audio_filters_detail::slide(own, kLength, kWindow);
            audio_filters_detail::slide(ownAdaptation, kLength, kWindow);
            audio_filters_detail::slide(cross, kLength, kWindow);
            audio_filters_detail::slide(crossAdaptation, kLength, kWindow);
            pos = kLength - kWindow;
        }
        pos--;
        crossNewer = crossNewest;
        crossNewest = cross[pos];
        own[pos + 1] = static_cast<int16_t>(wrapSub(x, own[pos + 1]));
        own[pos] = static_cast<int16_t>(x);
        ownAdaptation[pos + 10] >>= 1;
        ownAdaptation[pos + 5] >>= 1;
        ownAdaptation[pos + 1] = static_cast<int16_t>(4 * signOf(own[pos + 1]));
        ownAdaptation[pos] = static_cast<int16_t>(4 * signOf(own[pos]));
    }
    // Records a value of the other channel at the current position (the position stays).
    void crossUpdate(int32_t x) {
        crossNewer = static_cast<int16_t>(wrapSub(x, crossNewer));
        crossNewest = static_cast<int16_t>(x);
        cross[pos + 1] = crossNewer;
        cross[pos] = crossNewest;
        crossAdaptation[pos + 12] >>= 1;
        crossAdaptation[pos + 6] >>= 1;
        crossAdaptation[pos + 3] >>= 1;
        crossAdaptation[pos + 1] = static_cast<int16_t>(8 * signOf(cross[pos + 1]));
        crossAdaptation[pos] = static_cast<int16_t>(2 * signOf(cross[pos]));
    }

    // The cross dot product. The other channel's value has just been stored at pos and pos + 1;
    // a wide load over those narrow stores would wait for them to reach the cache, so these two
    // entries come from their copies below.
    int32_t crossSum() const {
#ifdef VX_AUDIO_SSE2
        __m128i first = _mm_slli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cross + pos + 2)), 4);
        first = _mm_insert_epi16(_mm_insert_epi16(first, crossNewest, 0), crossNewer, 1);
        __m128i acc = _mm_madd_epi16(first, _mm_loadu_si128(reinterpret_cast<const __m128i*>(crossCoefficients)));
        acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cross + pos + 8)),
                                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(crossCoefficients + 8))));
        acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cross + pos + 16)),
                                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(crossCoefficients + 16))));
        acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(1, 0, 3, 2)));
        acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(2, 3, 0, 1)));
        return _mm_cvtsi128_si32(acc);
#else
        return audio_kernels::dot16(crossCoefficients, cross + pos, kWindow);
#endif
    }

    int length = kLength;
    int pos = kLength - kWindow;
    int16_t crossNewest = 0;  // cross[pos], cross[pos + 1]
    int16_t crossNewer = 0;
    int16_t ownCoefficients[kWindow] = {};
    int16_t own[kLength] = {};
    int16_t ownAdaptation[kLength] = {};
    int16_t crossCoefficients[kWindow] = {};
    int16_t cross[kLength] = {};
    int16_t crossAdaptation[kLength] = {};
};

inline void aNLMSFilter::adapt(int32_t x, int32_t e) {
    const int32_t numerator = wrapMul(e, 52000);
    const int32_t divisor = wrapAdd(wrapAdd(wrapMul(averageX, averageE), 4) >> 3, 1);
    if (divisor == 0) throwDataError(kErrorSource, kErrorLine);
    // INT_MIN / -1 has no 32-bit quotient; its true value saturates like any large step.
    const int32_t quotient = (numerator == INT_MIN && divisor == -1) ? INT_MAX : numerator / divisor;
    const int32_t step = saturate16(quotient);

    // The slide comes before the coefficient step here: the window it copies holds the same
    // values at its new place, so the step sees the same history.
    if (pos == 0) {
        audio_filters_detail::slide(history, length, order);
        pos = length - order;
    }
    nextSum = update(coefficients, history + pos, order, step, static_cast<int16_t>(x));
    pos--;
    averageX = wrapAdd(averageX, wrapAdd(wrapSub(wrapAbs(x), averageX), 64) >> 7);
    averageE = wrapAdd(averageE, wrapAdd(wrapSub(wrapAbs(e), averageE), 8) >> 4);
}
