// BitStreamDecompressor: the vxIDecompressor of codec ids 3 (the bits of a byte come
// least-significant first) and 4 (most-significant first); see BitStreamModel.h.
#pragma once

#include <cstdint>

#include "compression/ArithmeticDecoder.h"
#include "compression/Decompressor.h"
#include "compression/bitstream/BitStreamModel.h"

class BitStreamDecompressor final : public vxIDecompressor {
public:
    // historyBits: the codec header's bit-stream parameter N (0..28).
    BitStreamDecompressor(vxIDataSource* source, int historyBits, bool lsbFirst);
    void decompress(uint8_t* out, uint32_t count) override;

    BitStreamModel model;
    bool lsbFirst = false;

private:
    ~BitStreamDecompressor() override;

    ArithmeticDecoder* decoder = nullptr;
};
