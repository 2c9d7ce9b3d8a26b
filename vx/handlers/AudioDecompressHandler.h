// Block type 21: PCM samples (8- or 16-bit, one or two interleaved channels) rebuilt by the
// audio sample model. Each fragment starts with a three-byte header (width, mode, NLMS group
// count) read from the block stream, followed by its own range-coded stream; the model, its
// filters and the decoder live for one fragment.
#pragma once

#include <cstdint>

#include "vx/handlers/DecompressHandler.h"

class AudioModel;

class vxVX_AudioDecompressHandler : public vxVX_DecompressHandler {
public:
    static constexpr const char* kErrorSource = "vx/handlers/AudioDecompressHandler";
    static constexpr int kErrorLine = 1;  // a channel count other than 1 or 2, or no NLMS group

    // Mode byte.
    static constexpr int kModeSigned = 0x80;
    static constexpr int kModeDelta = 0x40;
    static constexpr int kModeChannels = 0x0F;

    vxVX_AudioDecompressHandler(int handlerVersion, vxFile* stream, ProgressReporter* progress);
    ~vxVX_AudioDecompressHandler() override;
    void decodeFragment(uint64_t offset, uint64_t length, uint64_t position, CrcState* crc,
                        vxFile* output) override;

    // Output of up to 4096 samples between two cancel/progress checks, as bytes and as values.
    uint8_t* buffer = nullptr;
    int32_t* values = nullptr;

private:
    template <bool Stereo, bool Wide>
    void decodeSamples(AudioModel& model, uint64_t length, uint64_t position, CrcState* crc, vxFile* output,
                       bool isSigned, bool delta);
};
