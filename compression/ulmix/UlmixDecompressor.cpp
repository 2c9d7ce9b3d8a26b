/*
 * Turns the coded stream back into bytes by running the shared model beside an arithmetic decoder.
 * For each bit, predict splits the decoder's interval, decide reads the bit and update teaches it
 * to the model, so the three must alternate strictly.
 */
#include "compression/ulmix/UlmixDecompressor.h"

vxUlmixDecompressor::vxUlmixDecompressor(vxIDataSource* source, uint32_t budget) : vxUlmixBase(budget) {
    decoder = new ArithDecoder(source);
}

vxUlmixDecompressor::~vxUlmixDecompressor() { RefCounted::release(decoder); }

void* vxUlmixDecompressor::queryInterface(int id) {
    return (id == 1 || id == 2 || id == 110) ? static_cast<vxIDecompressor*>(this) : nullptr;
}

void vxUlmixDecompressor::decompress(uint8_t* out, uint32_t count) {
    ArithDecoder& d = *decoder;
    for (uint32_t i = 0; i < count; i++) {
        while (d.decide(d.x1 + (d.x2 - d.x1) / 4096) == 0) {
            int k = 0;
            for (int b = 0; b < 3; b++) k = (k << 1) | d.decideHalf();
            int width = 0;
            for (int b = 0; b < k + 8; b++) width = (width << 1) | d.decideHalf();
            int bytes = d.decideHalf() << 1;
            bytes |= d.decideHalf();
            setImage(width, bytes);
        }
        startByte(previous);
        for (int b = 0; b < 8; b++) {
            const uint32_t p0 = static_cast<uint32_t>(predict());
            // p0 is the chance of a 0 in 1/4096 units; dividing the interval before multiplying
            // keeps the product within 32 bits.
            update(d.decide(d.x1 + p0 * ((d.x2 - d.x1) / 4096)));
        }
        previous = partial & 0xFF;
        out[i] = static_cast<uint8_t>(previous);
    }
}
