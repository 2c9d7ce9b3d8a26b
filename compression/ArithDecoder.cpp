/*
 * Connects the decoder's bit decisions to a byte source, opening, refilling and finally consuming
 * its window.
 */
#include "compression/ArithDecoder.h"

#include "compression/CodedBytes.h"
#include "foundation/Exceptions.h"

ArithDecoder::ArithDecoder(vxIDataSource* from) : source(from) {
    window = codedbytes::open(source, available, "compression/ArithDecoder", 17);
    position = 0;
    x1 = 0;
    x2 = 0xFFFFFFFFu;
    // The first byte ends up highest: 12 34 56 78 gives x = 0x12345678.
    for (int i = 0; i < 4; i++) x = (x << 8) | nextByte();
}

ArithDecoder::~ArithDecoder() {
    if (source) source->consume(position);
}

void ArithDecoder::refill() {
    window = codedbytes::refill(source, position, available, "compression/ArithFast", 187);
}
