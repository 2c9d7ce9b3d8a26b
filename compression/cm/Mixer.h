// vxMixer: the gated linear mixer of the context-mixing codecs.
//
// Inputs are signed 16-bit stretched probabilities (added in a fixed order each bit); weights
// are signed 16-bit (1.0 = 65536 / 256 scaled so that a weight of 256 passes an input through
// at 1/256 before the final >> 8). Each of `sets` selectors picks one weight set (its index
// `selected`[i] already includes i * contexts); the dot product sums input pairs, each pair
// shifted right by 8, and its value >> 8 is squashed into that selector's 12-bit `out`. With
// two or more selectors a second mixer (`final`, one set, one input per selector) mixes the
// stretched outputs. Training moves every weight of each chosen set by
// ((input * err * 2 >> 16) + 1) >> 1 with err = (bit * 4096 - out) * 8, saturating at 16 bits.
//
// The dot product and the training run over the whole padded width in steps of 8 words, as
// the format's reference arithmetic does: an odd input count also reads the word just past it
// (left from an earlier bit), and training covers count rounded up to 8.
#pragma once

#include <cstdint>

#include "compression/Allocator.h"

class vxMixer {
public:
    vxMixer() = default;
    ~vxMixer() { release(); }
    vxMixer(const vxMixer&) = delete;
    vxMixer& operator=(const vxMixer&) = delete;

    // n inputs (padded to a multiple of 8), `contexts` weight sets per selector, `sets`
    // selectors (1..4). Throws vxMemoryAllocException when the allocator cannot serve.
    void create(vxIAllocator* from, int n, int contexts, int sets);
    void release();

    void add(int x) { input[count++] = static_cast<int16_t>(x); }
    // The mixed 12-bit probability of a one.
    int p();
    void update(int bit);
    // The same for `sets` == S, inline with 128-bit kernels (defined in MixerKernels.h).
    template <int S>
    int pOf();
    template <int S>
    void updateOf(int bit);
    int pShort();  // pOf<1>() for at most 16 input words, in scalars (MixerKernels.h)

    // The reference forms of the two kernels (dot product over n words, n even; training of
    // n words, n a multiple of 8), used where no vector unit is available and by the tests.
    // Also where few inputs were just stored one word at a time, which a vector load would
    // wait for. Each pair is summed as the vector unit does, wrapping in 32 bits.
    static int32_t dotScalar(const int16_t* in, const int16_t* w, int n) {
        uint32_t sum = 0;
        for (int j = 0; j < n; j += 2) {
            const uint32_t pair = static_cast<uint32_t>(in[j] * w[j]) + static_cast<uint32_t>(in[j + 1] * w[j + 1]);
            sum += static_cast<uint32_t>(static_cast<int32_t>(pair) >> 8);
        }
        return static_cast<int32_t>(sum);
    }
    static void trainScalar(const int16_t* in, int16_t* w, int n, int err);
    static int32_t dot(const int16_t* in, const int16_t* w, int n);
    static void train(const int16_t* in, int16_t* w, int n, int err);

    vxIAllocator* allocator = nullptr;
    int selected[4] = {};
    int sets = 0;
    int inputs = 0;    // N, the padded input count
    int contexts = 0;  // M
    int count = 0;
    int16_t* input = nullptr;
    int16_t* weight = nullptr;
    int out[4] = {2048, 2048, 2048, 2048};
    vxMixer* final = nullptr;

private:
    void* memory = nullptr;
};
