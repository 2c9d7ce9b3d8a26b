#include "compression/audio/AudioFilters.h"

#include <cstdlib>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define VX_AUDIO_AVX2 1
#endif

#include "foundation/Allocate.h"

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

int32_t nlmsUpdateScalar(int16_t* c, int16_t* h, int n, int32_t step, int16_t x) {
    h[-1] = x;
    for (int g = 0; g < n / 16; g++) nlmsStepScalar(c + 16 * g, h + 16 * g, step >> aNLMSFilter::groupShift(g));
    return dot16Scalar(c, h - 1, n);
}

// The groups of 16 taps by the shift of their step: shift k covers the groups up to kShiftEnd[k].
static const int kShiftEnd[6] = {2, 9, 16, 25, 39, 1 << 24};

#ifdef VX_AUDIO_SSE2

// (s * h + 0x10000) >> 17 equals (((s * h) >> 16) + 1) >> 1: the high half of the product
// (pmulhw) rounded by one more halving; |s * h| < 2^30 keeps every step inside 16 bits.
inline __m128i stepDelta(__m128i s, __m128i h) {
    return _mm_srai_epi16(_mm_add_epi16(_mm_mulhi_epi16(s, h), _mm_set1_epi16(1)), 1);
}

// Eight taps from i: the coefficient step, then their share of the next dot product.
inline __m128i stepAndDot(int16_t* c, const int16_t* h, int i, __m128i sv, __m128i newer) {
    __m128i* cp = reinterpret_cast<__m128i*>(c + i);
    const __m128i cv = _mm_add_epi16(_mm_loadu_si128(cp), stepDelta(sv, _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i))));
    _mm_storeu_si128(cp, cv);
    return _mm_madd_epi16(cv, newer);
}

// The newest value x goes into the first window register directly and is stored only after the
// loads: a wide load over a narrow store still in flight would wait for that store. The step is
// spread into a register once per shift, not once per group.
static int32_t nlmsUpdateSse2(int16_t* c, int16_t* h, int n, int32_t step, int16_t x) {
    const int groups = n / 16;
    __m128i sv = _mm_set1_epi16(static_cast<int16_t>(step));
    __m128i acc = stepAndDot(c, h, 0, sv, _mm_insert_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h - 1)), x, 0));
    acc = _mm_add_epi32(acc, stepAndDot(c, h, 8, sv, _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + 7))));
    int g = 1;
    for (int k = 0; g < groups; k++) {
        sv = _mm_set1_epi16(static_cast<int16_t>(step >> k));
        const int end = kShiftEnd[k] < groups ? kShiftEnd[k] : groups;
        for (; g < end; g++) {
            const int i = 16 * g;
            acc = _mm_add_epi32(acc, stepAndDot(c, h, i, sv, _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i - 1))));
            acc = _mm_add_epi32(acc, stepAndDot(c, h, i + 8, sv, _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i + 7))));
        }
    }
    h[-1] = x;
    acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(1, 0, 3, 2)));
    acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(acc);
}

#endif

#ifdef VX_AUDIO_AVX2

// The same as the SSE2 form with one group of 16 taps per register.
__attribute__((target("avx2"))) static inline __m256i stepAndDot16(int16_t* c, const int16_t* h, int i, __m256i sv,
                                                                   __m256i newer) {
    __m256i* cp = reinterpret_cast<__m256i*>(c + i);
    const __m256i hv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + i));
    const __m256i d = _mm256_srai_epi16(_mm256_add_epi16(_mm256_mulhi_epi16(sv, hv), _mm256_set1_epi16(1)), 1);
    const __m256i cv = _mm256_add_epi16(_mm256_loadu_si256(cp), d);
    _mm256_storeu_si256(cp, cv);
    return _mm256_madd_epi16(cv, newer);
}

__attribute__((target("avx2"))) static int32_t nlmsUpdateAvx2(int16_t* c, int16_t* h, int n, int32_t step, int16_t x) {
    const int groups = n / 16;
    __m256i sv = _mm256_set1_epi16(static_cast<int16_t>(step));
    __m256i acc = stepAndDot16(c, h, 0, sv, _mm256_insert_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(h - 1)), x, 0));
    int g = 1;
    for (int k = 0; g < groups; k++) {
        sv = _mm256_set1_epi16(static_cast<int16_t>(step >> k));
        const int end = kShiftEnd[k] < groups ? kShiftEnd[k] : groups;
        for (; g < end; g++)
            acc = _mm256_add_epi32(acc, stepAndDot16(c, h, 16 * g, sv, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + 16 * g - 1))));
    }
    h[-1] = x;
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(s);
}

// Two groups of 16 taps per register. Registers before kWideShiftRegisters may hold groups of
// two step shifts; their per-lane shifts come from a table (the step fits 16 bits, so shifting
// its 16-bit form equals shifting the 32-bit one).
constexpr int kWideShiftRegisters = 20;

struct WideShiftTable {
    alignas(64) int16_t lanes[kWideShiftRegisters][32] = {};
    constexpr WideShiftTable() {
        for (int p = 0; p < kWideShiftRegisters; p++)
            for (int i = 0; i < 32; i++) lanes[p][i] = static_cast<int16_t>(aNLMSFilter::groupShift(2 * p + i / 16));
    }
};
static constexpr WideShiftTable kWideShifts{};

__attribute__((target("avx512bw"))) static inline __m512i stepAndDot32(int16_t* c, const int16_t* h, int i, __m512i sv,
                                                                       __m512i newer) {
    const __m512i hv = _mm512_loadu_si512(h + i);
    const __m512i d = _mm512_srai_epi16(_mm512_add_epi16(_mm512_mulhi_epi16(sv, hv), _mm512_set1_epi16(1)), 1);
    const __m512i cv = _mm512_add_epi16(_mm512_loadu_si512(c + i), d);
    _mm512_storeu_si512(c + i, cv);
    return _mm512_madd_epi16(cv, newer);
}

__attribute__((target("avx512bw"))) static int32_t nlmsUpdateAvx512(int16_t* c, int16_t* h, int n, int32_t step, int16_t x) {
    const int registers = n / 32;
    const __m512i s = _mm512_set1_epi16(static_cast<int16_t>(step));
    const int shifted = registers < kWideShiftRegisters ? registers : kWideShiftRegisters;
    __m512i acc = stepAndDot32(c, h, 0, _mm512_srav_epi16(s, _mm512_load_si512(kWideShifts.lanes[0])),
                               _mm512_mask_set1_epi16(_mm512_loadu_si512(h - 1), 1, x));
    int p = 1;
    for (; p < shifted; p++)
        acc = _mm512_add_epi32(acc, stepAndDot32(c, h, 32 * p, _mm512_srav_epi16(s, _mm512_load_si512(kWideShifts.lanes[p])),
                                                 _mm512_loadu_si512(h + 32 * p - 1)));
    const __m512i last = _mm512_srai_epi16(s, aNLMSFilter::groupShift(2 * kWideShiftRegisters));
    for (; p < registers; p++)
        acc = _mm512_add_epi32(acc, stepAndDot32(c, h, 32 * p, last, _mm512_loadu_si512(h + 32 * p - 1)));
    h[-1] = x;
    // The masked extracts: the plain ones start from an undefined register, which GCC warns of.
    const __m256i a = _mm256_add_epi32(_mm512_maskz_extracti64x4_epi64(0xFF, acc, 0), _mm512_maskz_extracti64x4_epi64(0xFF, acc, 1));
    __m128i r = _mm_add_epi32(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
    r = _mm_add_epi32(r, _mm_shuffle_epi32(r, _MM_SHUFFLE(1, 0, 3, 2)));
    r = _mm_add_epi32(r, _mm_shuffle_epi32(r, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(r);
}

#endif

NlmsUpdateKernel bestNlmsUpdate() {
#ifdef VX_AUDIO_AVX2
    if (__builtin_cpu_supports("avx512bw")) return nlmsUpdateAvx512;
    if (__builtin_cpu_supports("avx2")) return nlmsUpdateAvx2;
#endif
#ifdef VX_AUDIO_SSE2
    return nlmsUpdateSse2;
#else
    return nlmsUpdateScalar;
#endif
}

int nlmsUpdateForms(NlmsUpdateKernel forms[kNlmsUpdateForms]) {
    int n = 0;
    forms[n++] = nlmsUpdateScalar;
#ifdef VX_AUDIO_SSE2
    forms[n++] = nlmsUpdateSse2;
#endif
#ifdef VX_AUDIO_AVX2
    if (__builtin_cpu_supports("avx2")) forms[n++] = nlmsUpdateAvx2;
    if (__builtin_cpu_supports("avx512bw")) forms[n++] = nlmsUpdateAvx512;
#endif
    return n;
}

}  // namespace audio_kernels

// ---- aNLMSFilter -------------------------------------------------------------------------

aNLMSFilter::aNLMSFilter(int n) : order(n), length(n + kExtra), pos(kExtra) {
    coefficients = static_cast<int16_t*>(allocate(sizeof(int16_t) * static_cast<size_t>(order), true));
    history = static_cast<int16_t*>(allocate(sizeof(int16_t) * static_cast<size_t>(length), true));
    update = audio_kernels::bestNlmsUpdate();
}

aNLMSFilter::~aNLMSFilter() {
    std::free(coefficients);
    std::free(history);
}
