#include "compression/ArithDecoder.h"

#include "foundation/Exceptions.h"

namespace {
// A source's window holds at most this many bytes; `fetch` leaves the count untouched when
// the window is already full, so the count starts there.
constexpr int kFullWindow = 65536;
}  // namespace

ArithDecoder::ArithDecoder(vxIDataSource* from) : source(from) {
    available = kFullWindow;
    window = source->fetch(available);
    if (available <= 0) throwDataError("compression/ArithDecoder", 17);
    position = 0;
    x1 = 0;
    x2 = 0xFFFFFFFFu;
    for (int i = 0; i < 4; i++) x = (x << 8) | nextByte();
}

ArithDecoder::~ArithDecoder() {
    if (source) source->consume(position);
}

void ArithDecoder::refill() {
    source->consume(position);
    position = 0;
    available = 0;
    window = source->fetch(available);
    if (available <= 0) {
        available = 0;
        throwDataError("compression/ArithFast", 187);
    }
}
