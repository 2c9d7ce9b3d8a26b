// Image blocks (type 18): the compressed layout, with a short prefix of one or two bytes in
// front of every fragment's decoded bytes that is decoded and dropped.
#pragma once

#include "vx/handlers/DecompressHandler.h"

class vxVX_ImageDecompressHandler : public vxVX_CompressedDecompressHandler {
public:
    vxVX_ImageDecompressHandler(int handlerVersion, vxFile* stream, ProgressReporter* progress);
    void decodeFragment(uint64_t offset, uint64_t length, uint64_t position, CrcState* crc,
                        vxFile* output) override;
};
