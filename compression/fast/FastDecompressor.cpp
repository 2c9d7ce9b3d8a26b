#include "compression/fast/FastDecompressor.h"

#include <algorithm>

FastBitDecoder::Window FastBitDecoder::refill(ArithDecoder& owner, int used) {
    owner.position = used;
    owner.available = used;
    owner.nextByte();  // hands the window back and refills it, or throws at the end of the data
    return Window{owner.window, owner.available};
}

FastDecompressor::FastDecompressor(vxIDataSource* source, uint32_t param, int fastParam, bool lists, bool external)
    : model(param, fastParam, lists, external) {
    decoder = new ArithDecoder(source);
}

FastDecompressor::~FastDecompressor() { RefCounted::release(decoder); }

void FastDecompressor::fill(uint32_t needed) {
    const uint32_t target = std::min(needed, FastModel::kFillStep);
    FastRangeDecoder coder(*decoder);
    static const FastToken none;
    while (model.position - model.readPos < target) model.codeToken(coder, none);
}

void FastDecompressor::decompress(uint8_t* out, uint32_t count) {
    while (count > 0) {
        fill(count);
        const uint32_t n = std::min(model.position - model.readPos, count);
        model.take(out, n);
        out += n;
        count -= n;
    }
}
