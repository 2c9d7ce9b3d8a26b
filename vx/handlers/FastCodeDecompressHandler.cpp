/*
 * Undoes a transform on x86 calls and jumps: decoded bytes pass through unchanged except the
 * operands after E8, E9 and 0F 80 to 0F 8F, which are turned from positions in the fragment back
 * into displacements. Each decodeFragment restarts the position at 0 and lets runFragment pull one
 * output byte per nextByte call. An instruction's progress lives in state, operand and position,
 * so it survives piece boundaries. The state is not reset per fragment, so each fragment must be
 * run until it is 0 again.
 */
#include "vx/handlers/FastCodeDecompressHandler.h"

namespace {

// Reads a whole operand of `width` bytes, little-endian.
template <int width>
uint32_t readOperand(DecodedBytes& decoded, uint64_t allowed) {
    uint32_t v = 0;
    for (int i = 0; i < width; i++) {
        v |= static_cast<uint32_t>(decoded.next(allowed)) << (8 * i);
        // The count stops at 1 because an operand may run past the fragment's end and its bytes
        // must still be read.
        if (allowed > 1) allowed--;
    }
    return v;
}

// Runs the byte machine of a handler over one fragment: `length` produced bytes in pieces,
// then the rest of an operand that runs past the fragment's end is decoded and dropped so that
// the next fragment starts in state 0.
template <class Handler>
void runFragment(Handler& h, uint64_t length, uint64_t position, CrcState* crc, vxFile* output) {
    ProducedBytes out(h.buffer, crc, output, h.progress, position);
    uint64_t left = length;
    while (left > 0) {
        // A cancel can leave the machine in mid-instruction; extract then stops before checking
        // the CRC or starting another fragment.
        if (h.cancelled()) return;
        const uint32_t n = left < ProducedBytes::kPiece ? static_cast<uint32_t>(left) : ProducedBytes::kPiece;
        for (uint32_t i = 0; i < n; i++) out.put(h.nextByte(left - i));
        left -= n;
    }
    // If the fragment ends right after E8, the state is 6 and the loop below still reads four
    // operand bytes; if it ends one byte later, the state is 7 and the remaining three come from
    // the stored operand.
    out.flush();
    while (h.state != 0) h.nextByte(1);
}

}  // namespace

// ---- 32-bit operands ---------------------------------------------------------------------

vxVX_FastCodeDecompressHandler::vxVX_FastCodeDecompressHandler(int handlerVersion, vxFile* stream,
                                                               ProgressReporter* progress)
    : vxVX_CompressedDecompressHandler(handlerVersion, stream, progress), decoded(decompressor) {}

uint8_t vxVX_FastCodeDecompressHandler::nextByte(uint64_t allowed) {
    switch (state) {
        case 0: {
            const uint8_t b = decoded.next(allowed);
            lastOpcode = b;
            // There is no real instruction parsing: any such byte met in state 0 counts as an
            // opcode. The position stays at the instruction's first byte until its operand is out.
            if (b == 0x0F)
                state = 1;
            else if (b == 0xE8 || b == 0xE9)
                state = 6;
            else
                advance(1);
            return b;
        }
        case 1: {
            const uint8_t b = decoded.next(allowed);
            secondByte = b;
            if (b >= 0x80 && b <= 0x8F) {
                state = 2;
            } else {
                advance(2);
                state = 0;
            }
            return b;
        }
        case 2:
        case 6: {
            // Positions inside the fragment become displacements; a value just below 0 stands
            // for a displacement that reaches forward past the fragment (the lower bound is
            // inclusive for the conditional jumps, exclusive for calls and jumps).
            const int64_t v = static_cast<int32_t>(readOperand<4>(decoded, allowed));
            const int64_t p = position;
            const int64_t l = fragmentLength;
            int64_t r = v;
            if (v >= 0 && v < l)
                r = v - p;
            else if (v < 0 && (state == 2 ? v >= -p : v > -p))
                r = v + l;
            operand = static_cast<uint32_t>(r);
            state++;
            return static_cast<uint8_t>(operand);
        }
        case 3:
        case 4:
        case 7:
        case 8: {
            const int k = (state == 3 || state == 7) ? 1 : 2;
            state++;
            return static_cast<uint8_t>(operand >> (8 * k));
        }
        case 5:
        case 9:
        default:
            // Six bytes for 0F 8x with its operand, five for E8 or E9.
            advance(state == 5 ? 6 : 5);
            state = 0;
            return static_cast<uint8_t>(operand >> 24);
    }
}

void vxVX_FastCodeDecompressHandler::decodeFragment(uint64_t, uint64_t length, uint64_t position,
                                                    CrcState* crc, vxFile* output) {
    // The member counts from the fragment's start, while the parameter of the same name only feeds
    // the progress reports.
    this->position = 0;
    fragmentLength = static_cast<int32_t>(static_cast<uint32_t>(length));
    runFragment(*this, length, position, crc, output);
}

// ---- 16-bit operands ---------------------------------------------------------------------

vxVX_FastCodeDecompressHandler16::vxVX_FastCodeDecompressHandler16(int handlerVersion, vxFile* stream,
                                                                   ProgressReporter* progress)
    : vxVX_CompressedDecompressHandler(handlerVersion, stream, progress), decoded(decompressor) {}

uint8_t vxVX_FastCodeDecompressHandler16::nextByte(uint64_t allowed) {
    switch (state) {
        case 0: {
            const uint8_t b = decoded.next(allowed);
            lastOpcode = b;
            if (b == 0x0F)
                state = 1;
            else if (b == 0xE8 || b == 0xE9)
                state = 6;
            else
                position++;
            return b;
        }
        case 1: {
            const uint8_t b = decoded.next(allowed);
            secondByte = b;
            if (b >= 0x80 && b <= 0x8F) {
                state = 2;
            } else {
                position = static_cast<uint16_t>(position + 2);
                state = 0;
            }
            return b;
        }
        case 2:
        case 6:
            // The subtraction wraps at 16 bits, so no range test is needed: 0x0005 at position
            // 0x0010 gives 0xFFF5, sent as F5 then FF.
            operand = static_cast<uint16_t>(readOperand<2>(decoded, allowed) - position);
            state++;
            return static_cast<uint8_t>(operand);
        case 3:
        case 7:
        default:
            // Four bytes for 0F 8x with its operand, three for E8 or E9, wrapping past 0xFFFF like
            // the operands.
            position = static_cast<uint16_t>(position + (state == 3 ? 4 : 3));
            state = 0;
            return static_cast<uint8_t>(operand >> 8);
    }
}

void vxVX_FastCodeDecompressHandler16::decodeFragment(uint64_t, uint64_t length, uint64_t position,
                                                      CrcState* crc, vxFile* output) {
    this->position = 0;
    fragmentLength = static_cast<uint16_t>(length);
    runFragment(*this, length, position, crc, output);
}
