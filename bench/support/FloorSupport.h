// What the floor benchmarks of the context-mixing codecs share (ulmix_floor_bench,
// quelm_floor_bench): tables of the real sizes to replay recorded bucket lookups in, the
// lookup of a slot, and a mixer with the decoders' arithmetic at the widest vector width the
// machine offers (AVX2, else the codec kit's own kernels), checked against the kit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VX_FLOOR_X86 1
#endif

#include "compression/Allocator.h"
#include "compression/cm/Logistic.h"
#include "compression/cm/Mixer.h"

namespace bench {

// ---- the tables

// kTables tables of the given sizes; a recorded lookup is (table id << 28 | bucket offset /
// kUnit). Every page is touched once beforehand unless `fault` is false.
template <int kTables, int kUnit>
struct FloorTables {
    uint8_t* memory[kTables] = {};
    size_t bytes[kTables] = {};
    explicit FloorTables(const size_t* tableBytes, bool fault = true) {
        for (int i = 0; i < kTables; i++) {
            bytes[i] = tableBytes[i];
            if (bytes[i] == 0) continue;
            memory[i] = static_cast<uint8_t*>(vxAllocator::instance().allocate(bytes[i] + 64, true));
            if (fault)
                for (size_t k = 0; k < bytes[i]; k += 4096) memory[i][k] = 1;
        }
    }
    ~FloorTables() {
        for (uint8_t* p : memory)
            if (p) vxAllocator::instance().free(p);
    }
    FloorTables(const FloorTables&) = delete;
    FloorTables& operator=(const FloorTables&) = delete;
    uint8_t* bucket(uint32_t code) const { return memory[code >> 28] + size_t(code & 0x0FFFFFFF) * kUnit; }
};

// Both cache lines of each of the n buckets (80 bytes when Large, else 20).
template <bool Large, class Tables>
inline void prefetchBuckets(const Tables& t, const uint32_t* codes, int n) {
    for (int c = 0; c < n; c++) {
        const uint8_t* b = t.bucket(codes[c]);
        __builtin_prefetch(b);
        __builtin_prefetch(b + (Large ? 79 : 19));
    }
}

// The slot of a bucket whose check word matches `key` (the first slot when none does; a
// one-slot bucket that does not match is claimed, its check word set).
template <bool Large>
inline uint8_t* findSlot(uint8_t* b, uint32_t key) {
    if (!Large) {
        uint32_t w;
        std::memcpy(&w, b, 4);
        if (w != key) std::memcpy(b, &key, 4);
        return b + 4;
    }
    uint32_t w[4];
    std::memcpy(w, b, 16);
    int k = 0;
    k = w[3] == key ? 3 : k;
    k = w[2] == key ? 2 : k;
    k = w[1] == key ? 1 : k;
    return b + 16 + 16 * k;
}

// ---- the mixer

// Weight sets of Width words (the padded input count), the chosen sets' outputs and, with
// more than one set, the second layer over them.
template <int Width>
struct FloorMixer {
    std::vector<int16_t> weights;
    int16_t final[8] = {};
    int out[4] = {2048, 2048, 2048, 2048};
    int finalOut = 2048;
    explicit FloorMixer(size_t sets) : weights(sets * Width + 16) {}
};

inline int errorOf(int bit, int out) {
    const int e = ((bit << 12) - out) * 8;
    return e == 32768 ? 32767 : e;
}

// The second layer and its training are a handful of scalar operations (S is 1, 2 or 4).
template <int S, class M>
inline int mixFinal(M& m, const int32_t* dots, int16_t* stretched) {
    const CmTables& t = cmTables();
    for (int s = 0; s < S; s++) m.out[s] = squash(dots[s] >> 8);
    if (S == 1) return m.out[0];
    for (int s = 0; s < S; s++) stretched[s] = static_cast<int16_t>(t.stretch[m.out[s]]);
    int32_t sum = 0;
    for (int s = 0; s < S; s += 2) sum += (stretched[s] * m.final[s] + stretched[s + 1] * m.final[s + 1]) >> 8;
    m.finalOut = squash(sum >> 8);
    return m.finalOut;
}

template <int S, class M>
inline void trainFinal(M& m, const int16_t* stretched, int bit) {
    if (S == 1) return;
    const int err = errorOf(bit, m.finalOut);
    for (int j = 0; j < S; j++) {
        const int v = m.final[j] + ((((stretched[j] * err * 2) >> 16) + 3) >> 2);
        m.final[j] = static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
    }
}

#ifdef VX_FLOOR_X86
// One bit: the dot products of `in` (count inputs) with the S sets, the second layer, then the
// training; returns the mixed probability.
template <int S, int Width>
__attribute__((target("avx2"))) int mixBitAvx2(FloorMixer<Width>& m, const int16_t* in, int count,
                                               const uint16_t* sets, int bit) {
    int16_t* w[S];
    for (int s = 0; s < S; s++) w[s] = m.weights.data() + size_t(sets[s]) * Width;
    const int n = (count + 1) & ~1;
    alignas(32) static const int16_t kKeep[32] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                                  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0};
    __m256i sum[S];
    for (int s = 0; s < S; s++) sum[s] = _mm256_setzero_si256();
    int j = 0;
    for (; j + 16 <= n; j += 16) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + j));
        for (int s = 0; s < S; s++)
            sum[s] = _mm256_add_epi32(
                sum[s], _mm256_srai_epi32(_mm256_madd_epi16(a, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w[s] + j))), 8));
    }
    if (j < n) {
        const __m256i keep = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kKeep + 16 - (n - j)));
        const __m256i a = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + j)), keep);
        for (int s = 0; s < S; s++)
            sum[s] = _mm256_add_epi32(
                sum[s], _mm256_srai_epi32(_mm256_madd_epi16(a, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w[s] + j))), 8));
    }
    int32_t dots[S];
    for (int s = 0; s < S; s++) {
        __m128i x = _mm_add_epi32(_mm256_castsi256_si128(sum[s]), _mm256_extracti128_si256(sum[s], 1));
        x = _mm_add_epi32(x, _mm_srli_si128(x, 8));
        x = _mm_add_epi32(x, _mm_srli_si128(x, 4));
        dots[s] = _mm_cvtsi128_si32(x);
    }
    int16_t stretched[S > 1 ? S : 2];
    const int p = mixFinal<S>(m, dots, stretched);
    const int t = (count + 7) & ~7;
    __m256i e[S];
    for (int s = 0; s < S; s++) e[s] = _mm256_set1_epi16(static_cast<short>(errorOf(bit, m.out[s])));
    j = 0;
    for (; j + 16 <= t; j += 16) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + j));
        for (int s = 0; s < S; s++) {
            __m256i* wp = reinterpret_cast<__m256i*>(w[s] + j);
            const __m256i step = _mm256_add_epi16(_mm256_mulhi_epi16(a, e[s]), _mm256_srli_epi16(_mm256_mullo_epi16(a, e[s]), 15));
            _mm256_storeu_si256(wp, _mm256_adds_epi16(_mm256_loadu_si256(wp), step));
        }
    }
    for (; j < t; j += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + j));
        for (int s = 0; s < S; s++) {
            __m128i* wp = reinterpret_cast<__m128i*>(w[s] + j);
            const __m128i es = _mm256_castsi256_si128(e[s]);
            const __m128i step = _mm_add_epi16(_mm_mulhi_epi16(a, es), _mm_srli_epi16(_mm_mullo_epi16(a, es), 15));
            _mm_storeu_si128(wp, _mm_adds_epi16(_mm_loadu_si128(wp), step));
        }
    }
    trainFinal<S>(m, stretched, bit);
    return p;
}
#endif

// The same with the codec kit's own kernels (SSE2 where built with it).
template <int S, int Width>
int mixBitKit(FloorMixer<Width>& m, const int16_t* in, int count, const uint16_t* sets, int bit) {
    int16_t* w[S];
    int32_t dots[S];
    for (int s = 0; s < S; s++) {
        w[s] = m.weights.data() + size_t(sets[s]) * Width;
        dots[s] = vxMixer::dot(in, w[s], (count + 1) & ~1);
    }
    int16_t stretched[S > 1 ? S : 2];
    const int p = mixFinal<S>(m, dots, stretched);
    for (int s = 0; s < S; s++) vxMixer::train(in, w[s], (count + 7) & ~7, errorOf(bit, m.out[s]));
    trainFinal<S>(m, stretched, bit);
    return p;
}

template <int S, int Width>
inline int mixBit(bool avx2, FloorMixer<Width>& m, const int16_t* in, int count, const uint16_t* sets, int bit) {
#ifdef VX_FLOOR_X86
    if (avx2) return mixBitAvx2<S, Width>(m, in, count, sets, bit);
#endif
    (void)avx2;
    return mixBitKit<S, Width>(m, in, count, sets, bit);
}

// The wide kernel must give the kit's results: two mixers of `weightSets` sets run side by side
// over the recorded bits (at most 200,000), with input vectors taken from the recorded ring
// of `ring` vectors and S chosen sets per bit.
template <int S, int Width>
bool kernelsAgree(bool avx2, size_t weightSets, const std::vector<int16_t>& inputs, int ring,
                  const std::vector<uint8_t>& counts, const std::vector<uint16_t>& sets, const std::vector<uint8_t>& bits) {
    FloorMixer<Width> a(weightSets), b(weightSets);
    const size_t n = bits.size() < 200000 ? bits.size() : 200000;
    for (size_t i = 0; i < n; i++) {
        const int16_t* in = &inputs[(i % ring) * Width];
        const int pa = mixBit<S, Width>(avx2, a, in, counts[i], &sets[S * i], bits[i]);
        const int pb = mixBitKit<S, Width>(b, in, counts[i], &sets[S * i], bits[i]);
        if (pa != pb) return false;
    }
    return a.weights == b.weights;
}

}  // namespace bench
