// vxUlmixDecompressor: the vxIDecompressor of codec id 5 (see UlmixBase.h for the model).
//
// Before each byte the stream may carry escapes: a decision of probability 1/4096 at the low
// end of the interval, followed by a width in 3 + (k + 8) even-odds bits (k first) and a pixel
// byte count in 2 bits, which switch the image model on (width > 0) or off. The stream has no
// end code: the caller asks for exactly the bytes it holds.
#pragma once

#include <cstdint>

#include "compression/ArithDecoder.h"
#include "compression/Decompressor.h"
#include "compression/ulmix/UlmixBase.h"

class vxUlmixDecompressor final : public vxUlmixBase, public vxIDecompressor {
public:
    // budget: the codec parameter, a memory budget in bytes.
    vxUlmixDecompressor(vxIDataSource* source, uint32_t budget);

    void* queryInterface(int id) override;
    void decompress(uint8_t* out, uint32_t count) override;

private:
    ~vxUlmixDecompressor() override;

    ArithDecoder* decoder = nullptr;
    int previous = 0;
};
