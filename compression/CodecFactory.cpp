/*
 * Turns the codec header of a block into a decompressor. readCodecHeader reads the id, which
 * decides the fields that follow, and createDecompressor later looks the same id up in kCodecs and
 * passes on the fields that codec uses. An unknown id is still read without complaint, with one
 * u32 parameter, and is refused only when a decompressor is requested.
 */
#include "compression/CodecFactory.h"

#include "compression/bitstream/BitStreamDecompressor.h"
#include "compression/fast/FastDecompressor.h"
#include "compression/ppmd/vxPPMdJDecompressor.h"
#include "compression/quelm/QuelmDecompressor.h"
#include "compression/ulmix/UlmixDecompressor.h"
#include "foundation/Exceptions.h"

namespace {

// These values are read from the stream, so they cannot be renumbered, and the four Quelm ids must
// stay consecutive for createQuelm's subtraction.
enum CodecId {
    // Has its own header layout but no entry in kCodecs, so createDecompressor throws for it.
    kStoredPair = 1,
    kBitStreamLsb = 3,
    kBitStreamMsb = 4,
    kUlmix = 5,
    kQuelm0 = 6,
    kQuelm1 = 7,
    kQuelm2 = 8,
    kQuelm3 = 9,
    kFastLists = 11,
    kFastPlain = 12,
    kPPMdJ = 14,
    kFastExternal = 15,
};

using Factory = vxIDecompressor* (*)(const CodecHeader&, vxIDataSource*);

// Ids 11, 12 and 15 share one class and differ in the two flags. Id 15 passes 0 because its header
// holds no fastParam.
vxIDecompressor* createFast(const CodecHeader& h, vxIDataSource* source) {
    return new FastDecompressor(source, h.codecParam, h.codecId == kFastExternal ? 0 : h.fastParam,
                                h.codecId != kFastPlain, h.codecId == kFastExternal);
}

vxIDecompressor* createBitStream(const CodecHeader& h, vxIDataSource* source) {
    return new BitStreamDecompressor(source, h.bitStreamParam, h.codecId == kBitStreamLsb);
}

vxIDecompressor* createQuelm(const CodecHeader& h, vxIDataSource* source) {
    return new vxQuelmDecompressor(h.codecId - kQuelm0, source, h.codecParam);
}

vxIDecompressor* createPPMdJ(const CodecHeader& h, vxIDataSource* source) {
    return new vxPPMdJDecompressor(h.ppmdOrder, source, h.codecParam);
}

struct CodecEntry {
    int id;
    Factory create;  // null: known id, decoder not available
};

// Every codec the program knows. Ids outside the table cannot be decoded.
const CodecEntry kCodecs[] = {
    {kBitStreamLsb, createBitStream},
    {kBitStreamMsb, createBitStream},
    {kUlmix, [](const CodecHeader& h, vxIDataSource* s) -> vxIDecompressor* { return new vxUlmixDecompressor(s, h.codecParam); }},
    {kQuelm0, createQuelm},
    {kQuelm1, createQuelm},
    {kQuelm2, createQuelm},
    {kQuelm3, createQuelm},
    {kFastLists, createFast},
    {kFastPlain, createFast},
    {kPPMdJ, createPPMdJ},
    {kFastExternal, createFast},
};

// Sets only the fields that belong to the id; the others keep the values the caller's header
// already had.
void readTail(vxFile& stream, CodecHeader& h) {
    switch (h.codecId) {
        case kStoredPair:
            h.codecParam = stream.readU32();
            h.codecParam2 = stream.readU32();
            return;
        case kPPMdJ: {
            // For v = 0x0C0F the low ten bits are 15, giving 16 << 20 bytes (16 MiB), and the next
            // four are 3, giving order 4. The top two bits are ignored.
            const uint32_t v = stream.readU16();
            h.codecParam = ((v & 0x3FF) + 1) << 20;
            h.ppmdOrder = static_cast<int>(((v >> 10) & 0xF) + 1);
            return;
        }
        case kBitStreamLsb:
        case kBitStreamMsb:
            h.bitStreamParam = stream.readU8();
            return;
        default:
            h.codecParam = stream.readU32();
            if (h.codecId == kFastLists || h.codecId == kFastPlain) h.fastParam = stream.readU8();
            return;
    }
}

}  // namespace

void readCodecHeader(vxFile& stream, CodecHeader& h) {
    const int first = stream.readU8();
    // First byte 0x81 followed by the u16 0x0203 gives id 0x010203, while 0x80 followed by 14
    // gives plain id 14.
    if (first & 0x80) {
        // An extended id is its value; one that names a known codec reads that codec's fields.
        h.codecId = ((first & 0x7F) << 16) | stream.readU16();
        if (h.codecId == kStoredPair || h.codecId == kPPMdJ || h.codecId == kBitStreamLsb ||
            h.codecId == kBitStreamMsb) {
            readTail(stream, h);
            return;
        }
        h.codecParam = stream.readU32();
        if (h.codecId == kFastLists || h.codecId == kFastPlain) h.fastParam = stream.readU8();
        return;
    }
    h.codecId = first;
    readTail(stream, h);
}

vxIDecompressor* createDecompressor(const CodecHeader& header, vxIDataSource* source) {
    for (const CodecEntry& e : kCodecs) {
        if (e.id == header.codecId) {
            // An entry without a factory ends in the same exception as an id that is not in the
            // table.
            if (!e.create) break;
            return e.create(header, source);
        }
    }
    throw vxCannotHandleBlockException();
}
