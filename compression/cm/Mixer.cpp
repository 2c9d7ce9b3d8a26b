#include "compression/cm/Mixer.h"

#include "compression/cm/MixerKernels.h"

void vxMixer::create(vxIAllocator* from, int n, int m, int s) {
    // Has to come before `allocator` is replaced, so that an old block goes back to the allocator
    // it came from.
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
    // The weights form m * s rows of `inputs` words, and `selected` counts rows. With n = 20, m =
    // 256 and s = 2 that is 32 + 24 * 512 = 12320 words.
    const size_t words = inputWords + static_cast<size_t>(inputs) * static_cast<size_t>(m) * static_cast<size_t>(s);
    memory = allocator->allocate(words * sizeof(int16_t), true);
    input = static_cast<int16_t*>(memory);
    weight = input + inputWords;
    // The nested mixer has a single selector, so the recursion ends there.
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

void vxMixer::trainScalar(const int16_t* in, int16_t* w, int n, int err) {
    for (int j = 0; j < n; j++) {
        int v = w[j] + ((((in[j] * err) >> 15) + 1) >> 1);
        w[j] = static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
    }
}

#ifdef VX_MIXER_SSE2

using namespace vxMixerKernels;

void vxMixer::train(const int16_t* in, int16_t* w, int n, int err) {
    int16_t* const sets[1] = {w};
    trainSets<1>(in, sets, n, &err);
}

int32_t vxMixer::dot(const int16_t* in, const int16_t* w, int n) {
    int16_t* const sets[1] = {const_cast<int16_t*>(w)};
    int32_t out;
    dotSets<1>(in, sets, n, &out);
    return out;
}

#if defined(__GNUC__) && !defined(_WIN32) && (defined(__x86_64__) || defined(__i386__))
// 256-bit forms of the two kernels, chosen at run time on processors with AVX2. (Not on
// Windows: there the compiler does not keep 32-byte stack spills aligned.)
#define VX_MIXER_AVX2 1
#include <immintrin.h>
namespace {

template <int S>
__attribute__((target("avx2"))) void dotSetsAvx2(const int16_t* in, int16_t* const* w, int n, int32_t* out) {
    __m256i sum[S];
    for (int s = 0; s < S; s++) sum[s] = _mm256_setzero_si256();
    int j = 0;
    for (; j + 16 <= n; j += 16) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + j));
        for (int s = 0; s < S; s++) {
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w[s] + j));
            sum[s] = _mm256_add_epi32(sum[s], _mm256_srai_epi32(_mm256_madd_epi16(a, b), 8));
        }
    }
    __m128i low[S];
    for (int s = 0; s < S; s++) low[s] = _mm_add_epi32(_mm256_castsi256_si128(sum[s]), _mm256_extracti128_si256(sum[s], 1));
    if (j + 8 <= n) {
        const __m128i a = load(in + j);
        for (int s = 0; s < S; s++) low[s] = _mm_add_epi32(low[s], _mm_srai_epi32(_mm_madd_epi16(a, load(w[s] + j)), 8));
        j += 8;
    }
    if (j < n) {
        alignas(16) static const int16_t kKeep[16] = {-1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0};
        const __m128i a = _mm_and_si128(load(in + j), load(kKeep + 8 - (n - j)));
        for (int s = 0; s < S; s++) low[s] = _mm_add_epi32(low[s], _mm_srai_epi32(_mm_madd_epi16(a, load(w[s] + j)), 8));
    }
    for (int s = 0; s < S; s++) out[s] = horizontal(low[s]);
}

template <int S>
__attribute__((target("avx2"))) void trainSetsAvx2(const int16_t* in, int16_t* const* w, int n, const int* err) {
    int j = 0;
    for (; j + 16 <= n; j += 16) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + j));
        for (int s = 0; s < S; s++) {
            const __m256i e = _mm256_set1_epi16(static_cast<short>(err[s]));
            __m256i* wp = reinterpret_cast<__m256i*>(w[s] + j);
            const __m256i step = _mm256_add_epi16(_mm256_mulhi_epi16(a, e), _mm256_srli_epi16(_mm256_mullo_epi16(a, e), 15));
            _mm256_storeu_si256(wp, _mm256_adds_epi16(_mm256_loadu_si256(wp), step));
        }
    }
    if (j < n) {
        const __m128i a = load(in + j);
        for (int s = 0; s < S; s++) {
            __m128i* wp = reinterpret_cast<__m128i*>(w[s] + j);
            _mm_storeu_si128(wp, _mm_adds_epi16(_mm_loadu_si128(wp), trainStep(a, _mm_set1_epi16(static_cast<short>(err[s])))));
        }
    }
}

bool haveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}

}  // namespace
#endif

// The dot products and training of the chosen weight sets, one pass over the inputs.
static void dotAll(const int16_t* in, int16_t* const* w, int sets, int n, int32_t* out) {
#ifdef VX_MIXER_AVX2
    if (haveAvx2()) {
        switch (sets) {
            case 4: dotSetsAvx2<4>(in, w, n, out); return;
            case 3: dotSetsAvx2<3>(in, w, n, out); return;
            case 2: dotSetsAvx2<2>(in, w, n, out); return;
            default: dotSetsAvx2<1>(in, w, n, out); return;
        }
    }
#endif
    switch (sets) {
        case 4: dotSets<4>(in, w, n, out); break;
        case 3: dotSets<3>(in, w, n, out); break;
        case 2: dotSets<2>(in, w, n, out); break;
        default: dotSets<1>(in, w, n, out); break;
    }
}

static void trainAll(const int16_t* in, int16_t* const* w, int sets, int n, const int* err) {
#ifdef VX_MIXER_AVX2
    if (haveAvx2()) {
        switch (sets) {
            case 4: trainSetsAvx2<4>(in, w, n, err); return;
            case 3: trainSetsAvx2<3>(in, w, n, err); return;
            case 2: trainSetsAvx2<2>(in, w, n, err); return;
            default: trainSetsAvx2<1>(in, w, n, err); return;
        }
    }
#endif
    switch (sets) {
        case 4: trainSets<4>(in, w, n, err); break;
        case 3: trainSets<3>(in, w, n, err); break;
        case 2: trainSets<2>(in, w, n, err); break;
        default: trainSets<1>(in, w, n, err); break;
    }
}

#else

int32_t vxMixer::dot(const int16_t* in, const int16_t* w, int n) { return dotScalar(in, w, n); }
void vxMixer::train(const int16_t* in, int16_t* w, int n, int err) { trainScalar(in, w, n, err); }

static void dotAll(const int16_t* in, int16_t* const* w, int sets, int n, int32_t* out) {
    for (int i = 0; i < sets; i++) out[i] = vxMixer::dotScalar(in, w[i], n);
}

static void trainAll(const int16_t* in, int16_t* const* w, int sets, int n, const int* err) {
    for (int i = 0; i < sets; i++) vxMixer::trainScalar(in, w[i], n, err[i]);
}

#endif

int vxMixer::p() {
    const int n = (count + 1) & ~1;
    int16_t* w[4];
    for (int i = 0; i < sets; i++) w[i] = weight + static_cast<size_t>(selected[i]) * inputs;
    int32_t dots[4];
    dotAll(input, w, sets, n, dots);
    if (sets >= 2) {
        const CmTables& t = cmTables();
        for (int i = 0; i < sets; i++) {
            out[i] = squash(dots[i] >> 8);
            // Appends to the inputs of `final`, whose count only update() resets, so a second p()
            // without an update() would add them twice.
            final->add(t.stretch[out[i]]);
        }
        return final->p();
    }
    // An input of 1024 with weight 16384 sums to 65536, shifts to 256 and squashes to 2994.
    out[0] = squash(dots[0] >> 8);
    return out[0];
}

void vxMixer::update(int bit) {
    const int n = (count + 7) & ~7;
    int16_t* w[4];
    int err[4];
    for (int i = 0; i < sets; i++) {
        w[i] = weight + static_cast<size_t>(selected[i]) * inputs;
        // Each selector learns from its own output, not from the final mix.
        err[i] = ((bit << 12) - out[i]) * 8;
        // A one bit predicted as 0 gives 4096 * 8 = 32768, which would wrap to -32768 in a 16-bit
        // lane and train the wrong way.
        if (err[i] == 32768) err[i] = 32767;
    }
    trainAll(input, w, sets, n, err);
    if (final) {
        vxMixer& f = *final;
        int err = ((bit << 12) - f.out[0]) * 8;
        if (err == 32768) err = 32767;
        for (int j = 0; j < f.count; j++) {
            // Moves about half as far as the first layer and rounds differently, so train() cannot
            // stand in here. Input 1000 with error 16384 gives 500, then 503 >> 2 = 125, against
            // 250 in trainScalar.
            int v = f.weight[j] + ((((f.input[j] * err * 2) >> 16) + 3) >> 2);
            f.weight[j] = static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
        }
        f.count = 0;
    }
    // Only the count is reset; the old input words stay in place until add() overwrites them.
    count = 0;
}
