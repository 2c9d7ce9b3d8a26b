#include "compression/fast/FastDecompressor.h"

#include <algorithm>

uint32_t FastBitDecoder::slowByte() {
    owner.position = position;
    owner.available = available;
    owner.window = window;
    const uint32_t b = owner.nextByte();  // refills the window, or throws at the end of data
    window = owner.window;
    available = owner.available;
    position = owner.position;
    return b;
}

FastDecompressor::FastDecompressor(vxIDataSource* source, uint32_t param, int fastParam, bool lists, bool external)
    : model(param, fastParam, lists, external) {
    decoder = new ArithDecoder(source);
}

FastDecompressor::~FastDecompressor() { RefCounted::release(decoder); }

void FastDecompressor::fill(uint32_t needed) {
    const uint32_t target = std::min(needed, FastModel::kFillStep);
    FastBitDecoder coder(*decoder);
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
