#include "compression/audio/AudioFilters.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define VX_AUDIO_SSE2 1
#endif

#include "foundation/Allocate.h"
#include "foundation/Exceptions.h"

// ---- kernels -----------------------------------------------------------------------------

namespace audio_kernels {

int32_t dot16Scalar(const int16_t* a, const int16_t* b, int n) {
    uint32_t s = 0;
    for (int i = 0; i < n; i++) s += static_cast<uint32_t>(int32_t(a[i]) * int32_t(b[i]));
    return static_cast<int32_t>(s);
}

void nlmsStepScalar(int16_t* c, const int16_t* h, int32_t s) {
    for (int i = 0; i < 16; i++) c[i] = static_cast<int16_t>(c[i] + ((s * h[i] + 0x10000) >> 17));
}

#ifdef VX_AUDIO_SSE2

// pmaddwd forms the products exactly and adds pairs in 32 bits; the sum wraps as the plain
// form does (only -32768 * -32768 twice in one pair overflows, and wraps the same way).
int32_t dot16(const int16_t* a, const int16_t* b, int n) {
    __m128i acc0 = _mm_setzero_si128();
    __m128i acc1 = _mm_setzero_si128();
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)),
                                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i))));
        acc1 = _mm_add_epi32(acc1, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i + 8)),
                                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i + 8))));
    }
    for (; i < n; i += 8)
        acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)),
                                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i))));
    __m128i acc = _mm_add_epi32(acc0, acc1);
    acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(1, 0, 3, 2)));
    acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(acc);
}

// (s * h + 0x10000) >> 17 equals ((s * h) >> 16) + 1) >> 1: the high half of the product
// (pmulhw) rounded by one more halving; |s * h| < 2^30 keeps every step inside 16 bits.
void nlmsStep(int16_t* c, const int16_t* h, int32_t s) {
    const __m128i sv = _mm_set1_epi16(static_cast<int16_t>(s));
    const __m128i one = _mm_set1_epi16(1);
    for (int i = 0; i < 16; i += 8) {
        __m128i hv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i));
        __m128i d = _mm_srai_epi16(_mm_add_epi16(_mm_mulhi_epi16(sv, hv), one), 1);
        __m128i* cp = reinterpret_cast<__m128i*>(c + i);
        _mm_storeu_si128(cp, _mm_add_epi16(_mm_loadu_si128(cp), d));
    }
}

#else

int32_t dot16(const int16_t* a, const int16_t* b, int n) { return dot16Scalar(a, b, n); }
void nlmsStep(int16_t* c, const int16_t* h, int32_t s) { nlmsStepScalar(c, h, s); }

#endif

}  // namespace audio_kernels

namespace {

// Adds (sign > 0) or subtracts (sign < 0) the adaptation values from the coefficients.
inline void adjust16(int16_t* c, const int16_t* a, int n, int32_t sign) {
    if (sign > 0) {
        for (int i = 0; i < n; i++) c[i] = static_cast<int16_t>(c[i] + a[i]);
    } else if (sign < 0) {
        for (int i = 0; i < n; i++) c[i] = static_cast<int16_t>(c[i] - a[i]);
    }
}

template <class T>
inline void slide(T* buffer, int length, int window) {
    std::memcpy(buffer + length - window, buffer, sizeof(T) * static_cast<size_t>(window));
}

}  // namespace

// ---- aMacFilter --------------------------------------------------------------------------

int32_t aMacFilter::predict() {
    uint32_t s = 0;
    for (int i = 0; i < kOrder; i++)
        s += static_cast<uint32_t>(history[pos + i]) * static_cast<uint32_t>(coefficients[i]);
    lastPrediction = saturate16(wrapAdd(static_cast<int32_t>(s), 1 << (kShift - 1)) >> kShift);
    return lastPrediction;
}

void aMacFilter::adapt(int32_t x, int32_t e) {
    if (e > 0) {
        for (int i = 0; i < kOrder; i++) coefficients[i] = wrapAdd(coefficients[i], adaptation[pos + i]);
    } else if (e < 0) {
        for (int i = 0; i < kOrder; i++) coefficients[i] = wrapSub(coefficients[i], adaptation[pos + i]);
    }
    if (pos == 0) {
        slide(history, kLength, kOrder);
        slide(adaptation, kLength, kOrder);
        pos = kLength - kOrder;
    }
    pos--;
    history[pos] = x;
    const int32_t a = wrapAbs(x);
    int32_t step;
    if (a > wrapMul(3, averageX))
        step = 32;
    else if (a > wrapMul(4, averageX) / 3)
        step = 16;
    else if (a > 0)
        step = 8;
    else
        step = 0;
    adaptation[pos] = x < 0 ? -step : step;
    averageX = wrapAdd(averageX, wrapAdd(wrapSub(a, averageX), 32) >> 6);
    adaptation[pos + 1] >>= 1;
    adaptation[pos + 2] >>= 1;
}

// ---- aNLMSFilter -------------------------------------------------------------------------

aNLMSFilter::aNLMSFilter(int n) : order(n), length(n + kExtra), pos(kExtra) {
    coefficients = static_cast<int16_t*>(allocate(sizeof(int16_t) * static_cast<size_t>(order), true));
    history = static_cast<int16_t*>(allocate(sizeof(int16_t) * static_cast<size_t>(length), true));
}

aNLMSFilter::~aNLMSFilter() {
    std::free(coefficients);
    std::free(history);
}

int32_t aNLMSFilter::predict() {
    const int32_t s = audio_kernels::dot16(history + pos, coefficients, order);
    return saturate16(wrapAdd(s, 4096) >> 13);
}

void aNLMSFilter::adapt(int32_t x, int32_t e) {
    const int32_t numerator = wrapMul(e, 52000);
    const int32_t divisor = wrapAdd(wrapAdd(wrapMul(averageX, averageE), 4) >> 3, 1);
    if (divisor == 0) throwDataError(kErrorSource, kErrorLine);
    // INT_MIN / -1 has no 32-bit quotient; its true value saturates like any large step.
    const int32_t quotient = (numerator == INT_MIN && divisor == -1) ? INT_MAX : numerator / divisor;
    const int32_t step = saturate16(quotient);

    const int16_t* h = history + pos;
    const int groups = order / 16;
    for (int g = 0; g < groups; g++)
        audio_kernels::nlmsStep(coefficients + 16 * g, h + 16 * g, step >> groupShift(g));

    if (pos == 0) {
        slide(history, length, order);
        pos = length - order;
    }
    pos--;
    history[pos] = static_cast<int16_t>(x);
    averageX = wrapAdd(averageX, wrapAdd(wrapSub(wrapAbs(x), averageX), 64) >> 7);
    averageE = wrapAdd(averageE, wrapAdd(wrapSub(wrapAbs(e), averageE), 8) >> 4);
}

// ---- aPredFilter1 ------------------------------------------------------------------------

int32_t aPredFilter1::predict() {
    const int32_t s = audio_kernels::dot16(coefficients, history + pos, kWindow);
    return saturate16(wrapAdd(s, 4096) >> 13);
}

void aPredFilter1::adapt(int32_t x, int32_t e) {
    adjust16(coefficients, adaptation + pos, kWindow, e);
    if (pos == 0) {
        slide(history, kLength, kWindow);
        slide(adaptation, kLength, kWindow);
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

// ---- aPredFilter2 ------------------------------------------------------------------------

int32_t aPredFilter2::predict() {
    const int32_t s = wrapAdd(audio_kernels::dot16(crossCoefficients, cross + pos, kWindow),
                              audio_kernels::dot16(ownCoefficients, own + pos, kWindow));
    return saturate16(wrapAdd(s, 8192) >> 14);
}

void aPredFilter2::adapt(int32_t x, int32_t e) {
    adjust16(ownCoefficients, ownAdaptation + pos, kWindow, e);
    adjust16(crossCoefficients, crossAdaptation + pos, kWindow, e);
    if (pos == 0) {
        slide(own, kLength, kWindow);
        slide(ownAdaptation, kLength, kWindow);
        slide(cross, kLength, kWindow);
        slide(crossAdaptation, kLength, kWindow);
        pos = kLength - kWindow;
    }
    pos--;
    own[pos + 1] = static_cast<int16_t>(wrapSub(x, own[pos + 1]));
    own[pos] = static_cast<int16_t>(x);
    ownAdaptation[pos + 10] >>= 1;
    ownAdaptation[pos + 5] >>= 1;
    ownAdaptation[pos + 1] = static_cast<int16_t>(4 * signOf(own[pos + 1]));
    ownAdaptation[pos] = static_cast<int16_t>(4 * signOf(own[pos]));
}

void aPredFilter2::crossUpdate(int32_t x) {
    cross[pos + 1] = static_cast<int16_t>(wrapSub(x, cross[pos + 1]));
    cross[pos] = static_cast<int16_t>(x);
    crossAdaptation[pos + 12] >>= 1;
    crossAdaptation[pos + 6] >>= 1;
    crossAdaptation[pos + 3] >>= 1;
    crossAdaptation[pos + 1] = static_cast<int16_t>(8 * signOf(cross[pos + 1]));
    crossAdaptation[pos] = static_cast<int16_t>(2 * signOf(cross[pos]));
}
