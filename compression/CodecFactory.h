// The codec header of a block and the codec factory: the one place that maps codec ids to
// decompressors.
#pragma once

#include <cstdint>

#include "compression/Decompressor.h"
#include "io/vxFile.h"

// The codec fields a handler reads with readCodecHeader and keeps for createDecompressor.
struct CodecHeader {
    int codecId = 0;
    uint32_t codecParam = 0;
    uint32_t codecParam2 = 0;
    int fastParam = 0;
    int ppmdOrder = 0;
    int bitStreamParam = 0;
};

// Reads a codec header (little-endian) from the stream:
//   u8 id; id 1: u32 param, u32 param2; id 14: u16 packed PPMd memory and order;
//   ids 3, 4: u8 bit-stream parameter; otherwise (bit 7 set: an extended id, the low 7 bits
//   and a following u16) u32 param, and for ids 11 and 12 a u8 fastParam.
void readCodecHeader(vxFile& stream, CodecHeader& header);

// A new decompressor for the header's codec reading from source; ends with release().
// A codec id without a decompressor throws vxCannotHandleBlockException.
vxIDecompressor* createDecompressor(const CodecHeader& header, vxIDataSource* source);
