// The handlers' link to the codec factory: the codec header fields live on the handler, the
// factory reads and interprets them.
#include "compression/CodecFactory.h"
#include "io/vxFile.h"
#include "vx/handlers/DecompressHandler.h"

namespace {

CodecHeader headerOf(const vxVX_DecompressHandler& h) {
    CodecHeader c;
    c.codecId = h.codecId;
    c.codecParam = h.codecParam;
    c.codecParam2 = h.codecParam2;
    c.fastParam = h.fastParam;
    c.ppmdOrder = h.ppmdOrder;
    c.bitStreamParam = h.bitStreamParam;
    return c;
}

}  // namespace

void readCodecHeader(vxFile& stream, vxVX_DecompressHandler& h) {
    CodecHeader c;
    readCodecHeader(stream, c);
    h.codecId = c.codecId;
    h.codecParam = c.codecParam;
    h.codecParam2 = c.codecParam2;
    h.fastParam = c.fastParam;
    h.ppmdOrder = c.ppmdOrder;
    h.bitStreamParam = c.bitStreamParam;
}

vxIDecompressor* createDecompressor(const vxVX_DecompressHandler& handler, vxIDataSource* source) {
    return createDecompressor(headerOf(handler), source);
}
