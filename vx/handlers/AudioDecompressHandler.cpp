/*
 * Decodes one audio fragment from the block stream into 8-bit or 16-bit little-endian samples. A
 * three-byte header picks one of four instantiations of the sample loop, which pulls runs of
 * values from the model, turns them into bytes and hands these to the checksum and the output,
 * either of which may be null. The two scratch buffers belong to the handler and are reused by
 * each fragment, so one handler cannot decode two fragments at once.
 */
#include "vx/handlers/AudioDecompressHandler.h"

#include <cstdlib>
#include <memory>

#include "compression/ArithmeticDecoder.h"
#include "compression/audio/AudioModel.h"
#include "foundation/Allocate.h"
#include "foundation/Exceptions.h"
#include "io/vxFile.h"
#include "vx/HostInterface.h"

namespace {
constexpr int kMaxWidth = 16;
constexpr int kMaxNarrowWidth = 8;
// Cancel and progress are looked at once per 4096 samples: bit masks on the byte index.
constexpr uint64_t kNarrowCheck = 0xFFF;
// Bit 0 is left out because the wide index advances by 2 and stays even; 0x1FFF would never match.
constexpr uint64_t kWideCheck = 0x1FFE;
// Holds one full run of 4096 two-byte samples. Writes are not bounds-checked, so this size,
// kMaxRun and both masks must change together.
constexpr size_t kBufferSize = 8192;
constexpr size_t kMaxRun = 4096;  // samples between two checks
}  // namespace

vxVX_AudioDecompressHandler::vxVX_AudioDecompressHandler(int handlerVersion, vxFile* stream,
                                                         ProgressReporter* progress)
    : vxVX_DecompressHandler(handlerVersion, stream, progress),
      buffer(static_cast<uint8_t*>(allocate(kBufferSize, true))),
      values(static_cast<int32_t*>(allocate(kMaxRun * sizeof(int32_t), true))) {}

vxVX_AudioDecompressHandler::~vxVX_AudioDecompressHandler() {
    std::free(buffer);
    std::free(values);
}

void vxVX_AudioDecompressHandler::decodeFragment(uint64_t, uint64_t length, uint64_t position, CrcState* crc,
                                                 vxFile* output) {
    const int width = stream->readU8();
    const int mode = stream->readU8();
    const int groups = stream->readU8();
    const int channels = mode & kModeChannels;
    if ((channels != 1 && channels != 2) || groups == 0) throwDataError(kErrorSource, kErrorLine);
    const bool isSigned = (mode & kModeSigned) != 0;
    const bool delta = (mode & kModeDelta) != 0;

    // The source reads ahead from the block stream; what it holds is dropped with it.
    std::unique_ptr<vxFileDataSource> source(new vxFileDataSource(stream));
    ArithmeticDecoder decoder(source.get());
    AudioModel model(&decoder, channels, 32 * groups);

    // Width only selects the output size: up to 8 gives one byte per sample, 9 to 16 gives two.
    if (width > kMaxWidth) return;  // a width the format has no samples for: no bytes
    const bool wide = width > kMaxNarrowWidth;
    if (channels == 2) {
        if (wide)
            decodeSamples<true, true>(model, length, position, crc, output, isSigned, delta);
        else
            decodeSamples<true, false>(model, length, position, crc, output, isSigned, delta);
    } else {
        if (wide)
            decodeSamples<false, true>(model, length, position, crc, output, isSigned, delta);
        else
            decodeSamples<false, false>(model, length, position, crc, output, isSigned, delta);
    }
}

template <bool Stereo, bool Wide>
void vxVX_AudioDecompressHandler::decodeSamples(AudioModel& model, uint64_t length, uint64_t position,
                                                CrcState* crc, vxFile* output, bool isSigned, bool delta) {
    // Unsigned output moves zero to mid-scale, modulo the sample size: for 8 bits, 0 becomes 0x80,
    // -128 becomes 0x00 and 127 becomes 0xFF.
    const int32_t bias = isSigned ? 0 : (Wide ? 0x8000 : 0x80);
    const uint64_t checkMask = Wide ? kWideCheck : kNarrowCheck;
    const uint64_t step = Wide ? 2 : 1;
    size_t filled = 0;
    auto flush = [&] {
        if (!filled) return;
        if (crc) crc->update(buffer, filled);
        if (output) output->write(buffer, static_cast<uint32_t>(filled));
        filled = 0;
    };

    int c = 0;
    int32_t previous = 0;
    uint64_t i = 0;
    while (i < length) {
        if ((i & checkMask) == checkMask) {
            // Flushing first empties the buffer for the next run and delivers what was decoded
            // even when cancelled.
            flush();
            if (cancelled()) return;
            if (progress) progress->advance(position + i);
        }
        // The run of samples up to the next check (or the end).
        uint64_t end = i | checkMask;
        // Standing on a check point, the run must reach the next one. Narrow runs end at 0xFFF,
        // then 0x1FFF: 4095 samples first, 4096 afterwards.
        if (end == i) end = i + checkMask + step;
        if (end > length) end = length;
        // Rounds up so that an odd tail counts as a sample: 5 wide bytes give 3.
        const int count = static_cast<int>((end - i + step - 1) / step);
        model.decodeRun<Stereo>(values, count, c);
        for (int j = 0; j < count; j++, i += step) {
            int32_t y = values[j];
            if (delta) {
                // Decoded 5, 7, 4 come out as 5, 2, -3.
                const int32_t t = wrapSub(y, previous);
                previous = y;
                y = t;
            }
            const uint32_t value = static_cast<uint32_t>(wrapSub(y, bias));
            buffer[filled++] = static_cast<uint8_t>(value);
            // A 16-bit fragment of odd length ends with the low byte of its last sample.
            if (Wide && length - i != 1) buffer[filled++] = static_cast<uint8_t>(value >> 8);
            // Carries the channel into the next run, which may start on the second one, as after
            // the first 4095 samples.
            if (Stereo) c ^= 1;
        }
    }
    flush();
}
