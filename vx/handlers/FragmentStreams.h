// Buffered byte access for the handlers that transform their decoded stream byte by byte:
// decoded bytes are pulled from the decompressor in runs and produced bytes go out in pieces
// of 4096 (CRC, output file, progress), so that the per-byte work stays plain inline code.
#pragma once

#include <cstdint>

#include "compression/Decompressor.h"
#include "io/vxFile.h"
#include "vx/HostInterface.h"
#include "vx/handlers/DecompressHandler.h"

// Decoded bytes of one codec stream. A run is never longer than the caller allows, so the
// reader takes no byte that the stream's layout does not say is there.
class DecodedBytes {
public:
    static constexpr uint32_t kRun = 4096;

    explicit DecodedBytes(vxIDecompressor* decompressor) : decompressor(decompressor) {}

    // The next byte; `allowed` (at least 1) bounds a run that has to be decoded now.
    uint8_t next(uint64_t allowed) {
        if (pos == have) refillUpTo(allowed);
        return run[pos++];
    }
    bool buffered() const { return pos < have; }

private:
    void refillUpTo(uint64_t allowed) {
        const uint32_t n = allowed < kRun ? (allowed == 0 ? 1 : static_cast<uint32_t>(allowed)) : kRun;
        decompressor->decompress(run, n);
        have = n;
        pos = 0;
    }

    vxIDecompressor* decompressor;
    uint8_t run[kRun] = {};
    uint32_t have = 0;
    uint32_t pos = 0;
};

// The produced bytes of one fragment: pieces of 4096 bytes go through the CRC and to the
// output, and progress is reported after each.
class ProducedBytes {
public:
    static constexpr uint32_t kPiece = 4096;

    ProducedBytes(uint8_t* piece, CrcState* crc, vxFile* output, ProgressReporter* progress, uint64_t position)
        : piece(piece), crc(crc), output(output), progress(progress), position(position) {}

    void put(uint8_t b) {
        piece[fill++] = b;
        if (fill == kPiece) flush();
    }
    // Bulk filling: write up to room() bytes at end(), then filled(k) takes k of them.
    uint8_t* end() { return piece + fill; }
    uint32_t room() const { return kPiece - fill; }
    void filled(uint32_t k) {
        fill += k;
        if (fill == kPiece) flush();
    }
    void flush() {
        if (fill == 0) return;
        if (crc) crc->update(piece, fill);
        if (output) output->write(piece, fill);
        position += fill;
        count += fill;
        fill = 0;
        if (progress) progress->advance(position);
    }
    // Bytes produced so far, flushed or not.
    uint64_t produced() const { return count + fill; }

private:
    uint8_t* piece;
    CrcState* crc;
    vxFile* output;
    ProgressReporter* progress;
    uint64_t position;
    uint64_t count = 0;
    uint32_t fill = 0;
};
