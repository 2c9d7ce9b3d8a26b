/*
 * Splits PDF bytes into text and embedded stream contents and codes the parts one after another.
 * buildPdfBlock runs the scanner over the input once, collecting text and two lists of gaps;
 * appendContents then sorts each list and adds its bytes, DCT before flate.
 */
#include "writer/pdf/PdfBlockWriter.h"

#include <algorithm>
#include <stdexcept>

#include "vx/handlers/PDFDecompressHandler.h"
#include "writer/bitstream/BitStreamEncoder.h"

namespace {

void appendContents(std::vector<uint8_t>& block, std::vector<PdfContentsEntry>& list, const uint8_t* data,
                    uint64_t offset, int bits, bool lsbFirst) {
    if (list.empty()) return;
    // Sorts in place, so a caller's layout receives this order too. Lengths 50 at 300, 80 at 100
    // and 50 at 200 become 200, 300, 100.
    std::sort(list.begin(), list.end(), [](const PdfContentsEntry& a, const PdfContentsEntry& b) {
        return a.length != b.length ? a.length < b.length : a.position < b.position;
    });
    std::vector<uint8_t> bytes;
    for (const PdfContentsEntry& e : list) {
        // Positions include the block's offset: with offset 1000, position 1010 is data + 10.
        const uint8_t* from = data + (e.position - offset);
        bytes.insert(bytes.end(), from, from + e.length);
    }
    // A parameter of 0 stores the contents uncoded.
    if (bits == 0) {
        block.insert(block.end(), bytes.begin(), bytes.end());
    } else {
        const std::vector<uint8_t> coded = encodeBitStream(bytes.data(), bytes.size(), bits, lsbFirst);
        block.insert(block.end(), coded.begin(), coded.end());
    }
}

}  // namespace

std::vector<uint8_t> buildPdfBlock(const uint8_t* data, size_t size, const PdfBlockOptions& options,
                                   PdfBlockLayout* layout) {
    if (options.textCodecId != 3 && options.textCodecId != 4)
        throw std::invalid_argument("the PDF block writer codes its text with codec 3 or 4");
    PdfBlockLayout local;
    PdfBlockLayout& out = layout ? *layout : local;
    out = PdfBlockLayout();

    // The same scan as the decoder's, over the original bytes.
    PdfTokenScanner scanner;
    std::vector<uint8_t> text;
    const uint64_t end = options.offset + size;
    for (size_t i = 0; i < size;) {
        const uint8_t c = data[i++];
        text.push_back(c);
        // The scanner sees text bytes only, with the position just after each. The byte that opens
        // a gap stays in the text, and the gap itself is skipped.
        const PdfTokenScanner::Gap gap = scanner.take(c, options.offset + i, end);
        if (gap.kind == PdfTokenScanner::kNone) continue;
        const PdfContentsEntry e{static_cast<uint32_t>(options.offset + i), gap.length};
        (gap.kind == PdfTokenScanner::kDct ? out.dct : out.flate).push_back(e);
        i += gap.length;
    }
    out.textLength = text.size();

    std::vector<uint8_t> block;
    block.push_back(static_cast<uint8_t>(options.textCodecId));
    block.push_back(static_cast<uint8_t>(options.textBits));
    block.push_back(static_cast<uint8_t>(options.contentsBits));
    const std::vector<uint8_t> coded = encodeBitStream(text.data(), text.size(), options.textBits, options.textCodecId == 3);
    block.insert(block.end(), coded.begin(), coded.end());
    // JPEG data packs its bits from the most significant end and deflate from the least, hence the
    // differing bit orders.
    appendContents(block, out.dct, data, options.offset, options.contentsBits, false);
    appendContents(block, out.flate, data, options.offset, options.contentsBits, true);
    return block;
}
