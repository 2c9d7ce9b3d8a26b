// The forward transforms of the transforming block types and whole blocks built with them,
// for tests and tools: x86 call/jump operands (types 19, 20), the image prefix (18), column
// grouping of fixed-length records (11), front coding of sorted words (16) and the row/column
// delta coding of spreadsheet records (17). Each produces the decoded stream its handler
// reads; a StreamCodec turns that into coded bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

namespace vxw {

using Bytes = std::vector<uint8_t>;

// From `start` on (an offset in the decoded stream), bytes are image rows of `rowBytes` with
// `pixelBytes` per pixel; a codec that has no image model ignores the hint.
struct ImageHint {
    size_t start = 0;
    int rowBytes = 0;
    int pixelBytes = 0;
};

// A codec for the coded streams of a block: the codec header as blocks store it and an
// encoder of whole streams.
struct StreamCodec {
    Bytes header;
    std::function<Bytes(const uint8_t* data, size_t size, const std::vector<ImageHint>& hints)> encode;
};

// The fast codec (ids 11, 12 and 15) through its encoder twin.
StreamCodec fastStreamCodec(int codecId = 11, uint32_t param = 4u << 20, int fastParam = 8);

// A transform whose input it cannot represent (a fragment-relative call target that no stored
// value decodes to).
struct TransformError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One fragment's bytes; `after`/`afterSize` are the bytes that follow it in its file (the
// FastCode transforms complete an operand cut by the fragment's end with them).
struct Span {
    const uint8_t* data = nullptr;
    size_t size = 0;
    const uint8_t* after = nullptr;
    size_t afterSize = 0;
};

// ---- transforms of one fragment (appended to `out`) ----------------------------------------

// 32-bit operands: throws TransformError when an operand cannot be stored.
void fastCodeForward32(const Span& fragment, Bytes& out);
void fastCodeForward16(const Span& fragment, Bytes& out);
// One byte for values below 0x80, else two (0x80 | high 7 bits, low byte); value < 0x8000.
void imagePrefix(uint32_t value, Bytes& out);
// Record length R (0..255) and group width G (1..255): the bytes in column-group order.
void structuredForward(const uint8_t* data, size_t size, int recordLength, int groupWidth, Bytes& out);
void sortedWordForward(const uint8_t* data, size_t size, Bytes& out);
void xlsForward(const uint8_t* data, size_t size, Bytes& out);

// ---- whole blocks, u16 block type first ----------------------------------------------------

Bytes fastCodeBlock(const StreamCodec& codec, const std::vector<Span>& fragments);    // type 19
Bytes fastCode16Block(const StreamCodec& codec, const std::vector<Span>& fragments);  // type 20

struct ImageFragment {
    Span bytes;
    uint32_t prefix = 0;
    int rowBytes = 0;  // 0: no image hint
    int pixelBytes = 3;
};
Bytes imageBlock(const StreamCodec& codec, const std::vector<ImageFragment>& fragments);  // type 18
// Type 11 carries one fragment.
Bytes structuredBlock(const StreamCodec& codec, const uint8_t* data, size_t size, int recordLength,
                      int groupWidth);
Bytes sortedWordBlock(const StreamCodec& codec, const std::vector<Span>& fragments);  // type 16
Bytes xlsBlock(const StreamCodec& codec, const std::vector<Span>& fragments);         // type 17

// A block with one codec stream: u16 type, the codec header, then the coded stream.
Bytes singleStreamBlock(int type, const StreamCodec& codec, const Bytes& decoded,
                        const std::vector<ImageHint>& hints = {});

}  // namespace vxw
