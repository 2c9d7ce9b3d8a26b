// The mixer's 128-bit kernels and its per-bit steps for a selector count fixed at compile time,
// inline so that a codec's per-variant loop can take them without a call. vxMixer::p and
// update compute the same values (with 256-bit kernels where the processor has them).
#pragma once

#include <cstdint>

#include "compression/cm/Logistic.h"
#include "compression/cm/Mixer.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define VX_MIXER_SSE2 1
#endif

namespace vxMixerKernels {

#ifdef VX_MIXER_SSE2
// ((a * e) >> 15) + 1) >> 1 equals (a * e + 0x8000) >> 16: the high half of the product plus
// bit 15 of its low half.
inline __m128i trainStep(__m128i a, __m128i e) {
    return _mm_add_epi16(_mm_mulhi_epi16(a, e), _mm_srli_epi16(_mm_mullo_epi16(a, e), 15));
}

inline __m128i load(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

inline int32_t horizontal(__m128i sum) {
    sum = _mm_add_epi32(sum, _mm_srli_si128(sum, 8));
    sum = _mm_add_epi32(sum, _mm_srli_si128(sum, 4));
    return _mm_cvtsi128_si32(sum);
}

// The dot products of one input vector with S weight sets over n words (n even): whole
// vectors, then a last one with the words from n on masked to zero (a zero pair adds nothing).
template <int S>
inline void dotSets(const int16_t* in, int16_t* const* w, int n, int32_t* out) {
    __m128i sum[S];
    for (int s = 0; s < S; s++) sum[s] = _mm_setzero_si128();
    int j = 0;
    for (; j + 8 <= n; j += 8) {
        const __m128i a = load(in + j);
        for (int s = 0; s < S; s++) sum[s] = _mm_add_epi32(sum[s], _mm_srai_epi32(_mm_madd_epi16(a, load(w[s] + j)), 8));
    }
    if (j < n) {
        alignas(16) static const int16_t kKeep[16] = {-1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0};
        const __m128i a = _mm_and_si128(load(in + j), load(kKeep + 8 - (n - j)));
        for (int s = 0; s < S; s++) sum[s] = _mm_add_epi32(sum[s], _mm_srai_epi32(_mm_madd_epi16(a, load(w[s] + j)), 8));
    }
    for (int s = 0; s < S; s++) out[s] = horizontal(sum[s]);
}

// Training of S weight sets over n words (n a multiple of 8), each with its own error.
template <int S>
inline void trainSets(const int16_t* in, int16_t* const* w, int n, const int* err) {
    __m128i e[S];
    for (int s = 0; s < S; s++) e[s] = _mm_set1_epi16(static_cast<short>(err[s]));
    for (int j = 0; j < n; j += 8) {
        const __m128i a = load(in + j);
        for (int s = 0; s < S; s++) {
            __m128i* wp = reinterpret_cast<__m128i*>(w[s] + j);
            _mm_storeu_si128(wp, _mm_adds_epi16(_mm_loadu_si128(wp), trainStep(a, e[s])));
        }
    }
}
#else
template <int S>
inline void dotSets(const int16_t* in, int16_t* const* w, int n, int32_t* out) {
    for (int s = 0; s < S; s++) out[s] = vxMixer::dotScalar(in, w[s], n);
}
template <int S>
inline void trainSets(const int16_t* in, int16_t* const* w, int n, const int* err) {
    for (int s = 0; s < S; s++) vxMixer::trainScalar(in, w[s], n, err[s]);
}
#endif

}  // namespace vxMixerKernels

template <int S>
inline int vxMixer::pOf() {
    const int n = (count + 1) & ~1;
    int16_t* w[S];
    for (int i = 0; i < S; i++) w[i] = weight + static_cast<size_t>(selected[i]) * inputs;
    int32_t dots[S];
    vxMixerKernels::dotSets<S>(input, w, n, dots);
    if (S >= 2) {
        const CmTables& t = cmTables();
        // The second mixer's few inputs were just stored one word at a time: a vector load of
        // them would wait for the stores, so its dot product is summed in scalars.
        vxMixer& f = *final;
        for (int i = 0; i < S; i++) {
            out[i] = squash(dots[i] >> 8);
            f.add(t.stretch[out[i]]);
        }
        const int16_t* fw = f.weight + static_cast<size_t>(f.selected[0]) * f.inputs;
        f.out[0] = squash(dotScalar(f.input, fw, (S + 1) & ~1) >> 8);
        return f.out[0];
    }
    out[0] = squash(dots[0] >> 8);
    return out[0];
}

// One selector over few inputs (at most 16 words), summed in scalars: the inputs were just
// stored one word at a time, which vector loads would wait for.
inline int vxMixer::pShort() {
    const int n = (count + 1) & ~1;
    out[0] = squash(dotScalar(input, weight + static_cast<size_t>(selected[0]) * inputs, n) >> 8);
    return out[0];
}

template <int S>
inline void vxMixer::updateOf(int bit) {
    const int n = (count + 7) & ~7;
    int16_t* w[S];
    int err[S];
    for (int i = 0; i < S; i++) {
        w[i] = weight + static_cast<size_t>(selected[i]) * inputs;
        err[i] = ((bit << 12) - out[i]) * 8;
        if (err[i] == 32768) err[i] = 32767;
    }
    vxMixerKernels::trainSets<S>(input, w, n, err);
    if (S >= 2) {
        vxMixer& f = *final;
        int e = ((bit << 12) - f.out[0]) * 8;
        if (e == 32768) e = 32767;
        for (int j = 0; j < S; j++) {  // p() gave the final mixer one input per selector
            int v = f.weight[j] + ((((f.input[j] * e * 2) >> 16) + 3) >> 2);
            f.weight[j] = static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
        }
        f.count = 0;
    }
    count = 0;
}
