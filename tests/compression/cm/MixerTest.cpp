// The gated linear mixer: vector kernels against the scalar reference, the first prediction,
// and the padded width read with an odd input count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "compression/cm/Logistic.h"
#include "compression/cm/Mixer.h"
#include "compression/cm/MixerKernels.h"

TEST(MixerTest, KernelsMatchTheScalarReference) {
    uint32_t r = 99;
    auto next = [&r](int range) {
        r = r * 1664525u + 1013904223u;
        return static_cast<int>((r >> 8) % (2 * range + 1)) - range;
    };
    for (int round = 0; round < 200; round++) {
        const int range = round % 2 ? 32767 : 5000;
        std::vector<int16_t> in(160), w(160), w2;
        for (int16_t& x : in) x = static_cast<int16_t>(next(range));
        for (int16_t& x : w) x = static_cast<int16_t>(next(32767));
        const int n = 2 * (1 + round % 76);
        EXPECT_EQ(vxMixer::dot(in.data(), w.data(), n), vxMixer::dotScalar(in.data(), w.data(), n)) << round;
        int err = next(32767);
        if (err == -32768) err = -32767;
        w2 = w;
        vxMixer::train(in.data(), w.data(), 152, err);
        vxMixer::trainScalar(in.data(), w2.data(), 152, err);
        ASSERT_EQ(w, w2) << round;
    }
}

TEST(MixerTest, FirstPredictionAndTraining) {
    vxMixer m;
    m.create(&vxAllocator::instance(), 5, 4, 2);
    EXPECT_EQ(m.inputs, 8);
    ASSERT_NE(m.final, nullptr);
    EXPECT_EQ(m.final->inputs, 8);
    for (int x : {100, -200, 300, 400, 500}) m.add(x);
    m.selected[0] = 1;
    m.selected[1] = 4 + 2;
    EXPECT_EQ(m.p(), squash(0));  // all weights zero
    m.update(1);
    EXPECT_EQ(m.count, 0);
    EXPECT_EQ(m.final->count, 0);
    // err = (4096 - 2047) * 8; the chosen sets learned, the others did not.
    const int err = (4096 - 2047) * 8;
    EXPECT_EQ(m.weight[1 * 8 + 0], ((100 * err * 2 >> 16) + 1) >> 1);
    EXPECT_EQ(m.weight[6 * 8 + 1], ((-200 * err * 2 >> 16) + 1) >> 1);
    EXPECT_EQ(m.weight[0], 0);
    // The second layer steps by a quarter: inputs stretch(2047) are 0, so nothing moved.
    EXPECT_EQ(m.final->weight[0], 0);
}

TEST(MixerTest, OddCountReadsTheWordLeftFromAnEarlierBit) {
    vxMixer m;
    m.create(&vxAllocator::instance(), 4, 1, 1);
    for (int i = 0; i < 4; i++) m.weight[i] = 4096;
    for (int x : {0, 0, 0, 1000}) m.add(x);
    m.p();
    m.update(0);
    // Three inputs now; the fourth word still holds 1000 and its (trained) weight counts.
    for (int x : {0, 0, 0}) m.add(x);
    const int w3 = m.weight[3];
    EXPECT_EQ(m.p(), squash(((1000 * w3) >> 8) >> 8));
}

namespace {

// The inline forms for the mixer's own selector count.
int pInline(vxMixer& m) {
    switch (m.sets) {
        case 4: return m.pOf<4>();
        case 3: return m.pOf<3>();
        case 2: return m.pOf<2>();
        default: return m.pOf<1>();
    }
}

void updateInline(vxMixer& m, int bit) {
    switch (m.sets) {
        case 4: m.updateOf<4>(bit); break;
        case 3: m.updateOf<3>(bit); break;
        case 2: m.updateOf<2>(bit); break;
        default: m.updateOf<1>(bit); break;
    }
}

}  // namespace

// p() and update() take the widest kernels the processor has, pOf() and updateOf() the inline
// 128-bit ones, pShort() (one selector, up to 16 words) scalar sums; over many bits, with
// weights driven into saturation, all must give what the scalar reference gives, for every
// input count modulo 16 and every number of selectors.
TEST(MixerTest, MixingAndTrainingMatchTheScalarReferenceForEveryWidth) {
    uint32_t r = 7;
    auto next = [&r](int range) {
        r = r * 1664525u + 1013904223u;
        return static_cast<int>((r >> 8) % (2 * range + 1)) - range;
    };
    const CmTables& t = cmTables();
    for (int form = 0; form < 3; form++) {
        const bool inlined = form > 0;
        for (int sets = 1; sets <= 4; sets++) {
            for (int n = 1; n <= 40; n += (n < 18 ? 1 : 7)) {
                vxMixer m;
                m.create(&vxAllocator::instance(), n, 3, sets);
                const int N = m.inputs;
                if (form == 2 && (sets > 1 || N > 16)) continue;
                std::vector<int16_t> w(m.weight, m.weight + static_cast<size_t>(N) * 3 * sets);
                std::vector<int16_t> fw(8, 0), in(N, 0);
                int out[4] = {2048, 2048, 2048, 2048}, finalOut = 2048;
                for (int bit = 0; bit < 300; bit++) {
                    for (int j = 0; j < n; j++) {
                        in[j] = static_cast<int16_t>(next(bit % 3 ? 2047 : 32767));
                        m.add(in[j]);
                    }
                    int sel[4];
                    for (int i = 0; i < sets; i++) m.selected[i] = sel[i] = i * 3 + (bit + i) % 3;
                    const int y = bit % 5 ? 1 : 0;
                    // Reference.
                    int expected;
                    int16_t stretched[4] = {};
                    for (int i = 0; i < sets; i++)
                        out[i] = squash(
                            vxMixer::dotScalar(in.data(), &w[static_cast<size_t>(sel[i]) * N], (n + 1) & ~1) >> 8);
                    if (sets >= 2) {
                        for (int i = 0; i < sets; i++) stretched[i] = t.stretch[out[i]];
                        finalOut = squash(vxMixer::dotScalar(stretched, fw.data(), (sets + 1) & ~1) >> 8);
                        expected = finalOut;
                    } else {
                        expected = out[0];
                    }
                    ASSERT_EQ(form == 2 ? m.pShort() : inlined ? pInline(m) : m.p(), expected)
                        << "form " << form << ", " << sets << " sets, " << n << " inputs, bit " << bit;
                    if (inlined)
                        updateInline(m, y);
                    else
                        m.update(y);
                    for (int i = 0; i < sets; i++) {
                        int err = ((y << 12) - out[i]) * 8;
                        if (err == 32768) err = 32767;
                        vxMixer::trainScalar(in.data(), &w[static_cast<size_t>(sel[i]) * N], (n + 7) & ~7, err);
                    }
                    if (sets >= 2) {
                        int err = ((y << 12) - finalOut) * 8;
                        if (err == 32768) err = 32767;
                        for (int j = 0; j < sets; j++) {
                            const int v = fw[j] + ((((stretched[j] * err * 2) >> 16) + 3) >> 2);
                            fw[j] = static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
                        }
                    }
                }
                ASSERT_TRUE(std::equal(w.begin(), w.end(), m.weight)) << sets << " sets, " << n << " inputs";
            }
        }
    }
}
