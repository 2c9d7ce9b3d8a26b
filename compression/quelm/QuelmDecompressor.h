// vxQuelmDecompressor: the vxIDecompressor of codec ids 6 to 9 (see QuelmBase.h for the model).
//
// `decompress` decodes whole tokens into the history ring until enough bytes are pending and
// hands them out from `readPos`; bytes decoded beyond a request wait in the ring for the next
// call. The stream has no end code: the caller asks for exactly the bytes it holds.
#pragma once

#include <cstdint>

#include "compression/ArithDecoder.h"
#include "compression/Decompressor.h"
#include "compression/fast/FastDecompressor.h"
#include "compression/quelm/QuelmBase.h"

// The decoder side of the model's coder: the ArithDecoder's registers held locally while a
// run of tokens is decoded (the fast codec's register copy with the Quelm coder's names).
struct QuelmDecoderCoder : FastBitDecoder {
    explicit QuelmDecoderCoder(ArithDecoder& d) : FastBitDecoder(d) {}
    int decide(uint32_t mid, int) { return FastBitDecoder::decide(mid); }
    uint32_t lo() const { return x1; }
    uint32_t hi() const { return x2; }
};

class vxQuelmDecompressor final : public vxQuelmBase, public vxIDecompressor {
public:
    // variant: codec id - 6; budget: the codec parameter, a memory budget in bytes.
    vxQuelmDecompressor(int variant, vxIDataSource* source, uint32_t budget);

    void decompress(uint8_t* out, uint32_t count) override;

private:
    ~vxQuelmDecompressor() override;
    void fill(uint32_t needed);
    template <int V>
    void run(uint32_t target);  // decodes tokens until target bytes are pending

    ArithDecoder* decoder = nullptr;
};
