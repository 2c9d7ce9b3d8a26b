/*
 * Predicts the next byte from bytes up to two pixels left and two rows up in the history ring,
 * then, for two or more bytes per pixel, blends in estimates carried over from the preceding
 * channels. Each call leaves its unblended estimates and the texture context in members that
 * update reads, so predict has to run before update for the same position. A decoder must repeat
 * the encoder's integer rounding exactly, so the order of shifts and divisions here is part of the
 * format.
 */
#include "compression/lz/ImagePredictor.h"

#include <algorithm>
#include <cstdlib>

namespace {

struct Ring {
    const uint8_t* ring;
    int64_t W;
    int64_t m;
    // The byte k back (k may be negative or exceed the ring: indexes wrap around it).
    int back(int64_t k) const {
        int64_t i = m - k;
        if (i < 0 || i >= W) {
            i %= W;
            // The remainder of a negative index is zero or negative, hence the added W: W = 100, m
            // = 5 and k = 10 turn -5 into 95.
            if (i < 0) i += W;
        }
        return ring[i];
    }
};

int clamp255(int64_t v) { return v < 0 ? 0 : v > 255 ? 255 : static_cast<int>(v); }

}  // namespace

int ImagePredictor::predict(const uint8_t* ring, uint32_t W, uint32_t m, uint32_t position, int b, int d) {
    Ring r{ring, W, m};
    const int N = r.back(d), Wb = r.back(b), NW = r.back(d + b);

    // Gradient predictor.
    int g;
    if (b == 0) {
        g = 128;
    } else if (position < static_cast<uint32_t>(d)) {
        g = Wb;
    } else {
        const int NN = r.back(2 * d), NE = r.back(d - b), WW = r.back(2 * b), NNW = r.back(2 * d + b);
        const int dv = std::abs(N - NN) + std::abs(Wb - NW) + std::abs(NW - NNW);
        const int dh = std::abs(Wb - WW) + std::abs(N - NW) + std::abs(N - NE);
        const int sum = dh + dv;
        energy = sum <= 4 ? 0 : sum <= 14 ? 1 : sum <= 24 ? 2 : sum <= 41 ? 3 : sum <= 59 ? 4 : sum <= 84 ? 5 : sum <= 139 ? 6 : 7;
        // The upper neighbours become 128 by ring index, not by position, so this also happens
        // whenever the ring has just wrapped.
        const int64_t mi = m;
        const int w = position < static_cast<uint32_t>(b) ? 128 : Wb;
        const int n = mi < d ? 128 : N;
        const int nw = mi < int64_t(d) + b ? 128 : NW;
        const int ne = mi < int64_t(d) - b ? 128 : NE;
        int v;
        if (dv - dh >= 71) {
            v = w;
        } else if (dh - dv >= 71) {
            v = n;
        } else {
            // With w = 100, n = 110, nw = 100 and ne = 108 this gives 2 + 105 = 107; dv - dh = 40
            // then pulls it towards w, to (107 + 100 + 1) / 2 = 104.
            v = (ne - nw) / 4 + ((w + n) >> 1);
            if (dv - dh >= 33)
                v = (v + w + 1) / 2;
            else if (dv - dh >= 9)
                v = (3 * v + w + 2) / 4;
            else if (dh - dv >= 33)
                v = (v + n + 1) / 2;
            else if (dh - dv >= 9)
                v = (3 * v + n + 2) / 4;
        }
        texture = (energy << 8) | (v < w ? 1 : 0) | (v < n ? 2 : 0) | (v < nw ? 4 : 0) | (v < ne ? 8 : 0) |
                  (v < WW ? 16 : 0) | (v < NN ? 32 : 0) | (v < 2 * Wb - WW ? 64 : 0) | (v < 2 * N - NN ? 128 : 0);
        const int32_t count = biasCount[texture];
        if (count > 0 && sum > 15 && int64_t(position) > 2 * int64_t(d)) v += (biasSum[texture] + count / 2) / count;
        g = v;
    }
    g = clamp255(g);
    predGap = g;
    if (b <= 1) return g;

    // Channel differences: the neighbours' difference to the previous channel, carried over.
    const int c1 = r.back(1);
    {
        const int d1 = N - r.back(d + 1), d2 = Wb - r.back(b + 1);
        // The value d1 + d2 minus the upper-left difference, held between d1 and d2: 5 and 9 with
        // an upper-left 7 give 7, but with 2 they give 9 instead of 12.
        const int t = std::min(std::max(r.back(d + b + 1) + d1 + d2 - NW, std::min(d1, d2)), std::max(d1, d2));
        predChannelA = (c1 + t) & 0xFF;
    }
    const int a = predChannelA;
    const uint32_t base = position + errOffset;
    auto errorSum = [&](int j) {
        const uint16_t* e = errMap[j];
        const uint32_t ud = static_cast<uint32_t>(d), ub = static_cast<uint32_t>(b);
        return int64_t(e[(base - ud) & 0xFFFF]) + e[(base - 2 * ud) & 0xFFFF] + e[(base - ub) & 0xFFFF] +
               e[(base - 2 * ub) & 0xFFFF] + e[(base - ub - ud) & 0xFFFF] + e[(base + ub - ud) & 0xFFFF] +
               e[(base - 2 * ud - ub) & 0xFFFF] + e[(base - 2 * ub - ud) & 0xFFFF];
    };
    int64_t Eg = errorSum(0), Ea = errorSum(1);
    if (b == 2) {
        // Each estimate is weighted by the other's error, so the better one counts more: Eg = 300
        // and Ea = 50 give a 300 parts of 400 and g 100.
        const int64_t total = Eg + 2 * Ea;
        if (total > 5) return clamp255(((total >> 1) + a * Eg + g * 2 * Ea) / total);
        return clamp255((a + g + 1) / 2);
    }

    const int c2 = r.back(2);
    {
        const int d1 = N - r.back(d + 2), d2 = Wb - r.back(b + 2);
        const int t = std::min(std::max(r.back(d + b + 2) + d1 + d2 - NW, std::min(d1, d2)), std::max(d1, d2));
        predChannelB = (c2 + t) & 0xFF;
    }
    const int c = predChannelB;
    int64_t Ec = errorSum(2);
    // Halving all three together roughly keeps their ratios and bounds each pairwise product by
    // 2^28.
    while (Eg > 16384 || Ea > 16384 || Ec > 16384) {
        Eg >>= 1;
        Ea >>= 1;
        Ec >>= 1;
    }
    const int64_t K = Ea * Eg;
    const int64_t Lw = K + 4 * Ec * Ea + 2 * Ec * Eg;
    if (Lw > 5) return clamp255((K * c + 2 * (Ec * Eg * a + 2 * g * Ec * Ea) + Lw / 2) / Lw);
    return clamp255((g + 4 * a + 2 * c + 3) / 7);
}
