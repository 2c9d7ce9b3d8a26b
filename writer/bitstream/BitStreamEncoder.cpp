#include "writer/bitstream/BitStreamEncoder.h"

#include <stdexcept>

#include "compression/bitstream/BitStreamModel.h"
#include "writer/ArithEncoder.h"

namespace {

inline void codeBit(RangeEncoder& coder, BitStreamModel& m, int b, int y) {
    const int p = m.predict(b);
    // With p = 0 a zero has an empty interval and cannot be coded.
    if (p == 0 && y == 0) throw std::runtime_error("bit-stream model gives a coded zero no room");
    coder.encodeBit(y, static_cast<uint32_t>(p), 12);
    m.learn(y);
}

}  // namespace

std::vector<uint8_t> encodeBitStream(const uint8_t* data, size_t size, int historyBits, bool lsbFirst) {
    std::vector<uint8_t> out;
    RangeEncoder coder(out);
    BitStreamModel m(historyBits);
    for (size_t n = 0; n < size; n++) {
        const int v = data[n];
        m.beginByte();
        if (lsbFirst) {
            for (int b = 0; b < 8; b++) codeBit(coder, m, b, (v >> b) & 1);
        } else {
            for (int b = 7; b >= 0; b--) codeBit(coder, m, b, (v >> b) & 1);
        }
        m.endByte(v);
    }
    coder.flush();
    return out;
}
