/*
 * Codes bytes one bit at a time, with the model supplying the probability and the range coder
 * writing the output.
 */
#include "writer/bitstream/BitStreamEncoder.h"

#include <stdexcept>

#include "compression/bitstream/BitStreamModel.h"
#include "writer/ArithEncoder.h"

namespace {

struct BitEncoder {
    RangeEncoder& coder;
    // The bit being coded; it must be set before each codeBit call, because the callback receives
    // only the probability.
    int y;
    int operator()(int p) {
        // With p = 0 a zero has an empty interval and cannot be coded.
        if (p == 0 && y == 0) throw std::runtime_error("bit-stream model gives a coded zero no room");
        coder.encodeBit(y, static_cast<uint32_t>(p), 12);
        return y;
    }
};

void encodeBytes(BitStreamModel& m, RangeEncoder& coder, const uint8_t* data, size_t size, bool lsbFirst) {
    BitEncoder bitCoder{coder, 0};
    const int flip = lsbFirst ? 0 : 7;
    for (size_t n = 0; n < size; n++) {
        const int v = data[n];
        m.beginByte();
        for (int s = 0; s < 8; s++) {
            // With flip 7, s = 0 gives bit 7 and s = 7 gives bit 0; with flip 0 the order is
            // reversed.
            const int b = s ^ flip;
            bitCoder.y = (v >> b) & 1;
            m.codeBit(b, bitCoder);
        }
        m.endByte(v);
    }
}

}  // namespace

std::vector<uint8_t> encodeBitStream(const uint8_t* data, size_t size, int historyBits, bool lsbFirst) {
    std::vector<uint8_t> out;
    RangeEncoder coder(out);
    BitStreamModel m(historyBits);
    encodeBytes(m, coder, data, size, lsbFirst);
    coder.flush();
    return out;
}
