/*
 * Produces bytes by running the bit model and the arithmetic decoder in step: the model gives each
 * bit a probability, the decoder returns the bit, and the model learns it before the next one.
 */
#include "compression/bitstream/BitStreamDecompressor.h"

BitStreamDecompressor::BitStreamDecompressor(vxIDataSource* source, int historyBits, bool lsbFirst)
    : model(historyBits), lsbFirst(lsbFirst) {
    decoder = new ArithmeticDecoder(source);
}

BitStreamDecompressor::~BitStreamDecompressor() { RefCounted::release(decoder); }

namespace {

struct BitDecoder {
    ArithmeticDecoder& d;
    int operator()(int p) { return d.decodeBit(static_cast<uint32_t>(p), 12); }
};

void decodeBytes(BitStreamModel& m, ArithmeticDecoder& d, bool lsbFirst, uint8_t* out, uint32_t count) {
    BitDecoder coder{d};
    // Bit position b = s for the least-significant-first order, 7 - s otherwise.
    const int flip = lsbFirst ? 0 : 7;
    for (uint32_t n = 0; n < count; n++) {
        m.beginByte();
        int v = 0;
        for (int s = 0; s < 8; s++) {
            // For 0..7, s ^ 7 equals 7 - s: s = 2 gives bit 5.
            const int b = s ^ flip;
            v |= m.codeBit(b, coder) << b;
        }
        // Matching works on whole bytes, so this waits for all eight bits.
        m.endByte(v);
        out[n] = static_cast<uint8_t>(v);
    }
}

}  // namespace

void BitStreamDecompressor::decompress(uint8_t* out, uint32_t count) {
    decodeBytes(model, *decoder, lsbFirst, out, count);
}
