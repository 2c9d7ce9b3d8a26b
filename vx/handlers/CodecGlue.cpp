// The handlers' link to the codec factory: the codec header and the decompressor by codec id.
#include "foundation/Exceptions.h"
#include "io/vxFile.h"
#include "vx/handlers/DecompressHandler.h"

void readCodecHeader(vxFile& stream, vxVX_DecompressHandler& h) {
    const uint8_t id = stream.readU8();
    // An extended id is its value; one that names a codec of the table reads the rest of the
    // header as that codec's id does.
    h.codecId = (id & 0x80) ? (((id & 0x7F) << 16) | stream.readU16()) : id;
    if (h.codecId == 1) {
        h.codecParam = stream.readU32();
        h.codecParam2 = stream.readU32();
        return;
    }
    if (h.codecId == 14) {
        const uint16_t v = stream.readU16();
        h.codecParam = ((v & 0x3FFu) + 1) << 20;
        h.ppmdOrder = ((v >> 10) & 0xF) + 1;
        return;
    }
    if (h.codecId == 3 || h.codecId == 4) {
        h.bitStreamParam = stream.readU8();
        return;
    }
    h.codecParam = stream.readU32();
    if (h.codecId == 11 || h.codecId == 12) h.fastParam = stream.readU8();
}

vxIDecompressor* createDecompressor(const vxVX_DecompressHandler&, vxIDataSource*) {
    throw vxCannotHandleBlockException();
}
