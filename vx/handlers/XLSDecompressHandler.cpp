/*
 * Rebuilds a fragment of spreadsheet records from decoded bytes, turning row and column
 * differences back into values by 16-bit addition. Headers and other payload bytes pass through
 * unchanged. The running row and column restart in each call, so no fragment needs another's
 * cells.
 */
#include "vx/handlers/XLSDecompressHandler.h"

vxVX_XLSDecompressHandler::vxVX_XLSDecompressHandler(int handlerVersion, vxFile* stream,
                                                     ProgressReporter* progress)
    : vxVX_CompressedDecompressHandler(handlerVersion, stream, progress), decoded(decompressor) {}

void vxVX_XLSDecompressHandler::decodeFragment(uint64_t, uint64_t length, uint64_t position, CrcState* crc,
                                               vxFile* output) {
    // Every decoded byte stands for one produced byte, so a fragment reads exactly `length`
    // decoded bytes and runs never reach into the next fragment's.
    ProducedBytes out(piece, crc, output, progress, position);
    uint64_t produced = 0;
    uint16_t lastRow = 0;
    // Stands for -1 modulo 65536: a first stored column of 1 gives 1 + 0xFFFF = 0.
    uint16_t lastColumn = 0xFFFF;
    auto byte = [&]() {
        const uint8_t b = decoded.next(length - produced);
        out.put(b);
        produced++;
        return b;
    };
    // Leaves `produced` alone, so put16 must follow before the next read to keep the remaining
    // count right.
    auto u16 = [&]() {
        const uint8_t lo = decoded.next(length - produced);
        const uint8_t hi = decoded.next(length - produced - 1);
        return static_cast<uint16_t>(lo | (hi << 8));
    };
    auto put16 = [&](uint16_t v) {
        out.put(static_cast<uint8_t>(v));
        out.put(static_cast<uint8_t>(v >> 8));
        produced += 2;
    };

    // Records are parsed while at least 8 bytes of the fragment remain.
    while (length >= 8 && produced <= length - 8) {
        if (cancelled()) {
            out.flush();
            return;
        }
        const uint16_t type = u16();
        put16(type);
        uint16_t size = u16();
        put16(size);
        // Four header bytes plus row and column make the 8 bytes the loop condition guarantees.
        if (type >= 1 && type <= 6 && size >= 7) {
            const uint16_t row = static_cast<uint16_t>(u16() + lastRow);
            put16(row);
            const uint16_t column = static_cast<uint16_t>(u16() + lastColumn);
            put16(column);
            // Row and column are already written: size 14 leaves 10 bytes to copy.
            size = static_cast<uint16_t>(size - 4);
            lastRow = row;
            lastColumn = column;
        }
        // A size that overruns the fragment is cut off at `length`.
        for (uint32_t i = 0; i < size && produced < length; i++) byte();
        if (progress) progress->advance(position + produced);
    }
    while (produced < length) byte();
    out.flush();
}
