#include "compression/cm/Mixer.h"

#include "compression/cm/Logistic.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define VX_MIXER_SSE2 1
#endif

void vxMixer::create(vxIAllocator* from, int n, int m, int s) {
    release();
    allocator = from;
    inputs = (n + 7) & ~7;
    contexts = m;
    sets = s;
    count = 0;
    for (int i = 0; i < 4; i++) {
        selected[i] = 0;
        out[i] = 2048;
    }
    // Inputs first (rounded to 16 words for alignment), then the weights, all zero.
    const size_t inputWords = (static_cast<size_t>(inputs) + 15) & ~size_t(15);
    const size_t words = inputWords + static_cast<size_t>(inputs) * static_cast<size_t>(m) * static_cast<size_t>(s);
    memory = allocator->allocate(words * sizeof(int16_t), true);
    input = static_cast<int16_t*>(memory);
    weight = input + inputWords;
    if (s >= 2) {
        final = new vxMixer();
        final->create(from, s, 1, 1);
    }
}

void vxMixer::release() {
    delete final;
    final = nullptr;
    if (memory) allocator->free(memory);
    memory = nullptr;
    input = weight = nullptr;
}

int32_t vxMixer::dotScalar(const int16_t* in, const int16_t* w, int n) {
    uint32_t sum = 0;  // wraps like the 32-bit lanes of the reference
    for (int j = 0; j < n; j += 2) sum += static_cast<uint32_t>((in[j] * w[j] + in[j + 1] * w[j + 1]) >> 8);
    return static_cast<int32_t>(sum);
}

void vxMixer::trainScalar(const int16_t* in, int16_t* w, int n, int err) {
    for (int j = 0; j < n; j++) {
        int v = w[j] + ((((in[j] * err) >> 15) + 1) >> 1);
        w[j] = static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
    }
}

#ifdef VX_MIXER_SSE2

int32_t vxMixer::dot(const int16_t* in, const int16_t* w, int n) {
    __m128i sum = _mm_setzero_si128();
    int j = 0;
    for (; j + 8 <= n; j += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + j));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + j));
        sum = _mm_add_epi32(sum, _mm_srai_epi32(_mm_madd_epi16(a, b), 8));
    }
    sum = _mm_add_epi32(sum, _mm_srli_si128(sum, 8));
    sum = _mm_add_epi32(sum, _mm_srli_si128(sum, 4));
    return static_cast<int32_t>(static_cast<uint32_t>(_mm_cvtsi128_si32(sum)) +
                                static_cast<uint32_t>(dotScalar(in + j, w + j, n - j)));
}

void vxMixer::train(const int16_t* in, int16_t* w, int n, int err) {
    const __m128i e = _mm_set1_epi16(static_cast<short>(err));
    const __m128i one = _mm_set1_epi16(1);
    for (int j = 0; j < n; j += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + j));
        __m128i* wp = reinterpret_cast<__m128i*>(w + j);
        // (a * e) >> 15 from the high and low halves of the 32-bit products, exactly.
        const __m128i hi = _mm_mulhi_epi16(a, e);
        const __m128i lo = _mm_mullo_epi16(a, e);
        const __m128i t = _mm_or_si128(_mm_slli_epi16(hi, 1), _mm_srli_epi16(lo, 15));
        // (t + 1) >> 1 without 16-bit overflow.
        const __m128i d = _mm_add_epi16(_mm_srai_epi16(t, 1), _mm_and_si128(t, one));
        _mm_storeu_si128(wp, _mm_adds_epi16(_mm_loadu_si128(wp), d));
    }
}

#else

int32_t vxMixer::dot(const int16_t* in, const int16_t* w, int n) { return dotScalar(in, w, n); }
void vxMixer::train(const int16_t* in, int16_t* w, int n, int err) { trainScalar(in, w, n, err); }

#endif

int vxMixer::p() {
    const int n = (count + 1) & ~1;
    const CmTables& t = cmTables();
    if (sets >= 2) {
        for (int i = 0; i < sets; i++) {
            out[i] = squash(dot(input, weight + static_cast<size_t>(selected[i]) * inputs, n) >> 8);
            final->add(t.stretch[out[i]]);
        }
        return final->p();
    }
    out[0] = squash(dot(input, weight + static_cast<size_t>(selected[0]) * inputs, n) >> 8);
    return out[0];
}

void vxMixer::update(int bit) {
    const int n = (count + 7) & ~7;
    for (int i = 0; i < sets; i++) {
        int err = ((bit << 12) - out[i]) * 8;
        if (err == 32768) err = 32767;
        train(input, weight + static_cast<size_t>(selected[i]) * inputs, n, err);
    }
    if (final) {
        vxMixer& f = *final;
        int err = ((bit << 12) - f.out[0]) * 8;
        if (err == 32768) err = 32767;
        for (int j = 0; j < f.count; j++) {
            int v = f.weight[j] + ((((f.input[j] * err * 2) >> 16) + 3) >> 2);
            f.weight[j] = static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
        }
        f.count = 0;
    }
    count = 0;
}
