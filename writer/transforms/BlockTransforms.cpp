/*
 * Rewrites fragments into the streams that the block handlers undo, and wraps the result as block
 * type, codec header and coded bytes. Most block builders append all their fragments to one
 * decoded stream and pass it to `singleStreamBlock`; `structuredBlock` assembles its own because
 * two parameter bytes come between header and stream. Positions and delta state start afresh with
 * each fragment, while the codec sees the fragments as one continuous stream.
 */
#include "writer/transforms/BlockTransforms.h"

#include <algorithm>

#include "writer/FastEncoder.h"

namespace vxw {

StreamCodec fastStreamCodec(int codecId, uint32_t param, int fastParam) {
    StreamCodec c;
    c.header.push_back(static_cast<uint8_t>(codecId));
    for (int i = 0; i < 4; i++) c.header.push_back(static_cast<uint8_t>(param >> (8 * i)));
    // Only ids 11 and 12 store this sixth byte. The default arguments give 0B 00 00 40 00 08.
    if (codecId == 11 || codecId == 12) c.header.push_back(static_cast<uint8_t>(fastParam));
    // Captured by value, since the returned codec outlives this call's parameters.
    c.encode = [=](const uint8_t* data, size_t size, const std::vector<ImageHint>& hints) {
        std::vector<FastImageRegion> regions;
        // The mask leaves two bits, so 4 bytes per pixel becomes 0 and 3 stays 3.
        for (const ImageHint& h : hints) regions.push_back({h.start, h.rowBytes, h.pixelBytes & 3});
        return FastEncoder::encode(data, size, param, fastParam, codecId, regions);
    };
    return c;
}

namespace {

// The block type and the codec header.
Bytes blockStart(int type, const StreamCodec& codec) {
    Bytes block(2 + codec.header.size());
    // The type is stored low byte first, so 19 becomes 13 00 in hex.
    block[0] = static_cast<uint8_t>(type);
    block[1] = static_cast<uint8_t>(type >> 8);
    std::copy(codec.header.begin(), codec.header.end(), block.begin() + 2);
    return block;
}

}  // namespace

Bytes singleStreamBlock(int type, const StreamCodec& codec, const Bytes& decoded, const std::vector<ImageHint>& hints) {
    Bytes block = blockStart(type, codec);
    // Hint offsets count from the start of `decoded`, not from the start of the block.
    const Bytes coded = codec.encode(decoded.data(), decoded.size(), hints);
    block.insert(block.end(), coded.begin(), coded.end());
    return block;
}

// ---- FastCode ------------------------------------------------------------------------------

namespace {

// The byte `k` of an operand that starts at `at`: from the fragment, then from the bytes after
// it, then `fill`.
uint8_t operandByte(const Span& f, size_t at, int k, uint8_t fill) {
    const size_t i = at + static_cast<size_t>(k);
    if (i < f.size) return f.data[i];
    if (i - f.size < f.afterSize) return f.after[i - f.size];
    return fill;
}

// What the 32-bit handler makes of a stored value v at position p in a fragment of length l.
int64_t decode32(int64_t v, int64_t p, int64_t l, bool inclusive) {
    // With p = 100 and l = 1000, a stored 300 is a target inside the fragment and gives 200, -50
    // gives 950, and -200 is left alone. `inclusive` matters only for v == -p.
    if (v >= 0 && v < l) return v - p;
    if (v < 0 && (inclusive ? v >= -p : v > -p)) return v + l;
    return v;
}

// A stored value for displacement r, or false when none decodes to it.
bool encode32(int64_t r, int64_t p, int64_t l, bool inclusive, uint32_t& stored) {
    // One candidate for each branch of `decode32`, and each is proved by decoding it. With p = 100
    // and l = 1000, 200 is stored as 300, 950 as -50 and 5000 as itself. Displacement 900 fails
    // when `inclusive` is false: 1000, -100 and 900 decode to 1000, -100 and 800.
    const int64_t candidates[3] = {r + p, r - l, r};
    for (int64_t v : candidates) {
        if (v < INT32_MIN || v > INT32_MAX) continue;
        if (static_cast<int32_t>(decode32(v, p, l, inclusive)) == static_cast<int32_t>(r)) {
            stored = static_cast<uint32_t>(v);
            return true;
        }
    }
    return false;
}

// Walks the opcode bytes as the handlers do and converts the operands with `convert`
// (at, position, inclusive) -> the stored operand bytes appended to out.
template <int width, class Convert>
void walkCode(const Span& f, Bytes& out, Convert convert) {
    // The steps cover opcode and operand together: two opcode bytes for 0F 8x, one for E8 and E9,
    // plus `width`.
    const uint32_t stepJcc = width == 4 ? 6 : 4, stepCall = width == 4 ? 5 : 3;
    uint32_t p = 0;
    size_t i = 0;
    while (i < f.size) {
        const uint8_t b = f.data[i];
        out.push_back(b);
        if (b == 0x0F) {
            if (i + 1 >= f.size) {
                // Cut right behind 0x0F: the handler decodes one more byte and drops it; a
                // byte outside 0x80..0x8F ends the instruction there.
                out.push_back(0);
                return;
            }
            const uint8_t b2 = f.data[i + 1];
            out.push_back(b2);
            if (b2 >= 0x80 && b2 <= 0x8F) {
                // `p` is the position of the instruction's first byte, not of its operand, for
                // both kinds of instruction.
                convert(i + 2, p, true);
                i += stepJcc;
                p += stepJcc;
            } else {
                i += 2;
                p += 2;
            }
        } else if (b == 0xE8 || b == 0xE9) {
            convert(i + 1, p, false);
            // Stepping over the operand keeps its bytes from being taken for opcodes. When the
            // operand is cut by the fragment's end, the step passes `f.size` and ends the loop,
            // and `out` has grown by more bytes than the fragment has.
            i += stepCall;
            p += stepCall;
        } else {
            i++;
            p++;
        }
    }
}

}  // namespace

void fastCodeForward32(const Span& f, Bytes& out) {
    const int64_t l = static_cast<int32_t>(static_cast<uint32_t>(f.size));
    walkCode<4>(f, out, [&](size_t at, uint32_t p, bool inclusive) {
        // An operand cut by the fragment's end is completed from the file; its missing bytes
        // are free, so other fills are tried when that value cannot be stored.
        static const uint8_t fills[3] = {0x00, 0x7F, 0x80};
        for (int attempt = 0; attempt < 4; attempt++) {
            uint32_t r = 0;
            for (int k = 0; k < 4; k++) {
                const size_t idx = at + static_cast<size_t>(k);
                uint8_t byte;
                // Bytes inside the fragment keep their value in every attempt. If it ends after
                // operand bytes 34 12, attempt 2 tries 0x7F7F1234.
                if (idx < f.size || attempt == 0)
                    byte = operandByte(f, at, k, 0);
                else
                    byte = fills[attempt - 1];
                r |= static_cast<uint32_t>(byte) << (8 * k);
            }
            uint32_t stored = 0;
            // Going through int32_t makes backward displacements negative, as the range tests of
            // `decode32` expect.
            if (encode32(static_cast<int32_t>(r), static_cast<int32_t>(p), l, inclusive, stored)) {
                for (int k = 0; k < 4; k++) out.push_back(static_cast<uint8_t>(stored >> (8 * k)));
                return;
            }
            if (at + 4 <= f.size) break;  // the whole operand is fixed
        }
        throw TransformError("a call or jump operand cannot be stored for this fragment");
    });
}

void fastCodeForward16(const Span& f, Bytes& out) {
    walkCode<2>(f, out, [&](size_t at, uint32_t p, bool) {
        const uint32_t r = operandByte(f, at, 0, 0) | (operandByte(f, at, 1, 0) << 8);
        // Addition modulo 65536 can always be undone, so this variant has no operand it must
        // refuse: 0xFFF0 at position 0x20 is stored as 0x0010.
        const uint32_t stored = (r + p) & 0xFFFF;
        out.push_back(static_cast<uint8_t>(stored));
        out.push_back(static_cast<uint8_t>(stored >> 8));
    });
}

namespace {

Bytes codeBlock(int type, const StreamCodec& codec, const std::vector<Span>& fragments, bool sixteen) {
    Bytes decoded;
    // Every fragment is converted with positions from 0 and its own length, then appended to the
    // shared stream.
    for (const Span& f : fragments) {
        if (sixteen)
            fastCodeForward16(f, decoded);
        else
            fastCodeForward32(f, decoded);
    }
    return singleStreamBlock(type, codec, decoded);
}

}  // namespace

Bytes fastCodeBlock(const StreamCodec& codec, const std::vector<Span>& fragments) {
    return codeBlock(19, codec, fragments, false);
}

Bytes fastCode16Block(const StreamCodec& codec, const std::vector<Span>& fragments) {
    return codeBlock(20, codec, fragments, true);
}

// ---- Image ---------------------------------------------------------------------------------

void imagePrefix(uint32_t value, Bytes& out) {
    // The first byte's top bit marks the two-byte form, which leaves 7 + 8 bits for the value.
    if (value >= 0x8000) throw TransformError("an image prefix holds at most 15 bits");
    if (value < 0x80) {
        out.push_back(static_cast<uint8_t>(value));
    } else {
        // High part first: 0x1234 becomes 92 34.
        out.push_back(static_cast<uint8_t>(0x80 | (value >> 8)));
        out.push_back(static_cast<uint8_t>(value));
    }
}

Bytes imageBlock(const StreamCodec& codec, const std::vector<ImageFragment>& fragments) {
    Bytes decoded;
    std::vector<ImageHint> hints;
    for (const ImageFragment& f : fragments) {
        imagePrefix(f.prefix, decoded);
        // Taken after the prefix was appended, so the rows start at the first image byte: a first
        // fragment with prefix 300 gets start 2.
        if (f.rowBytes > 0) hints.push_back({decoded.size(), f.rowBytes, f.pixelBytes});
        decoded.insert(decoded.end(), f.bytes.data, f.bytes.data + f.bytes.size);
    }
    return singleStreamBlock(18, codec, decoded, hints);
}

// ---- Structured ----------------------------------------------------------------------------

void structuredForward(const uint8_t* data, size_t size, int recordLength, int groupWidth, Bytes& out) {
    if (recordLength < 0 || recordLength > 255 || groupWidth < 1 || groupWidth > 255)
        throw TransformError("record length 0..255 and group width 1..255");
    const size_t r = static_cast<size_t>(recordLength), g = static_cast<size_t>(groupWidth);
    // Takes one column group at a time through all records. "ABCDEFGH" with record length 3 and
    // group width 2 gives AB DE GH, then C F. Record length 0 appends nothing.
    for (size_t c = 0; c < r; c += g) {
        // The last group is narrower when the width does not divide the record length. The inner
        // test on `size` handles a short last record.
        const size_t w = std::min(g, r - c);
        for (size_t q = c; q < size; q += r)
            for (size_t i = 0; i < w && q + i < size; i++) out.push_back(data[q + i]);
    }
}

Bytes structuredBlock(const StreamCodec& codec, const uint8_t* data, size_t size, int recordLength, int groupWidth) {
    Bytes columns;
    structuredForward(data, size, recordLength, groupWidth, columns);
    Bytes block = blockStart(11, codec);
    // The handler needs both values to put the columns back, so they are stored uncoded ahead of
    // the stream.
    block.push_back(static_cast<uint8_t>(recordLength));
    block.push_back(static_cast<uint8_t>(groupWidth));
    const Bytes coded = codec.encode(columns.data(), columns.size(), {});
    block.insert(block.end(), coded.begin(), coded.end());
    return block;
}

// ---- SortedWord ----------------------------------------------------------------------------

void sortedWordForward(const uint8_t* data, size_t size, Bytes& out) {
    // At most 127 shared bytes keep the marker within 0x80 to 0xFF, where it cannot be mistaken
    // for a separator.
    constexpr size_t kKept = 127;
    uint8_t previous[kKept];
    size_t previousLength = 0;
    size_t i = 0;
    auto separator = [](uint8_t b) { return b == ' ' || b == '\n' || b == '\r'; };
    while (i < size) {
        if (separator(data[i])) {
            out.push_back(data[i++]);
            continue;
        }
        size_t end = i;
        while (end < size && !separator(data[end])) end++;
        const size_t length = end - i;
        size_t shared = 0;
        while (shared < previousLength && shared < length && data[i + shared] == previous[shared]) shared++;
        // "car cart" becomes 80, "car", a space, 83 and "t". A repeated word shrinks to its marker
        // alone if it has at most 127 bytes.
        out.push_back(static_cast<uint8_t>((shared + 0x80) & 0xFF));
        out.insert(out.end(), data + i + shared, data + end);
        // Only the start of a long word is kept, which also limits `shared` for the next word.
        previousLength = std::min(length, kKept);
        std::copy(data + i, data + i + previousLength, previous);
        i = end;
    }
}

Bytes sortedWordBlock(const StreamCodec& codec, const std::vector<Span>& fragments) {
    Bytes decoded;
    for (const Span& f : fragments) sortedWordForward(f.data, f.size, decoded);
    return singleStreamBlock(16, codec, decoded);
}

// ---- XLS -----------------------------------------------------------------------------------

void xlsForward(const uint8_t* data, size_t size, Bytes& out) {
    size_t at = 0;
    // Starting at 0xFFFF makes a first cell in column 0 give a column delta of 1, the same as each
    // following neighbour in its row.
    uint16_t lastRow = 0, lastColumn = 0xFFFF;
    auto u16 = [&](size_t i) { return static_cast<uint16_t>(data[i] | (data[i + 1] << 8)); };
    auto put16 = [&](uint16_t v) {
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
    };
    // Eight bytes are the record header plus row and column, so all `u16` reads stay inside the
    // data. Testing `size` first keeps `size - 8` from wrapping.
    while (size >= 8 && at <= size - 8) {
        const uint16_t type = u16(at);
        uint32_t recordSize = u16(at + 2);
        out.insert(out.end(), data + at, data + at + 4);
        at += 4;
        if (type >= 1 && type <= 6 && recordSize >= 7) {
            const uint16_t row = u16(at), column = u16(at + 2);
            // Differences wrap at 16 bits: cells (0,0), (0,1) and (1,0) give (0,1), (0,1) and
            // (1,0xFFFF).
            put16(static_cast<uint16_t>(row - lastRow));
            put16(static_cast<uint16_t>(column - lastColumn));
            lastRow = row;
            lastColumn = column;
            at += 4;
            // Row and column are part of the record's size and have been written already, so only
            // the rest is copied below.
            recordSize -= 4;
        }
        // A record may claim more bytes than the fragment has left; the copy stops at the
        // fragment's end.
        const size_t n = std::min<size_t>(recordSize, size - at);
        out.insert(out.end(), data + at, data + at + n);
        at += n;
    }
    // A tail of fewer than eight bytes goes out unchanged, so the output is as long as the input.
    out.insert(out.end(), data + at, data + size);
}

Bytes xlsBlock(const StreamCodec& codec, const std::vector<Span>& fragments) {
    Bytes decoded;
    for (const Span& f : fragments) xlsForward(f.data, f.size, decoded);
    return singleStreamBlock(17, codec, decoded);
}

}  // namespace vxw
