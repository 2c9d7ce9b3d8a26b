// vxPPMdJDecompressor: codec id 14, PPMd variant J over a carry-less range decoder.
//
// The stream carries no length: the caller asks for exactly the decoded size, and `release`
// decodes on to the end mark (an escape from the root context) so that the source is left
// just behind the stream.
#pragma once

#include <cstdint>

#include "compression/Decompressor.h"
#include "compression/ppmd/PPMdJModel.h"
#include "io/vxFile.h"

class vxPPMdJDecompressor : public vxPPMdJCodecBase, public vxIDecompressor {
public:
    // The name and lines this decoder reports for a damaged or truncated stream.
    static constexpr const char* kSource = "compression/vxPPMdJDecompressor";
    static constexpr int kLineNoInput = 21;   // the first window is empty
    static constexpr int kLineInputEnd = 84;  // the input ran out, or the stream is damaged

    // `order` 1..16 and `memorySize` in bytes (1 MiB..1 GiB) as the codec header gives them.
    // Throws vxMemoryAllocException when the area cannot be had, message 17 when the
    // source holds no bytes.
    vxPPMdJDecompressor(int order, vxIDataSource* source, uint32_t memorySize);

    void decompress(uint8_t* out, uint32_t count) override;
    // Decodes to the end mark (stopping quietly where a damaged stream runs out), hands the
    // consumed bytes back to the source and frees all. Never throws.
    void release() override;

    // One symbol; -1 for the end mark.
    int decodePpmSymbol();

    bool endSeen() const { return endMark != 0; }

protected:
    ~vxPPMdJDecompressor() override = default;

private:
    [[noreturn]] void modelBroken() override;
    uint8_t nextByte() {
        if (inPos == inAvail) refill();
        return window[inPos++];
    }
    void refill();
    void normalise() {
        for (;;) {
            if ((low ^ (low + range)) >= (1u << 24)) {
                if (range >= (1u << 15)) return;
                range = (0u - low) & 0x7FFF;
            }
            code = (code << 8) | nextByte();
            range <<= 8;
            low <<= 8;
        }
    }
    uint32_t threshold(uint32_t total) {
        range /= total;
        if (range == 0) modelBroken();
        return (code - low) / range;
    }
    void rangeDecode(uint32_t lowCount, uint32_t highCount) {
        low += range * lowCount;
        range *= highCount - lowCount;
    }
    bool decodeSymbol2(Context* c);

    uint32_t low = 0;
    uint32_t range = 0;
    uint32_t code = 0;
    vxIDataSource* source = nullptr;
    const uint8_t* window = nullptr;
    int inAvail = 0;
    int inPos = 0;
    uint8_t endMark = 0;
};
