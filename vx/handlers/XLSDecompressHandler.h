// Spreadsheet record streams (block type 17): one codec stream as in the compressed layout;
// records of types 1 to 6 carry their first two 16-bit payload fields (row and column) as
// differences from the previous such record of the fragment.
#pragma once

#include "vx/handlers/DecompressHandler.h"
#include "vx/handlers/FragmentStreams.h"

class vxVX_XLSDecompressHandler : public vxVX_CompressedDecompressHandler {
public:
    vxVX_XLSDecompressHandler(int handlerVersion, vxFile* stream, ProgressReporter* progress);
    void decodeFragment(uint64_t offset, uint64_t length, uint64_t position, CrcState* crc,
                        vxFile* output) override;

    DecodedBytes decoded;
    uint8_t piece[ProducedBytes::kPiece] = {};
};
