// Text blocks (types 2, 3 and 4: languages 1, 2 and 3). The token stream is read back into
// text by `scanToken` (vxVX_TextDecoderBase); in line mode the paragraphs, which the encoder
// joined into long lines, are broken again: hard breaks are line feeds in the text, soft ones
// are found by counting words back or forward from the learned line width (with an offset),
// both coded with small adaptive models; line ends and indentation come from two streams of
// their own. Every output byte is finally mapped to the fragment's code page.
//
// Block layout after the block type: codec header; u8 flags; u32 n and n fragment bytes
// (bit 7: line model data, bits 0..6: encoding id); with the dictionary flag, symbol ranges;
// with the line flag, per line-mode fragment four u32 (data size, line-end count, indentation
// count, character count) and the data, then the coded sizes of the line-end and indentation
// streams; then the coded streams: line ends, indentation, tokens.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/Containers.h"
#include "io/vxFile.h"
#include "vx/handlers/DecompressHandler.h"
#include "vx/handlers/FragmentStreams.h"
#include "vx/handlers/text/TextDecoderBase.h"

struct TextFragmentInfo {
    int encodingId = 0;
    uint32_t dataSize = 0;
    uint32_t lineEndCount = 0;
    uint32_t indentCount = 0;
    uint32_t tokenCount = 0;
    vxFile* lineData = nullptr;  // owned
    bool lineModel = false;

    ~TextFragmentInfo() { RefCounted::release(lineData); }
};

class vxVX_TextDecompressHandler : public vxVX_DecompressHandler, public vxVX_TextDecoderBase {
public:
    static constexpr int kFirstLineWidth = 67;
    static constexpr int kLineBuffer = 512;
    static constexpr int kLineFill = 256;
    // Room for the line buffer as it moves on through the text (see decodeLines).
    static constexpr int kLineStore = 8192;
    // Bytes before and after it that the 16-byte searches may read (and ignore).
    static constexpr int kLinePad = 16;

    // `language` 1..3 (block type − 1).
    vxVX_TextDecompressHandler(int handlerVersion, vxFile* stream, ProgressReporter* progress, int language);
    ~vxVX_TextDecompressHandler() override;
    void decodeFragment(uint64_t offset, uint64_t length, uint64_t position, CrcState* crc,
                        vxFile* output) override;

    // A piece of output, with room past its end for the rest of a word that scanRun writes whole.
    uint8_t piece[ProducedBytes::kPiece + kMaxWord] = {};
    vxFileDataSource* source = nullptr;
    vxIDecompressor* decompressor = nullptr;
    int language = 0;
    // The decoded line-end and indentation streams, whole.
    std::vector<uint8_t> lineEndStream;
    std::vector<uint8_t> indentStream;
    uint64_t lineEndPosition = 0;
    uint64_t indentPosition = 0;
    int nextFragment = 0;
    vxVector<TextFragmentInfo*, _vector_destroy_delete_pointer<TextFragmentInfo*>> textFragments;
    uint64_t lineOutputPosition = 0;
    uint32_t listedFragments = 0;  // the u32 n of the header
    // How far from the start the line-end stream's bytes are all line-end codes.
    uint64_t lineEndCodesEnd = 0;

private:
    void readHeader();
    void readSymbolRanges();
    void decodeLineStream(uint32_t size, std::vector<uint8_t>& bytes);
    uint64_t lineEndCodesFrom(uint64_t position);
    void decodePlain(uint64_t length, uint64_t position, CrcState* crc, vxFile* output);
    void decodeLines(TextFragmentInfo& fragment, uint64_t length, CrcState* crc, vxFile* output);
};
