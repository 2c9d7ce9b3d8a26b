// The PDF forward transform: builds a type-15 block from a PDF-like file. The contents of
// streams that the decoder's token scanner finds behind "/FlateDecode" or "/DCTDecode" are
// taken out of the text and placed after it (DCT first, then Flate, each sorted by length and
// then position), stored or coded with the bit-stream coder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct PdfBlockOptions {
    int textCodecId = 4;      // 3 or 4: the bit-stream codec codes the text
    int textBits = 12;        // its parameter N
    int contentsBits = 0;     // N of the contents, 0 = stored as they are
    uint64_t offset = 0;      // where the fragment lies in its file
};

struct PdfContentsEntry {
    uint32_t position;  // in the file
    uint32_t length;
};

struct PdfBlockLayout {
    std::vector<PdfContentsEntry> dct;    // sorted as the decoder fills them
    std::vector<PdfContentsEntry> flate;  // sorted as the decoder fills them
    size_t textLength = 0;
};

// The block's bytes after the u16 block type 15 (codec header, N, coded text, contents);
// `layout`, when given, receives what was taken out.
std::vector<uint8_t> buildPdfBlock(const uint8_t* data, size_t size, const PdfBlockOptions& options,
                                   PdfBlockLayout* layout = nullptr);
