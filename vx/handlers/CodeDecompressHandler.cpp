/*
 * Rebuilds x86 code fragments from separately compressed streams, in four passes over each
 * fragment's output. The first pass lays out opcodes, strings, zero runs and placeholders while
 * recording where instructions, pointers and gaps lie; the second fills pointers, the third
 * re-reads the laid-out instructions to fill addresses and immediates, and the fourth fills raw
 * gaps. The handler loads the side streams in archive order, and one decompressor and the stream
 * positions carry on from fragment to fragment, so neither streams nor fragments can be reordered.
 * CRCs are taken from the finished output at the end.
 */
#include "vx/handlers/CodeDecompressHandler.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "compression/Decompressor.h"
#include "foundation/Exceptions.h"
#include "foundation/Messages.h"
#include "io/VarInt.h"
#include "io/vxFile.h"
#include "vx/ArchiveLog.h"
#include "vx/HostInterface.h"
#include "vx/handlers/FragmentStreams.h"

using namespace x86code;

namespace {

// The name this handler's data errors report.
const char kSource[] = "vxVX_CodeDecompressHandler";

// A sound side stream never holds more than a few bytes per output byte (a cached 32-bit value
// takes nine bytes for four, a near-branch code seven); past this bound the size table is
// damaged, and nothing is decoded or allocated for it.
constexpr uint64_t kSideBytesPerOutputByte = 8;
constexpr uint64_t kSideBytesSlack = 1u << 16;

// Instructions whose opcode has no ModRM byte (0x9A, 0xEA) choose their address stream with
// the last ModRM byte the fragment's decoder holds; it starts at 0 with each pass over a
// fragment, and the forward transform follows the same rule.
constexpr uint8_t kModRmAtPassStart = 0;

// The token stream of pass 1: decoded in runs no longer than its size table allows, with the
// byte that ended a zero run held back.
class TokenReader {
public:
    TokenReader(vxIDecompressor* decompressor, uint64_t total) : bytes(decompressor), left(total) {}

    // A held-back byte is returned before the size limit is tested, because it was already counted
    // when first decoded. That lets the last byte of the table's total still be delivered after
    // left has reached zero.
    uint8_t next() {
        if (held >= 0) {
            const uint8_t t = static_cast<uint8_t>(held);
            held = -1;
            return t;
        }
        if (left == 0) throwDataError(kSource, __LINE__);  // more tokens than the size table says
        return bytes.next(left--);
    }
    // There is room for one byte only. Pass 1 holds a byte back only while the fragment still has
    // room, so the same fragment's next token consumes it and it never carries over to the next
    // fragment.
    void holdBack(uint8_t t) { held = t; }

private:
    DecodedBytes bytes;
    uint64_t left;
    // An int rather than a byte, so that -1 can mean empty while all 256 byte values stay usable.
    int held = -1;
};

// The gap bytes of pass 4, bounded by the gap size table.
class GapReader {
public:
    GapReader(vxIDecompressor* decompressor, uint64_t total) : decompressor(decompressor), left(total) {}

    // The request is checked in full before anything is decoded, so a gap larger than the
    // remaining total raises a data error without touching the decompressor.
    void read(uint8_t* out, uint32_t n) {
        if (n > left) throwDataError(kSource, __LINE__);
        decompressor->decompress(out, n);
        left -= n;
    }

private:
    vxIDecompressor* decompressor;
    uint64_t left;
};

}  // namespace

// ---- the decoder of one fragment -----------------------------------------------------------

class vxVX_CodeDecompressHandler::X86Decoder {
public:
    X86Decoder(FragmentInfo* fragment, uint32_t baseAddress, volatile int* cancel)
        : fragment(fragment),
          baseAddress(baseAddress),
          fragmentLength(static_cast<uint32_t>(fragment->length)),
          cancelFlag(cancel) {
        // A fragment that is not written to disk still goes through the passes, into a memory file
        // that lives as long as the decoder; the CRC check reads it back from there.
        if (!(fragment->flags & kFragmentWrite)) output = newMemoryStream();
    }
    ~X86Decoder() {
        closeOutput();
        RefCounted::release(output);
    }
    X86Decoder(const X86Decoder&) = delete;
    X86Decoder& operator=(const X86Decoder&) = delete;

    bool writes() const { return (fragment->flags & kFragmentWrite) != 0; }
    bool cancelled() const { return cancelFlag && *cancelFlag; }

    // Opens the output for a pass: the file cut to the file's size and positioned at the
    // fragment, or the memory file at its start.
    void openOutput() {
        if (writes()) {
            output = openDiskStream(fragment->path, 2);
            if (output->size() > fragment->fileSize) {
                output->seek(fragment->fileSize, 0);
                output->truncate();
            }
            outputBase = fragment->offset;
        } else {
            outputBase = 0;
        }
        seek(0);
    }
    // Disk output is closed after each pass, while memory output stays open because its content is
    // needed by the next pass. The member is cleared before closing, so if closing throws, the
    // destructor does not release the same file again.
    void closeOutput() {
        if (!writes() || !output) return;
        vxFile* f = output;
        output = nullptr;
        closeAndRelease(f);
    }

    // CRC of the fragment's bytes as they are in the output.
    uint32_t readBackCrc();

    bool pass1(TokenReader& tokens, SideStream* streams, uint64_t& total, ProgressReporter* progress);
    bool pass2(SideStream& pointers, uint64_t& total, ProgressReporter* progress);
    bool pass3(SideStream* streams, uint64_t& total, ProgressReporter* progress);
    bool pass4(GapReader& gaps, uint64_t& total, ProgressReporter* progress);

    FragmentInfo* fragment;
    vxFile* output = nullptr;
    // Addresses, meaning base address plus position in the fragment, in the order pass 1 met the
    // instructions. Passes 2 and 3 name targets by index in this list, so it must be complete for
    // the fragment before either runs.
    vxOrderedList<uint32_t> instructionStarts;
    // Parallel to gapLengths: entry i of both describes one gap. Pass 1 fills them and pass 4
    // walks them in the same order, which is also the order of the gap bytes in their stream.
    vxVector<uint32_t> gapPositions;
    vxVector<uint32_t> gapLengths;
    vxVector<uint32_t> pointerPositions;
    // True displacement bytes of the short branches whose output placeholder is kShortRaw. Pass 1
    // appends them and pass 3 takes them in the same order through rawRel8Read.
    vxVector<uint8_t> rawRel8Bytes;
    // Last short-branch target, kept apart for conditional jumps 0x70 to 0x7F (slot 1) and other
    // short branches (slot 0).
    uint32_t rel8Targets[2] = {};
    // Recent near-jump targets, newest first. Like the other caches here it belongs to one
    // decoder, so each fragment starts with zeros and nothing is inherited from the fragment
    // before.
    uint32_t jumpTargets[kJumpTargetCount] = {};
    // The last value decoded from each cached stream, indexed by stream number minus kFirstCached,
    // so that a delta refers to the previous value of its own stream only.
    uint32_t caches[kCachedCount] = {};
    int defaultSize = 4;
    uint32_t opcode = 0;
    uint8_t modrm = 0;
    uint8_t sib = 0;
    int operandSize = 4;
    int addressSize = 4;
    uint32_t opFlags = 0;
    uint32_t baseAddress = 0;
    uint64_t outputBase = 0;
    uint32_t fragmentLength = 0;
    volatile int* cancelFlag = nullptr;

private:
    // Output access by position inside the fragment.
    void seek(uint32_t at) {
        output->seek(outputBase + at, 0);
        cursor = at;
    }
    void put(uint8_t b) {
        output->writeU8(b);
        cursor++;
    }
    void putU16(uint32_t v) {
        put(static_cast<uint8_t>(v));
        put(static_cast<uint8_t>(v >> 8));
    }
    void putU32(uint32_t v) {
        for (int i = 0; i < 4; i++) put(static_cast<uint8_t>(v >> (8 * i)));
    }
    uint8_t get() {
        cursor++;
        return output->readU8();
    }
    // Addresses are 32-bit and wrap. The position lists store these values, and the later passes
    // subtract baseAddress again before seeking.
    uint32_t address() const { return baseAddress + cursor; }
    // A pass-1 item that ends past the fragment comes from a damaged token stream.
    void checkInside() const {
        if (cursor > fragmentLength) throwDataError(kSource, __LINE__);
    }

    // The total passed in is the byte count of the whole file, shared by all its fragments. A byte
    // is counted in the pass that gives it its final value, not when a placeholder is written, so
    // no output byte counts twice.
    void count(uint64_t& total, uint32_t n) { total += n; }

    // The instruction at index `i`, or a data error.
    uint32_t instructionAt(uint64_t i) const {
        if (i >= static_cast<uint64_t>(instructionStarts.size())) throwDataError(kSource, __LINE__);
        return instructionStarts[static_cast<int>(i)];
    }
    uint32_t readCachedValue(SideStream& s, uint32_t& cache);
    void pushJumpTarget(uint32_t target) {
        std::memmove(jumpTargets + 1, jumpTargets, sizeof(uint32_t) * (kJumpTargetCount - 1));
        jumpTargets[0] = target;
    }
    // Reads the prefixes, opcode, ModRM and SIB of the instruction at the cursor as pass 1
    // wrote them.
    void readSkeleton();
    void writeInstructionFields(SideStream* streams, int k, uint64_t& total);

    uint32_t cursor = 0;
    uint32_t lastCallRelative = 0;
    uint32_t rawRel8Read = 0;
};

// Decodes one 32-bit value after skipping a leading byte. Codes 0x80 to 0xBF are small values from
// -32 to 31, codes from 0xC0 are the cached value plus -32 to 31, and lower codes start a full
// value of eight hex digits. With a cache of 0x1000, code 0xE4 gives 0x1004. The result becomes
// the new cache in all three cases.
uint32_t vxVX_CodeDecompressHandler::X86Decoder::readCachedValue(SideStream& s, uint32_t& cache) {
    s.readU8();
    const uint32_t t = s.readU8();
    uint32_t v;
    if (t >= 0x80 && t <= 0xBF) {
        v = t - 0xA0;
    } else if (t >= 0xC0) {
        v = cache + t - 0xE0;
    } else {
        v = t - 1;
        // Each further byte carries one hex digit, offset by its place: digit k is stored as 0x10
        // * k + 1 + digit. For 0x12345678 the first code is 2, giving 1, and the next byte is
        // 0x13, giving 0x13 - 0x10 - 1 = 2.
        for (uint32_t k = 1; k <= 7; k++) v = (v << 4) | (s.readU8() - 0x10 * k - 1);
    }
    cache = v;
    return v;
}

uint32_t vxVX_CodeDecompressHandler::X86Decoder::readBackCrc() {
    CrcState crc;
    crc.reset();
    uint8_t piece[4096];
    uint64_t left = fragment->length;
    output->seek(outputBase, 0);
    while (left > 0) {
        const uint32_t n = left < sizeof piece ? static_cast<uint32_t>(left) : static_cast<uint32_t>(sizeof piece);
        const uint32_t got = output->read(piece, n);
        crc.update(piece, got);
        if (got < n) {
            // Bytes the passes never wrote (a file shorter than the fragment) read as zeros.
            std::memset(piece, 0, n - got);
            crc.update(piece, n - got);
        }
        left -= n;
    }
    return crc.result();
}

bool vxVX_CodeDecompressHandler::X86Decoder::pass1(TokenReader& tokens, SideStream* streams, uint64_t& total,
                                                   ProgressReporter* progress) {
    // Pass 3 makes the same reset, so an opcode without a ModRM byte sees the same earlier value
    // in both passes.
    modrm = kModRmAtPassStart;
    while (cursor < fragmentLength) {
        if (cancelled()) return false;
        const uint8_t token = tokens.next();
        switch (token) {
            case kTokenInstruction: {
                operandSize = addressSize = defaultSize;
                instructionStarts.push(address());
                uint32_t op = tokens.next();
                bool escaped = false;
                // After the escape, 0x80 to 0x9F is short for a two-byte opcode, and the 0x0F is
                // supplied here: escape then 0x84 writes 0F 84. Any other value falls through and
                // is handled as an ordinary one-byte opcode.
                if (op == kEscape) {
                    op = tokens.next();
                    if (op >= 0x80 && op <= 0x9F) {
                        put(0x0F);
                        put(static_cast<uint8_t>(op));
                        opcode = twoByteOpcode(static_cast<uint8_t>(op));
                        opFlags = twoByteFlags(static_cast<uint8_t>(op));
                        count(total, 2);
                        escaped = true;
                    }
                }
                if (!escaped) {
                    // An opcode with no flags is a prefix. Prefix 0x66 or 0x67 switches the size
                    // between 4 and 2 (6 - 4 = 2, 6 - 2 = 4), so a repeated prefix switches back.
                    // The bounds check inside the loop stops a damaged stream that sends prefixes
                    // without end.
                    while (kOneByteFlags[op] == 0) {
                        put(static_cast<uint8_t>(op));
                        count(total, 1);
                        if (op == 0x66) operandSize = 6 - operandSize;
                        if (op == 0x67) addressSize = 6 - addressSize;
                        checkInside();
                        op = tokens.next();
                    }
                    put(static_cast<uint8_t>(op));
                    count(total, 1);
                    opcode = op;
                    opFlags = kOneByteFlags[op];
                    if (op == 0x0F) {
                        const uint8_t x = tokens.next();
                        put(x);
                        count(total, 1);
                        opcode = twoByteOpcode(x);
                        opFlags = twoByteFlags(x);
                    }
                }
                if (opFlags & kModRm) {
                    modrm = tokens.next();
                    put(modrm);
                    count(total, 1);
                    opFlags = applyModRm(opcode, opFlags, modrm);
                    if (opFlags & kSib) {
                        sib = tokens.next();
                        put(sib);
                        count(total, 1);
                        opFlags = applySib(opFlags, modrm, sib);
                    }
                }
                // Reserves the field with zeros so that later bytes land at their right positions.
                // Pass 3 reads the real value from the word stream, and only then are these two
                // bytes counted.
                if (opFlags & kExtra16) putU16(0);
                if (opFlags & kAddress) {
                    if (opFlags & kRelative) {
                        if (opFlags & kAddress8) {
                            // The byte written here is a branch code, not the displacement. Pass 3
                            // reads it back from the output and replaces it, since a target may be
                            // an instruction that has not been laid out yet.
                            const uint8_t b = tokens.next();
                            put(b);
                            if (b == kShortRaw) rawRel8Bytes.push(tokens.next());
                        } else if (addressSize == 2) {
                            const uint32_t h = tokens.next(), l = tokens.next();
                            // The tokens hold the absolute target, high byte first, and the
                            // displacement is relative to the end of the field. With the field at
                            // 0x1001 and target 0x1010, it stores 0x1010 - 0x1003 = 0x0D. The
                            // argument is computed before the write, so address() is still the
                            // start of the field.
                            putU16(((h << 8) | l) - (address() + 2));
                            count(total, 2);
                        } else {
                            putU32(0);
                        }
                    } else {
                        if (opFlags & kAddress8) {
                            put(0);
                        } else if (addressSize == 2) {
                            const uint32_t h = tokens.next(), l = tokens.next();
                            putU16((h << 8) | l);
                            count(total, 2);
                        } else {
                            putU32(0);
                        }
                    }
                }
                if (opFlags & kImmediate) {
                    if (opFlags & kImmediate8) {
                        const uint8_t b = tokens.next();
                        // One-byte immediates are stored reflected around 0x40 and are final in
                        // this pass: token 0x3F gives 1, and token 0x41 gives 0xFF, which is -1.
                        put(static_cast<uint8_t>(0x40 - b));
                        count(total, 1);
                    } else if (operandSize == 2) {
                        putU16(0);
                    } else {
                        putU32(0);
                    }
                }
                break;
            }
            case kTokenGap: {
                const uint32_t n = streams[kGapLengths].readU32BE();
                // The loop condition guarantees cursor is below fragmentLength, so the subtraction
                // cannot wrap. A gap reaching exactly to the end of the fragment is accepted.
                if (n > fragmentLength - cursor) throwDataError(kSource, __LINE__);
                gapPositions.push(address());
                gapLengths.push(n);
                // Only moves past the gap; its bytes stay unwritten until pass 4.
                seek(cursor + n);
                break;
            }
            case kTokenZeros:
                // The run has no stored length: it ends at the first non-zero byte, which is the
                // next token, or at the end of the fragment. Bytes 0, 0, 5 write two zeros and
                // leave 5 to be handled as a token.
                while (cursor < fragmentLength) {
                    const uint8_t t = tokens.next();
                    if (t != 0) {
                        tokens.holdBack(t);
                        break;
                    }
                    put(0);
                    count(total, 1);
                }
                break;
            case kTokenPointer:
                pointerPositions.push(address());
                putU32(0);
                break;
            case kTokenByteString: {
                SideStream& s = streams[kByteStrings];
                uint8_t b;
                // The terminating zero is part of the string and is written and counted too, so an
                // empty string takes one byte.
                do {
                    b = s.readU8();
                    put(b);
                    count(total, 1);
                } while (b != 0);
                break;
            }
            case kTokenWordString: {
                SideStream& s = streams[kWordStrings];
                uint16_t w;
                do {
                    w = s.readU16LE();
                    putU16(w);
                    count(total, 2);
                } while (w != 0);
                break;
            }
            default:
                throwDataError(kSource, __LINE__);
        }
        checkInside();
        if (progress) progress->advance(total);
    }
    return true;
}

// Fills the pointer placeholders of pass 1 in the order they were recorded, which is the order of
// the pointer stream.
bool vxVX_CodeDecompressHandler::X86Decoder::pass2(SideStream& pointers, uint64_t& total,
                                                   ProgressReporter* progress) {
    uint32_t a = 0;
    for (int i = 0; i < pointerPositions.size(); i++) {
        if (cancelled()) return false;
        const uint32_t p = pointerPositions[i];
        // The base for absolute codes is the previous pointer's value while pointers follow each
        // other directly, and the pointer's own address after a break. For pointers at 0x1000,
        // 0x1004 and 0x1020, the second builds on the first value and the third starts over from
        // 0x1020.
        if (i == 0 || p > pointerPositions[i - 1] + 4) a = p;
        seek(p - baseAddress);
        const uint8_t t = pointers.readU8();
        uint32_t value;
        if (t == kPointerAbsolute) {
            value = a + pointers.readU32BE() - kPointerBias;
        } else {
            // Finds the index at which the pointer's address falls in the instruction list, so
            // small deltas name instructions near the pointer. A delta leading before the first or
            // past the last instruction ends in a data error.
            const int64_t k = instructionStarts.lowerBound(p);
            value = instructionAt(static_cast<uint64_t>(k + pointerDelta(t)));
        }
        putU32(value);
        count(total, 4);
        a = value;
        if (progress) progress->advance(total);
    }
    return true;
}

// Mirrors the prefix, opcode, ModRM and SIB handling of pass 1 and must be kept in step with it,
// or pass 3 would look for fields in the wrong place. Escaped opcodes need no special case because
// pass 1 wrote them out as 0x0F plus the second byte. The cursor ends on the first field.
void vxVX_CodeDecompressHandler::X86Decoder::readSkeleton() {
    operandSize = addressSize = defaultSize;
    uint32_t op = get();
    while (kOneByteFlags[op] == 0) {
        if (op == 0x66) operandSize = 6 - operandSize;
        if (op == 0x67) addressSize = 6 - addressSize;
        op = get();
    }
    opcode = op;
    opFlags = kOneByteFlags[op];
    if (op == 0x0F) {
        const uint8_t x = get();
        opcode = twoByteOpcode(x);
        opFlags = twoByteFlags(x);
    }
    if (opFlags & kModRm) {
        modrm = get();
        opFlags = applyModRm(opcode, opFlags, modrm);
        if (opFlags & kSib) {
            sib = get();
            opFlags = applySib(opFlags, modrm, sib);
        }
    }
}

// Visits the fields in the order pass 1 laid them out: extra word, address, immediate. Fields
// already final from pass 1 are stepped over, so that the cursor stands right for the next one. k
// is the index of this instruction and the origin for relative instruction numbers.
void vxVX_CodeDecompressHandler::X86Decoder::writeInstructionFields(SideStream* streams, int k, uint64_t& total) {
    if (opFlags & kExtra16) {
        putU16(streams[kWords].readU16BE());
        count(total, 2);
    }
    if (opFlags & kAddress) {
        if ((opFlags & kRelative) && (opFlags & kAddress8)) {
            const uint8_t t = get();
            // Reading the code moved the cursor past it, so step back to overwrite the same byte.
            // The displacement counts from the end of this byte, which is l.
            seek(cursor - 1);
            const uint32_t l = address() + 1;
            const int slot = (opcode >= 0x70 && opcode <= 0x7F) ? 1 : 0;
            uint32_t target;
            if (t == kShortCached) {
                target = rel8Targets[slot];
            } else if (t == kShortRaw) {
                if (rawRel8Read >= static_cast<uint32_t>(rawRel8Bytes.size())) throwDataError(kSource, __LINE__);
                // A raw displacement is turned into a target so that the cache below can hold it.
                // With the byte at 0x1001 and raw value 0xFE, l is 0x1002 and the target 0x1000;
                // storing target - l gives 0xFE again.
                target = l + static_cast<uint32_t>(static_cast<int8_t>(rawRel8Bytes[static_cast<int>(rawRel8Read++)]));
            } else {
                target = instructionAt(static_cast<uint64_t>(static_cast<int64_t>(k) + 1 + shortBranchDelta(t)));
            }
            rel8Targets[slot] = target;
            put(static_cast<uint8_t>(target - l));
            count(total, 1);
        } else if (opFlags & kRelative) {
            if (addressSize == 2) {
                seek(cursor + 2);
            } else {
                // End of the four-byte field, from which the processor counts a near displacement.
                // It is taken before writing, since putU32 moves the cursor.
                const uint32_t l = address() + 4;
                uint32_t relative;
                if (opcode == 0xE8) {
                    SideStream& s = streams[kCallTargets];
                    const uint8_t t = s.readU8();
                    if (t == kCallIndex)
                        relative = instructionAt(static_cast<uint32_t>(s.readU32BE() + kCallIndexBias)) - l;
                    else if (t == kCallAbsolute)
                        relative = s.readU32BE() - kCallAbsoluteBias - l;
                    else
                        relative = lastCallRelative;
                    lastCallRelative = relative;
                } else {
                    SideStream& s = streams[kJumpCodes];
                    const uint8_t t = s.readU8();
                    uint32_t target;
                    if (t >= kJumpRecent && t < kJumpRecent + kJumpTargetCount) {
                        const int j = t - kJumpRecent;
                        target = jumpTargets[j];
                        // Moves the reused target to the front and shifts only the entries before
                        // it. With A, B, C, D and j = 2 the list becomes C, A, B, D, so no entry
                        // is lost; a target not taken from the list is pushed in front instead and
                        // drops the oldest.
                        std::memmove(jumpTargets + 1, jumpTargets, sizeof(uint32_t) * static_cast<size_t>(j));
                        jumpTargets[0] = target;
                    } else {
                        if (t == kJumpAbsoluteCode) {
                            target = streams[kJumpAbsolute].readU32BE() - kJumpAbsoluteBias;
                        } else {
                            uint8_t c[6];
                            for (uint8_t& b : c) b = s.readU8();
                            const uint32_t d = jumpDistance(c);
                            // The distance counts instructions, not bytes, and is stored less one:
                            // 0 means the next instruction forward or the previous one backward.
                            // Going back from instruction 0 wraps to 0xFFFFFFFF, which
                            // instructionAt rejects.
                            const uint32_t index = t == kJumpForward ? static_cast<uint32_t>(k) + d + 1
                                                                     : static_cast<uint32_t>(k) - d - 1;
                            target = instructionAt(index);
                        }
                        pushJumpTarget(target);
                    }
                    relative = target - l;
                }
                putU32(relative);
                count(total, 4);
            }
        } else if (opFlags & kAddress8) {
            const uint8_t b = streams[displacement8Stream(opcode, modrm)].readU8();
            // Stored with an offset of 0x40, so byte 0xC0 gives displacement 0. The opcode and
            // ModRM byte choose which stream it comes from.
            put(static_cast<uint8_t>(b + 0x40));
            count(total, 1);
        } else if (addressSize == 2) {
            seek(cursor + 2);
        } else {
            const int s = address32Stream(opcode, opFlags, modrm);
            putU32(readCachedValue(streams[s], caches[s - kFirstCached]));
            count(total, 4);
        }
    }
    if (opFlags & kImmediate) {
        if (opFlags & kImmediate8) {
            seek(cursor + 1);
        } else if (operandSize == 2) {
            putU16(streams[kWords].readU16BE());
            count(total, 2);
        } else {
            const int s = immediate32Stream(opcode);
            putU32(readCachedValue(streams[s], caches[s - kFirstCached]));
            count(total, 4);
        }
    }
}

// Needs the full instruction list and the opcodes in place from pass 1. Instructions must be taken
// in list order, because the side streams, the caches and rawRel8Read all move forward as they are
// used.
bool vxVX_CodeDecompressHandler::X86Decoder::pass3(SideStream* streams, uint64_t& total,
                                                   ProgressReporter* progress) {
    modrm = kModRmAtPassStart;
    lastCallRelative = 0;
    rawRel8Read = 0;
    for (int k = 0; k < instructionStarts.size(); k++) {
        if (cancelled()) return false;
        seek(instructionStarts[k] - baseAddress);
        readSkeleton();
        writeInstructionFields(streams, k, total);
        if (progress) progress->advance(total);
    }
    return true;
}

bool vxVX_CodeDecompressHandler::X86Decoder::pass4(GapReader& gaps, uint64_t& total, ProgressReporter* progress) {
    uint8_t piece[4096];
    for (int i = 0; i < gapPositions.size(); i++) {
        if (cancelled()) return false;
        seek(gapPositions[i] - baseAddress);
        uint32_t left = gapLengths[i];
        while (left > 0) {
            const uint32_t n = left < sizeof piece ? left : static_cast<uint32_t>(sizeof piece);
            gaps.read(piece, n);
            output->write(piece, n);
            // The block write bypasses put(), so the position is advanced by hand.
            cursor += n;
            count(total, n);
            left -= n;
            if (progress) progress->advance(total);
        }
    }
    return true;
}

// ---- the handler ---------------------------------------------------------------------------

struct vxVX_CodeDecompressHandler::Run {
    TextLogWriter* log;
    int verbosity;
    // Indexed by a fragment's fileIndex, as is failed. Fragments of one file add to the same
    // entry, which is how a file spread over several fragments is recognised as complete.
    uint64_t* bytesDone;
    uint8_t* failed;
    int* failCount;
    int* doneCount;
    int withData;  // fragments before the trailing flags-0 ones
    vxString skipping, extracting, checking;
};

vxVX_CodeDecompressHandler::vxVX_CodeDecompressHandler(int handlerVersion, vxFile* stream,
                                                       ProgressReporter* progress)
    : vxVX_DecompressHandler(handlerVersion, stream, progress) {
    // The codec settings are read from the stream before the data source is set up on it, and each
    // decompressor opened later is created from them.
    readCodecHeader(*stream, *this);
    source = new vxFileDataSource(stream);
}

vxVX_CodeDecompressHandler::~vxVX_CodeDecompressHandler() {
    // An extraction that was cancelled or threw may have left a decompressor open. It goes before
    // source because it was created on that source.
    releaseDecompressor();
    delete source;
}

void vxVX_CodeDecompressHandler::openDecompressor() {
    releaseDecompressor();
    decompressor = createDecompressor(*this, source);
}

void vxVX_CodeDecompressHandler::releaseDecompressor() {
    if (decompressor) decompressor->release();
    decompressor = nullptr;
}

// Reads n little-endian 32-bit values directly from the source, between compressed streams, and
// returns how many were present. Entries past the end of the data are set to zero, so a caller
// that cannot accept a short table has to compare the result with n.
int vxVX_CodeDecompressHandler::readWindowTable(uint32_t* values, int n) {
    int done = 0;
    while (done < n) {
        int available = vxFileDataSource::kWindow;
        const uint8_t* w = source->fetch(available);
        // Only whole values are consumed: with 10 bytes in the window, two values use 8 bytes and
        // the other 2 stay for the next fetch.
        const int whole = std::min(available / 4, n - done);
        if (whole <= 0) break;
        for (int i = 0; i < whole; i++)
            values[done + i] = static_cast<uint32_t>(w[4 * i]) | static_cast<uint32_t>(w[4 * i + 1]) << 8 |
                               static_cast<uint32_t>(w[4 * i + 2]) << 16 | static_cast<uint32_t>(w[4 * i + 3]) << 24;
        source->consume(4 * whole);
        done += whole;
    }
    for (int i = done; i < n; i++) values[i] = 0;
    return done;
}

namespace {

// Decoded bytes of the shared decompressor, one at a time.
struct DecodedByteReader {
    vxIDecompressor* decompressor;
    uint8_t readU8() {
        uint8_t b = 0;
        decompressor->decompress(&b, 1);
        return b;
    }
};

}  // namespace

// Loads one side stream for all fragments together. From version 3 the presence byte, sizes and
// data all come from the decompressor the caller has already opened; earlier versions have a plain
// size table followed by a compressed run of its own, opened and released here. False means
// cancelled, while an absent stream is left empty and returns true.
bool vxVX_CodeDecompressHandler::readStream(int index) {
    SideStream& s = streams[index];
    s.clear();
    const int n = fragments.size();
    uint64_t limit = kSideBytesSlack;
    // Fragments totalling 10000 bytes allow 10000 * 8 + 65536 = 145536 bytes. The fixed part
    // leaves room when the fragments are very small.
    for (int i = 0; i < n; i++) limit += kSideBytesPerOutputByte * static_cast<uint32_t>(fragments[i]->length);

    uint64_t total = 0;
    vxIDecompressor* from = nullptr;
    if (handlerVersion >= 3) {
        DecodedByteReader reader{decompressor};
        if (reader.readU8() == 0) return true;
        for (int i = 0; i < n; i++) {
            if (i % 4096 == 0 && cancelled()) return false;
            total += readVarU32(reader);
        }
        from = decompressor;
    } else {
        std::vector<uint32_t> sizes(static_cast<size_t>(n));
        readWindowTable(sizes.data(), n);
        uint32_t sum = 0;
        for (uint32_t v : sizes) sum += v;
        if (static_cast<int32_t>(sum) <= 0) return true;
        total = sum;
        openDecompressor();
        from = decompressor;
    }
    if (total > limit) throwDataError(kSource, __LINE__);
    // Decoding in pieces of at most 64 KiB lets the buffer grow with the data instead of being
    // sized in one step from the table. The size is raised only once a piece has been decoded.
    while (total > 0) {
        const uint32_t piece = total < 65536 ? static_cast<uint32_t>(total) : 65536u;
        from->decompress(s.reserve(piece), piece);
        s.size += piece;
        total -= piece;
    }
    if (handlerVersion < 3) releaseDecompressor();
    return true;
}

void vxVX_CodeDecompressHandler::beginFragment(const FragmentInfo& f, const Run& run) {
    if (!progress) return;
    progress->setCurrentName(f.name);
    progress->beginItem(f.fileSize, run.bytesDone[f.fileIndex]);
    progress->setStatusText((f.flags & kFragmentWrite)   ? run.extracting
                            : (f.flags & kFragmentCheck) ? run.checking
                                                         : run.skipping);
}

// Runs the passes in the order the streams lie in the archive. A false return can mean
// cancellation at any of the checks between and inside the passes.
bool vxVX_CodeDecompressHandler::extract(TextLogWriter* log, int verbosity, uint64_t* bytesDone, uint8_t* failed,
                                         int* failCount, int* doneCount, volatile int* cancel) {
    cancelFlag = cancel;
    Run run{log, verbosity, bytesDone, failed, failCount, doneCount, 0,
            message(kMsgSkipping), message(kMsgExtracting), message(kMsgChecking)};
    const int n = fragments.size();
    // Trailing fragments that are neither written nor checked are left out of passes 2 to 4. Those
    // in the middle cannot be: later fragments continue at the stream position they leave behind.
    // With flags 1, 0, 1, 0, 0, e becomes 3.
    int e = n;
    while (e > 0 && fragments[e - 1]->flags == 0) e--;
    run.withData = e;
    if (e == 0) return true;

    // The base addresses are stored one per fragment ahead of the streams, so all of them have to
    // be read before the first decompressor is opened.
    for (int i = 0; i < n; i++) decoders.push(new X86Decoder(fragments[i], stream->readU32(), cancel));

    // Strings and gap lengths, then the tokens: pass 1 over every fragment.
    if (handlerVersion >= 3) openDecompressor();
    for (int s = kByteStrings; s <= kGapLengths; s++)
        if (!readStream(s)) return false;
    if (handlerVersion >= 3) releaseDecompressor();
    if (cancelled()) return false;

    uint64_t tokenCount = 0;
    {
        std::vector<uint32_t> sizes(static_cast<size_t>(n));
        readWindowTable(sizes.data(), n);
        for (uint32_t v : sizes) tokenCount += v;
    }
    if (tokenCount == 0) throwDataError(kSource, 768);
    openDecompressor();
    {
        // One reader serves all fragments, since the tokens form a single stream and a fragment
        // starts where the one before it stopped.
        TokenReader tokens(decompressor, tokenCount);
        for (int i = 0; i < n; i++) {
            if (cancelled()) return false;
            X86Decoder& d = *decoders[i];
            beginFragment(*d.fragment, run);
            d.openOutput();
            const bool done = d.pass1(tokens, streams, bytesDone[d.fragment->fileIndex], progress);
            d.closeOutput();
            if (!done) return false;
        }
    }
    releaseDecompressor();

    // Pointer fields.
    if (handlerVersion >= 3) openDecompressor();
    // From version 3 the decompressor stays open across pass 2, because the instruction field
    // streams follow the pointers in the same compressed run. Opening another one in between would
    // lose that position.
    if (!readStream(kPointers)) return false;
    for (int i = 0; i < e; i++) {
        if (cancelled()) return false;
        X86Decoder& d = *decoders[i];
        beginFragment(*d.fragment, run);
        d.openOutput();
        const bool done = d.pass2(streams[kPointers], bytesDone[d.fragment->fileIndex], progress);
        d.closeOutput();
        if (!done) return false;
    }

    // Instruction fields.
    for (int s = kCallTargets; s < kStreamCount; s++)
        if (!readStream(s)) return false;
    if (handlerVersion >= 3) releaseDecompressor();
    if (cancelled()) return false;
    for (int i = 0; i < e; i++) {
        if (cancelled()) return false;
        X86Decoder& d = *decoders[i];
        beginFragment(*d.fragment, run);
        d.openOutput();
        const bool done = d.pass3(streams, bytesDone[d.fragment->fileIndex], progress);
        d.closeOutput();
        if (!done) return false;
    }

    // Raw gaps.
    {
        std::vector<uint32_t> sizes(static_cast<size_t>(n));
        // Unlike the other size tables, this one must be complete. If its sum is zero, no
        // compressed gap data is opened and pass 4 is not run.
        if (readWindowTable(sizes.data(), n) < n) throwDataError(kSource, 847);
        uint64_t gapBytes = 0;
        for (uint32_t v : sizes) gapBytes += v;
        if (gapBytes != 0) {
            openDecompressor();
            GapReader gaps(decompressor, gapBytes);
            for (int i = 0; i < e; i++) {
                if (cancelled()) return false;
                X86Decoder& d = *decoders[i];
                beginFragment(*d.fragment, run);
                d.openOutput();
                const bool done = d.pass4(gaps, bytesDone[d.fragment->fileIndex], progress);
                d.closeOutput();
                if (!done) return false;
            }
            releaseDecompressor();
        }
    }

    return report(run, e);
}

// Must run after the last pass, since the CRC covers finished bytes. It goes through the same
// first e fragments and updates the caller's per-file flags and counters.
bool vxVX_CodeDecompressHandler::report(Run& run, int e) {
    bool result = false;
    vxOrderedList<int> reported;
    for (int i = 0; i < e; i++) {
        if (cancelled()) return false;
        X86Decoder& d = *decoders[i];
        const FragmentInfo& f = *d.fragment;
        if (f.flags & kFragmentCheck) {
            uint32_t crc;
            if (d.writes()) {
                vxFile* in = openDiskStream(f.path, 0);
                vxFile* kept = d.output;
                // The decoder borrows the freshly opened file for the check. Its own output is put
                // back on the error path as well, so the decoder's destructor does not release the
                // borrowed file a second time.
                d.output = in;
                d.outputBase = f.offset;
                try {
                    crc = d.readBackCrc();
                } catch (...) {
                    d.output = kept;
                    RefCounted::release(in);
                    throw;
                }
                d.output = kept;
                RefCounted::release(in);
            } else {
                d.outputBase = 0;
                crc = d.readBackCrc();
            }
            if (crc != f.expectedCrc) {
                const vxString& shown = (f.flags & kFragmentWrite) ? f.path : f.name;
                if (!run.failed[f.fileIndex] || run.verbosity == 2) logArchiveMessage(run.log, kMsgCrcFailed, shown.data());
                // A file counts as failed once, however many of its fragments mismatch; at
                // verbosity 2 each mismatch is still logged.
                if (!run.failed[f.fileIndex]) {
                    run.failed[f.fileIndex] = 1;
                    (*run.failCount)++;
                }
                result = true;
            }
        }
        // The list is kept sorted so that a file's later fragments find it already entered and do
        // not count or log it again.
        const int at = reported.lowerBound(f.fileIndex);
        if (at == reported.size() || reported[at] != f.fileIndex) {
            reported.insertAt(at, f.fileIndex);
            // A file with bytes still to come, for example 600 of 1000 decoded, is neither counted
            // as done nor logged here.
            if (run.bytesDone[f.fileIndex] >= f.fileSize) {
                const bool ok = !run.failed[f.fileIndex];
                if (ok) (*run.doneCount)++;
                if ((ok && run.verbosity >= 1) || run.verbosity >= 2) {
                    if (f.flags & kFragmentWrite)
                        logArchiveMessage(run.log, kMsgExtracted, f.path.data());
                    else if (f.flags & kFragmentCheck)
                        logArchiveMessage(run.log, kMsgChecked, f.name.data());
                    else if (run.verbosity >= 2)
                        logArchiveMessage(run.log, kMsgSkipFile, f.name.data());
                }
            }
        }
        if (progress) {
            progress->doneCount = *run.doneCount;
            progress->errorCount = *run.failCount;
        }
    }
    return result;
}
