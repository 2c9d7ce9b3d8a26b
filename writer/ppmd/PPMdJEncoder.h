// The encoder twin of vxPPMdJDecompressor (codec id 14), for tests and tools: the same model,
// driven by a carry-less range encoder whose renormalisation matches the decoder's (bottom
// value 2^15). `finish` writes the end mark and flushes.
#pragma once

#include <cstdint>
#include <vector>

#include "compression/ppmd/PPMdJModel.h"

class PPMdJEncoder : public vxPPMdJCodecBase {
public:
    // Throws vxMemoryAllocException like the decoder.
    PPMdJEncoder(int order, uint32_t memorySize);

    void encode(const uint8_t* data, size_t size);
    void finish();

    // The packed u16 that follows codec id 14 for these parameters.
    static uint16_t packedHeader(int order, uint32_t memorySize);

    std::vector<uint8_t> output;

private:
    [[noreturn]] void modelBroken() override;
    void encodeSymbol(int symbol);
    bool encodeSymbol2(Context* c, int symbol);
    void normalise() {
        while ((low ^ (low + range)) < (1u << 24) ||
               (range < (1u << 15) && ((range = (0u - low) & 0x7FFF), true))) {
            output.push_back(static_cast<uint8_t>(low >> 24));
            range <<= 8;
            low <<= 8;
        }
    }
    void rangeEncode(uint32_t lowCount, uint32_t size, uint32_t total) {
        range /= total;
        low += range * lowCount;
        range *= size;
    }

    uint32_t low = 0;
    uint32_t range = 0xFFFFFFFFu;
    bool finished = false;
};
