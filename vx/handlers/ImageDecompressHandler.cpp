/*
 * Strips the prefix in front of a fragment's decoded bytes, then leaves the remaining work to the
 * base class.
 */
#include "vx/handlers/ImageDecompressHandler.h"

#include "compression/Decompressor.h"

vxVX_ImageDecompressHandler::vxVX_ImageDecompressHandler(int handlerVersion, vxFile* stream,
                                                         ProgressReporter* progress)
    : vxVX_CompressedDecompressHandler(handlerVersion, stream, progress) {}

void vxVX_ImageDecompressHandler::decodeFragment(uint64_t offset, uint64_t length, uint64_t position,
                                                 CrcState* crc, vxFile* output) {
    // The prefix: one byte, or two when the first has bit 7 set.
    uint8_t prefix = 0;
    decompressor->decompress(&prefix, 1);
    if (prefix & 0x80) decompressor->decompress(&prefix, 1);
    // An empty fragment returns only after its prefix is consumed, leaving the decompressor behind
    // it. A first byte of 0x85 takes a second, 0x7F does not.
    if (length == 0) return;
    vxVX_CompressedDecompressHandler::decodeFragment(offset, length, position, crc, output);
}
