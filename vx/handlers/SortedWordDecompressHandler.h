// Sorted word lists (block type 16): every word after a space, LF or CR starts with one
// byte that tells how many leading bytes it shares with the word before it (front coding);
// one codec stream runs on over all fragments.
#pragma once

#include "vx/handlers/DecompressHandler.h"
#include "vx/handlers/FragmentStreams.h"

class vxVX_SortedWordDecompressHandler : public vxVX_DecompressHandler {
public:
    vxVX_SortedWordDecompressHandler(int handlerVersion, vxFile* stream, ProgressReporter* progress);
    ~vxVX_SortedWordDecompressHandler() override;
    void decodeFragment(uint64_t offset, uint64_t length, uint64_t position, CrcState* crc,
                        vxFile* output) override;

    // Bytes of a word remembered for the next one.
    static constexpr int kKeptBytes = 127;

    vxFileDataSource* source = nullptr;
    vxIDecompressor* decompressor = nullptr;
    DecodedBytes* decoded = nullptr;
    uint8_t piece[ProducedBytes::kPiece] = {};
};
