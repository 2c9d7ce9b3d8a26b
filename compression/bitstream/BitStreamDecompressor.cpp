#include "compression/bitstream/BitStreamDecompressor.h"

BitStreamDecompressor::BitStreamDecompressor(vxIDataSource* source, int historyBits, bool lsbFirst)
    : model(historyBits), lsbFirst(lsbFirst) {
    decoder = new ArithmeticDecoder(source);
}

BitStreamDecompressor::~BitStreamDecompressor() { RefCounted::release(decoder); }

void BitStreamDecompressor::decompress(uint8_t* out, uint32_t count) {
    ArithmeticDecoder& d = *decoder;
    BitStreamModel& m = model;
    for (uint32_t n = 0; n < count; n++) {
        m.beginByte();
        int v = 0;
        if (lsbFirst) {
            for (int b = 0; b < 8; b++) {
                const int y = d.decodeBit(static_cast<uint32_t>(m.predict(b)), 12);
                m.learn(y);
                v |= y << b;
            }
        } else {
            for (int b = 7; b >= 0; b--) {
                const int y = d.decodeBit(static_cast<uint32_t>(m.predict(b)), 12);
                m.learn(y);
                v |= y << b;
            }
        }
        m.endByte(v);
        out[n] = static_cast<uint8_t>(v);
    }
}
