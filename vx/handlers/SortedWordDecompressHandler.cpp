#include "vx/handlers/SortedWordDecompressHandler.h"

#include <cstring>

#include "foundation/Exceptions.h"

vxVX_SortedWordDecompressHandler::vxVX_SortedWordDecompressHandler(int handlerVersion, vxFile* stream,
                                                                   ProgressReporter* progress)
    : vxVX_DecompressHandler(handlerVersion, stream, progress) {
    readCodecHeader(*stream, *this);
    source = new vxFileDataSource(stream);
    try {
        decompressor = createDecompressor(*this, source);
    } catch (...) {
        delete source;
        throw;
    }
    decoded = new DecodedBytes(decompressor);
}

vxVX_SortedWordDecompressHandler::~vxVX_SortedWordDecompressHandler() {
    delete decoded;
    if (decompressor) releaseQuietly(decompressor);
    delete source;
}

void vxVX_SortedWordDecompressHandler::decodeFragment(uint64_t, uint64_t length, uint64_t position,
                                                      CrcState* crc, vxFile* output) {
    uint8_t previous[kKeptBytes + 1];
    uint8_t current[kKeptBytes + 1];
    int previousLength = 0;
    int currentLength = 0;
    bool wordStart = true;
    ProducedBytes out(piece, crc, output, progress, position);

    while (out.produced() < length) {
        if (cancelled()) break;
        // One decoded byte yields at most 127 produced ones, so this many decoded bytes are
        // certainly still part of the fragment: runs never read past the stream's end.
        const uint64_t left = length - out.produced();
        const uint8_t b = decoded->next(left / 128 + 1);
        if (b == ' ' || b == '\n' || b == '\r') {
            if (currentLength > 0) {
                std::memcpy(previous, current, static_cast<size_t>(currentLength));
                previousLength = currentLength;
                currentLength = 0;
            }
            wordStart = true;
            out.put(b);
        } else if (wordStart) {
            const int shared = (b + 0x80) & 0xFF;
            if (shared > previousLength) throwDataError("vxVX_SortedWordDecompressHandler", 50);
            // A shared prefix longer than what is left of the fragment would make the fragment
            // longer than its length: the stream is damaged.
            if (static_cast<uint64_t>(shared) > left)
                throwDataError("vx/handlers/SortedWordDecompressHandler", __LINE__);
            for (int i = 0; i < shared; i++) out.put(previous[i]);
            std::memcpy(current, previous, static_cast<size_t>(shared));
            currentLength = shared;
            wordStart = false;
        } else {
            out.put(b);
            if (currentLength < kKeptBytes) current[currentLength++] = b;
        }
    }
    out.flush();
}
