// Tables of fixed-length records (block type 11). Each fragment stores its record length R
// and group width G, then its own codec stream, which holds the records column by column in
// groups of G adjacent columns; the handler scatters the bytes back into record order.
#pragma once

#include "vx/handlers/DecompressHandler.h"

class vxVX_StructuredDecompressHandler : public vxVX_DecompressHandler {
public:
    vxVX_StructuredDecompressHandler(int handlerVersion, vxFile* stream, ProgressReporter* progress);
    void decodeFragment(uint64_t offset, uint64_t length, uint64_t position, CrcState* crc,
                        vxFile* output) override;

    // Fragments up to this length are rebuilt in memory and written in one sequential pass;
    // longer ones are scattered by seeking in the output.
    static constexpr uint64_t kInMemoryLimit = 32u << 20;
    uint64_t inMemoryLimit = kInMemoryLimit;
};
