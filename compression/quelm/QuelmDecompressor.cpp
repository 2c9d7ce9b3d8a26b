/*
 * Serves byte requests in rounds: each picks the token loop compiled for the variant, runs it
 * until enough bytes are pending, then drains the ring.
 */
#include "compression/quelm/QuelmDecompressor.h"

#include <algorithm>

namespace {
// Tokens are decoded in runs of at most this many pending bytes.
constexpr uint32_t kFillStep = 65536;
}  // namespace

vxQuelmDecompressor::vxQuelmDecompressor(int variant, vxIDataSource* source, uint32_t budget)
    : vxQuelmBase(variant, budget) {
    decoder = new ArithDecoder(source);
}

vxQuelmDecompressor::~vxQuelmDecompressor() { RefCounted::release(decoder); }

// An escape token adds no bytes, so the loop tests the pending count, which may already meet the
// target.
template <int V>
void vxQuelmDecompressor::run(uint32_t target) {
    QuelmDecoderCoder coder(*decoder);
    static const QuelmToken none;
    while (position - readPos < target) codeToken<V>(coder, none);
}

void vxQuelmDecompressor::fill(uint32_t needed) {
    const uint32_t target = std::min(needed, kFillStep);
    switch (variant) {
        case 0: run<0>(target); break;
        case 1: run<1>(target); break;
        case 2: run<2>(target); break;
        default: run<3>(target); break;
    }
}

void vxQuelmDecompressor::decompress(uint8_t* out, uint32_t count) {
    while (count > 0) {
        fill(count);
        // Tokens can overshoot: with nothing pending, a 46-byte match decoded for a 10-byte
        // request leaves 36 for later.
        const uint32_t n = std::min(position - readPos, count);
        take(out, n);
        out += n;
        count -= n;
    }
}
