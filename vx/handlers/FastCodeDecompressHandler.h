// x86 code blocks with a light call/jump transform over one codec stream (block types 19 and
// 20): the operands of near calls and jumps (0xE8, 0xE9) and of near conditional jumps
// (0x0F 0x80..0x8F) are stored as positions inside the fragment and turned back into
// displacements while the bytes are produced. Type 19 has 32-bit operands, type 20 16-bit ones.
#pragma once

#include <cstdint>

#include "vx/handlers/DecompressHandler.h"
#include "vx/handlers/FragmentStreams.h"

class vxVX_FastCodeDecompressHandler : public vxVX_CompressedDecompressHandler {
public:
    vxVX_FastCodeDecompressHandler(int handlerVersion, vxFile* stream, ProgressReporter* progress);
    void decodeFragment(uint64_t offset, uint64_t length, uint64_t position, CrcState* crc,
                        vxFile* output) override;

    // The next produced byte of the state machine; `allowed` bounds how far ahead the
    // decoded stream may be read.
    uint8_t nextByte(uint64_t allowed);
    // Positions wrap like the 32-bit register they are.
    void advance(uint32_t n) { position = static_cast<int32_t>(static_cast<uint32_t>(position) + n); }

    int state = 0;
    uint32_t operand = 0;
    int32_t position = 0;  // fragment offset of the instruction being converted
    int32_t fragmentLength = 0;
    uint8_t lastOpcode = 0;
    uint8_t secondByte = 0;
    DecodedBytes decoded;
};

class vxVX_FastCodeDecompressHandler16 : public vxVX_CompressedDecompressHandler {
public:
    vxVX_FastCodeDecompressHandler16(int handlerVersion, vxFile* stream, ProgressReporter* progress);
    void decodeFragment(uint64_t offset, uint64_t length, uint64_t position, CrcState* crc,
                        vxFile* output) override;

    uint8_t nextByte(uint64_t allowed);

    int state = 0;
    uint16_t operand = 0;
    uint16_t position = 0;
    uint16_t fragmentLength = 0;  // kept, not used by the conversion
    uint8_t lastOpcode = 0;
    uint8_t secondByte = 0;
    DecodedBytes decoded;
};
