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
    if (model.external)
        fillWith<FastModel::AnyFlags>(needed);
    else if (model.lists)
        fillWith<FastModel::Listed>(needed);
    else
        fillWith<FastModel::Plain>(needed);
}

template <FastModel::Build build>
void FastDecompressor::fillWith(uint32_t needed) {
    // A token can add up to kMaxLength bytes beyond the target, and bytes not yet handed out
    // must not be overwritten in the ring: on the smallest rings (W >= 16384) the target stays
    // a longest match below W.
    const uint32_t target = std::min({needed, FastModel::kFillStep, model.W - FastModel::kMaxLength});
    FastRangeDecoder coder(*decoder);
    static const FastToken none;
    while (model.position - model.readPos < target) {
        if (coder.end - coder.cursor < FastRangeDecoder::kTokenBytes) {
            model.codeToken<build>(coder, none);
            continue;
        }
        // Tokens while the window holds enough bytes for one more.
        FastStretchDecoder run;
        run.cursor = coder.cursor;
        run.low = coder.low;
        run.width = coder.width;
        run.offset = coder.offset;
        const uint8_t* const last = coder.end - FastRangeDecoder::kTokenBytes;
        while (run.cursor <= last && model.position - model.readPos < target) model.codeToken<build>(run, none);
        coder.cursor = run.cursor;
        coder.low = run.low;
        coder.width = run.width;
        coder.offset = run.offset;
    }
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
