// Block type 15: PDF files. The block codes the file's text (objects, dictionaries,
// cross-reference data) with its codec; the contents of streams whose dictionary names
// "/FlateDecode" or "/DCTDecode" are left out of the text, because they are compressed
// already, and follow the coded text grouped by filter (DCT first, then Flate), each group
// sorted by length and then position, stored as they are or coded with a bit-stream coder.
//
// Block layout after the block type: codec header of the text, u8 N (bit-stream parameter of
// the contents, 0 = stored), the coded text, then the contents. The decoder scans the text as
// it comes out (PdfTokenScanner), leaves a gap where each such stream's contents belong and
// fills the gaps once the text is done. The data source reads ahead, so a block carries one
// fragment.
#pragma once

#include <cstdint>

#include "vx/handlers/DecompressHandler.h"

// The token scanner that finds the stream contents taken out of the text; the archiver's
// forward transform runs the same scanner over the original file.
class PdfTokenScanner {
public:
    enum Kind { kNone = 0, kFlate = 1, kDct = 2 };
    static constexpr int kTokenCapacity = 256;

    struct Gap {
        Kind kind;
        uint32_t length;
    };

    // Takes the text byte c, which leaves the output at position q (after c) in a fragment
    // ending at `end`. Returns the gap of stream contents that starts at q (kind kNone when
    // none); the caller moves q past it.
    Gap take(uint8_t c, uint64_t q, uint64_t end);

    // How many more text bytes can surely be taken before one of them may open a gap (at
    // least 1): text can be decoded in runs of this length without reading past a gap.
    int bytesBeforePossibleGap() const;

    // Reads the decimal number at the start of the token (leading white space, a sign, then
    // digits); a value beyond the int range saturates.
    static int parseLength(const uint8_t* token, int length);

    uint8_t token[kTokenCapacity] = {};
    int tokenLength = 0;
    bool lengthSeen = false;
    bool flateSeen = false;
    bool dctSeen = false;
    bool streamSeen = false;
    int lastLength = 0;
};

class vxVX_PDFDecompressHandler : public vxVX_DecompressHandler {
public:
    vxVX_PDFDecompressHandler(int handlerVersion, vxFile* stream, ProgressReporter* progress);
    void decodeFragment(uint64_t offset, uint64_t length, uint64_t position, CrcState* crc,
                        vxFile* output) override;
};
