/*
 * Turns column groups back into records, with a new source and decompressor for each fragment but
 * the codec header read once in the constructor. Runs delivers the decoded bytes in stream order,
 * and two nested loops, over groups and then over records, give each byte its place. Short
 * fragments are assembled in a buffer and written in order; others are scattered by seeking and
 * read back for the CRC, so that output must be seekable and, with a CRC, readable.
 */
#include "vx/handlers/StructuredDecompressHandler.h"

#include <cstdlib>
#include <cstring>

#include "compression/Decompressor.h"
#include "foundation/Exceptions.h"
#include "io/vxFile.h"
#include "vx/HostInterface.h"

namespace {

constexpr uint32_t kPiece = 4096;

// What one fragment owns while it is decoded; released on every way out.
struct FragmentResources {
    vxFileDataSource* source = nullptr;
    vxIDecompressor* decompressor = nullptr;
    vxFile* memory = nullptr;
    uint8_t* records = nullptr;
    // The decompressor goes first because it was created on the source; records comes from malloc
    // and therefore goes to free.
    ~FragmentResources() {
        if (decompressor) decompressor->release();
        delete source;
        if (memory) RefCounted::release(memory);
        std::free(records);
    }
};

// Decoded bytes in runs; the fragment's stream holds exactly one byte per byte written.
class Runs {
public:
    Runs(vxIDecompressor* d, uint64_t total) : d(d), left(total) {}
    // Bounding each run by what is left keeps the decoder from being asked for bytes beyond the
    // fragment: a total of 5000 is fetched as 4096 and then 904. pos and have both start at 0, so
    // the first call decodes.
    uint8_t next() {
        if (pos == have) {
            have = left < kPiece ? static_cast<uint32_t>(left) : kPiece;
            if (have == 0) have = 1;
            d->decompress(run, have);
            left -= have < left ? have : left;
            pos = 0;
        }
        return run[pos++];
    }

private:
    vxIDecompressor* d;
    uint64_t left;
    uint8_t run[kPiece] = {};
    uint32_t have = 0;
    uint32_t pos = 0;
};

}  // namespace

vxVX_StructuredDecompressHandler::vxVX_StructuredDecompressHandler(int handlerVersion, vxFile* stream,
                                                                   ProgressReporter* progress)
    : vxVX_DecompressHandler(handlerVersion, stream, progress) {
    readCodecHeader(*stream, *this);
}

void vxVX_StructuredDecompressHandler::decodeFragment(uint64_t offset, uint64_t length, uint64_t position,
                                                      CrcState* crc, vxFile* output) {
    const uint32_t recordLength = stream->readU8();
    const uint32_t groupWidth = stream->readU8();
    if (!output && !crc) return;
    // Encoders always group at least one column; a width of 0 would never end the groups.
    if (groupWidth == 0) throwDataError("vx/handlers/StructuredDecompressHandler", __LINE__);

    FragmentResources own;
    // Each byte position of the fragment is written exactly once when R is at least 1.
    const bool inMemory = recordLength > 0 && length <= inMemoryLimit;
    if (!output && !inMemory) {
        own.memory = newMemoryStream();
        output = own.memory;
        // The memory stream holds only this fragment, so its positions start at 0. It is filled
        // with zeros first so that the scattered seeks land inside existing data.
        offset = 0;
        uint8_t zeros[256] = {};
        for (uint64_t left = length; left > 0;) {
            const uint32_t n = left < sizeof zeros ? static_cast<uint32_t>(left) : sizeof zeros;
            output->write(zeros, n);
            left -= n;
        }
    }
    own.source = new vxFileDataSource(stream);
    own.decompressor = createDecompressor(*this, own.source);
    Runs runs(own.decompressor, recordLength > 0 ? length : 0);

    if (inMemory) {
        // Rebuild the whole fragment, then write it and run the CRC in one sequential pass.
        own.records = static_cast<uint8_t*>(std::malloc(length ? length : 1));
        if (!own.records) throw vxMemoryAllocException(static_cast<int>(length));
        uint64_t done = 0;
        for (uint32_t c = 0; c < recordLength; c += groupWidth) {
            // The last group may be narrower: R = 10 and G = 4 give columns 0-3, 4-7 and 8-9.
            const uint32_t w = groupWidth < recordLength - c ? groupWidth : recordLength - c;
            for (uint64_t q = c; q < length; q += recordLength) {
                if (cancelled()) return;
                // The last record may be cut short. With R = 4, G = 2 and length 10, the first
                // group fills 0, 1, 4, 5, 8, 9 and the second 2, 3, 6, 7.
                for (uint32_t i = 0; i < w && q + i < length; i++) own.records[q + i] = runs.next();
                done += (q + w <= length) ? w : length - q;
                if (progress) progress->advance(position + done);
            }
        }
        if (crc) crc->update(own.records, length);
        for (uint64_t at = 0; output && at < length;) {
            // Pieces of at most 1 MiB keep the count within the 32 bits passed to write.
            const uint64_t n = length - at < (1u << 20) ? length - at : (1u << 20);
            output->write(own.records + at, static_cast<uint32_t>(n));
            at += n;
        }
        return;
    }

    uint64_t done = 0;
    for (uint32_t c = 0; c < recordLength; c += groupWidth) {
        const uint32_t w = groupWidth < recordLength - c ? groupWidth : recordLength - c;
        for (uint64_t q = c; q < length; q += recordLength) {
            if (cancelled()) return;
            // One seek per record and group is enough, as the group's columns are adjacent and the
            // writes move forward by themselves.
            output->seek(offset + q, 0);
            for (uint32_t i = 0; i < w && q + i < length; i++) {
                output->writeU8(runs.next());
                done++;
            }
            if (progress) progress->advance(position + done);
        }
    }
    if (crc) {
        output->seek(offset, 0);
        uint8_t piece[kPiece];
        for (uint64_t left = length; left > 0;) {
            const uint32_t n = left < kPiece ? static_cast<uint32_t>(left) : kPiece;
            const uint32_t got = output->read(piece, n);
            crc->update(piece, got);
            // A short read ends the pass, and the CRC then covers just the bytes that were read.
            if (got < n) break;
            left -= n;
        }
    }
}
