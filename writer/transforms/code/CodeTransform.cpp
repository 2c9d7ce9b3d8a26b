/*
 * Turns fragments of 32-bit x86 code into tokens, side streams and gap bytes, then packs these
 * into one coded block. codeForward builds a FragmentCoder per fragment; its parse() cuts the
 * bytes into items, and the later passes walk these items and the instruction list in the same
 * order. The passes share that parsed state, so parse() has to run first. The caches and
 * recent-target lists live in the coder and therefore start afresh with each fragment. codeBlock
 * writes headers and size tables in plain form and sends the stream contents through the codec.
 */
#include "writer/transforms/code/CodeTransform.h"

#include <algorithm>
#include <cstring>

#include "io/VarInt.h"
#include "vx/handlers/code/X86Opcodes.h"

using namespace x86code;

namespace vxw {

namespace {

// Heuristics of the parse (they change only how well a block codes, never what it decodes to).
constexpr size_t kMinZeroRun = 4;
// Counted in characters without the terminator, so a 16-bit string needs at least eight bytes of
// text.
constexpr size_t kMinString = 4;
// With a fifth prefix parseInstruction gives up, and the byte it started at becomes part of a gap.
constexpr int kMaxPrefixes = 4;
// The ModRM byte the field pass starts each fragment with (the decoder's rule).
constexpr uint8_t kModRmAtPassStart = 0;

// One instruction as the decoder's model sees it.
struct Instruction {
    uint32_t start = 0;  // offset in the fragment
    uint32_t length = 0;
    int prefixes = 0;
    // Both in bytes, either 4 or 2.
    int operandSize = 4, addressSize = 4;
    uint32_t opcode = 0, flags = 0;
    uint8_t modrm = 0, sib = 0;
    // Counted from the instruction's first byte, prefixes included, unlike start, which counts
    // from the fragment's.
    uint32_t fieldsAt = 0;  // offset of the first field after the ModRM part
};

enum class ItemKind { Instruction, Gap, Zeros, Pointer, ByteString, WordString };

// Items are appended in address order and tile the fragment: each begins where the one before it
// ended, so the passes can rebuild every position from start and length.
struct Item {
    ItemKind kind;
    uint32_t start;
    uint32_t length;
    // -1 for the other kinds.
    int instruction;  // index into the instruction list
};

// Reads byte by byte, so p needs no alignment and the host's byte order does not matter; four
// bytes must be readable.
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Multi-byte values inside tokens and side streams go out high byte first, unlike the block's own
// tables, which use putLE32.
void putBE32(Bytes& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}
void putBE16(Bytes& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

bool printable(uint8_t c) { return (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n' || c == '\r'; }

// Parses the instruction at `at` with the decoder's model; false when it does not fit in the
// fragment or has too many prefixes.
bool parseInstruction(const uint8_t* data, uint32_t size, uint32_t at, Instruction& ins) {
    uint32_t p = at;
    ins = Instruction();
    ins.start = at;
    // Any byte whose table entry is zero counts as a prefix; those other than 0x66 and 0x67 just
    // add to the count.
    while (p < size && kOneByteFlags[data[p]] == 0) {
        // Subtracting from 6 swaps 4 and 2, so a second 0x66 swaps the size back to 4.
        if (data[p] == 0x66) ins.operandSize = 6 - ins.operandSize;
        if (data[p] == 0x67) ins.addressSize = 6 - ins.addressSize;
        if (++ins.prefixes > kMaxPrefixes) return false;
        p++;
    }
    if (p >= size) return false;
    ins.opcode = data[p];
    ins.flags = kOneByteFlags[data[p]];
    p++;
    if (ins.opcode == 0x0F) {
        if (p >= size) return false;
        ins.opcode = twoByteOpcode(data[p]);
        ins.flags = twoByteFlags(data[p]);
        p++;
    }
    if (ins.flags & kModRm) {
        if (p >= size) return false;
        ins.modrm = data[p++];
        // The table's flags are not final: the ModRM byte is worked into them before the SIB test,
        // and the SIB byte before the field sizes are added up.
        ins.flags = applyModRm(ins.opcode, ins.flags, ins.modrm);
        if (ins.flags & kSib) {
            if (p >= size) return false;
            ins.sib = data[p++];
            ins.flags = applySib(ins.flags, ins.modrm, ins.sib);
        }
    }
    ins.fieldsAt = p - at;
    // Adds the sizes of the fields without reading them. A call 0xE8 with a 32-bit address has one
    // opcode byte and four address bytes, so n becomes 5.
    uint32_t n = p - at;
    if (ins.flags & kExtra16) n += 2;
    if (ins.flags & kAddress) n += (ins.flags & kAddress8) ? 1 : (ins.addressSize == 2 ? 2 : 4);
    if (ins.flags & kImmediate) n += (ins.flags & kImmediate8) ? 1 : (ins.operandSize == 2 ? 2 : 4);
    // The later passes read the fields without checking bounds again, so this test is what keeps
    // them inside the fragment.
    if (n > size - at) return false;
    ins.length = n;
    return true;
}

// The writer of one cached stream value.
void putCached(Bytes& out, uint32_t& cache, uint32_t v, CodeTransformCounts& counts) {
    // Marks the start of a value. No byte written after it is zero: the small form gives 0x80 to
    // 0xBF, the relative form 0xC0 to 0xFF, and the digits of the full form start at 1.
    out.push_back(0);
    const int32_t small = static_cast<int32_t>(v);
    // The subtraction wraps modulo 2^32 and is then read as signed, so values just below the cache
    // also count as near. With cache 0x401000 and v 0x401008 the difference 8 is written as 0xE8.
    const int32_t relative = static_cast<int32_t>(v - cache);
    if (small >= -32 && small < 32) {
        out.push_back(static_cast<uint8_t>(small + 0xA0));
        counts.cachedSmall++;
    } else if (relative >= -32 && relative < 32) {
        out.push_back(static_cast<uint8_t>(relative + 0xE0));
        counts.cachedRelative++;
    } else {
        // Eight hex digits, highest first, with 0x10 * position + 1 added so that each position
        // has its own byte range. 0x00401000 becomes 01 11 25 31 42 51 61 71.
        out.push_back(static_cast<uint8_t>((v >> 28) + 1));
        for (uint32_t k = 1; k <= 7; k++) out.push_back(static_cast<uint8_t>(((v >> (28 - 4 * k)) & 15) + 0x10 * k + 1));
        counts.cachedFull++;
    }
    // Updated after all three forms, so the relative form measures from the value written just
    // before with the same cache.
    cache = v;
}

// Serves one fragment: call parse() once, then the other passes. A second parse() would append to
// the same lists. The coder refers to the caller's bytes, fragment list and counts, which must
// outlive it.
class FragmentCoder {
public:
    FragmentCoder(const CodeFragment& f, const std::vector<CodeFragment>& all, CodeTransformCounts& counts)
        : data(f.data), size(static_cast<uint32_t>(f.size)), base(f.baseAddress), all(all), counts(counts) {}

    void parse();
    // Pass 1 for this fragment: tokens and streams 0 to 2.
    void tokensAndStrings(Bytes& tokens, Bytes* streams);
    // Passes 2 and 3: streams 3 to 23.
    void pointerAndFieldStreams(Bytes* streams);
    void gapBytes(Bytes& out) const;

private:
    uint32_t address(uint32_t offset) const { return base + offset; }
    // Looks at all fragments of the block, so a pointer into a neighbouring fragment is recognised
    // too.
    bool pointsIntoCode(uint32_t value) const {
        // One unsigned comparison checks both bounds: a value below the base wraps to a huge
        // number and fails. With base 0x1000, 0x0FFF gives 0xFFFFFFFF.
        for (const CodeFragment& f : all)
            if (value - f.baseAddress < f.size) return true;
        return false;
    }
    // A lone match could be chance, so the first pointer of a table needs a second one right
    // behind it; after that, one match is enough. Alignment is tested on the address, not on the
    // offset in the fragment.
    bool looksLikePointer(uint32_t at, bool afterPointer) const {
        if (size - at < 4 || address(at) % 4 != 0 || !pointsIntoCode(le32(data + at))) return false;
        return afterPointer || (size - at >= 8 && pointsIntoCode(le32(data + at + 4)));
    }
    // Gives the length with the terminating zero, or 0 for no string. Text that runs into the
    // fragment's end without a zero does not count.
    uint32_t byteStringLength(uint32_t at) const {
        uint32_t p = at;
        while (p < size && printable(data[p])) p++;
        return (p - at >= kMinString && p < size && data[p] == 0) ? p - at + 1 : 0;
    }
    // The same rule for 16-bit characters whose high byte is zero; the two terminator bytes are
    // part of the length.
    uint32_t wordStringLength(uint32_t at) const {
        uint32_t p = at;
        while (size - p >= 2 && printable(data[p]) && data[p + 1] == 0) p += 2;
        return ((p - at) / 2 >= kMinString && size - p >= 2 && le16(data + p) == 0) ? p - at + 2 : 0;
    }
    // Index of the instruction that starts at `target`, or -1.
    int64_t instructionIndex(uint32_t target) const {
        // Works by binary search, which relies on parse() adding the starts in ascending order.
        // The position found is also the index into instructions.
        auto it = std::lower_bound(starts.begin(), starts.end(), target);
        return (it != starts.end() && *it == target) ? it - starts.begin() : -1;
    }

    void instructionFields(const Instruction& ins, int64_t k, Bytes* streams);

    const uint8_t* data;
    uint32_t size;
    uint32_t base;
    const std::vector<CodeFragment>& all;
    CodeTransformCounts& counts;

    std::vector<Item> items;
    std::vector<Instruction> instructions;
    std::vector<uint32_t> starts;  // addresses of the instructions
    // Pass-3 state, as the decoder keeps it.
    uint32_t rel8Targets[2] = {};
    // Most recent target first.
    uint32_t jumpTargets[kJumpTargetCount] = {};
    // One per cached stream, indexed by stream number minus kFirstCached.
    uint32_t caches[kCachedCount] = {};
    // The displacement as it stands in the code, not the target address.
    uint32_t lastCallRelative = 0;
    // Keeps the last ModRM byte seen, so an instruction without one still selects its address
    // stream by an earlier instruction's.
    uint8_t modrm = kModRmAtPassStart;
    std::vector<uint8_t> shortCodes;  // the code of each short branch, in instruction order
};

// Greedy, with no going back: at each position it tries a zero run, a pointer, a byte string, a
// 16-bit string and an instruction, and otherwise gives one byte to a gap. The order matters,
// because most text would also parse as instructions.
void FragmentCoder::parse() {
    uint32_t p = 0;
    bool afterPointer = false;
    // Lengthens the last gap when it ends exactly here, so neighbouring bytes share one token and
    // one length.
    auto addGapByte = [&](uint32_t at) {
        if (!items.empty() && items.back().kind == ItemKind::Gap && items.back().start + items.back().length == at)
            items.back().length++;
        else
            items.push_back({ItemKind::Gap, at, 1, -1});
    };
    while (p < size) {
        uint32_t n = 0;
        while (p + n < size && data[p + n] == 0) n++;
        if (n >= kMinZeroRun) {
            items.push_back({ItemKind::Zeros, p, n, -1});
            p += n;
            // A zero run ends a pointer table; the next pointer again needs a second one behind
            // it.
            afterPointer = false;
            continue;
        }
        if (looksLikePointer(p, afterPointer)) {
            items.push_back({ItemKind::Pointer, p, 4, -1});
            p += 4;
            afterPointer = true;
            continue;
        }
        afterPointer = false;
        if ((n = byteStringLength(p)) != 0) {
            items.push_back({ItemKind::ByteString, p, n, -1});
            p += n;
            continue;
        }
        if ((n = wordStringLength(p)) != 0) {
            items.push_back({ItemKind::WordString, p, n, -1});
            p += n;
            continue;
        }
        Instruction ins;
        // After a failure the parse moves on by a single byte, so it can pick up an instruction
        // starting at the very next one.
        if (parseInstruction(data, size, p, ins)) {
            items.push_back({ItemKind::Instruction, p, ins.length, static_cast<int>(instructions.size())});
            instructions.push_back(ins);
            starts.push_back(address(p));
            p += ins.length;
        } else {
            addGapByte(p);
            p++;
        }
    }
}

void FragmentCoder::tokensAndStrings(Bytes& tokens, Bytes* streams) {
    // Short-branch codes depend on the pass-3 cache of the last target per kind; instructions
    // are visited in the same order in both passes, so they are chosen here.
    int64_t k = 0;
    for (const Item& item : items) {
        switch (item.kind) {
            case ItemKind::Gap:
                tokens.push_back(kTokenGap);
                // The length goes here; gapBytes collects the bytes themselves.
                putBE32(streams[kGapLengths], item.length);
                counts.gaps++;
                counts.gapBytes += static_cast<int>(item.length);
                break;
            case ItemKind::Zeros:
                tokens.push_back(kTokenZeros);
                // The run is spelled out as that many zero bytes; no length is stored.
                tokens.insert(tokens.end(), item.length, 0);
                counts.zeroRuns++;
                break;
            case ItemKind::Pointer:
                // The value follows in pass 2, which meets the pointers in the same order.
                tokens.push_back(kTokenPointer);
                counts.pointers++;
                break;
            case ItemKind::ByteString:
                tokens.push_back(kTokenByteString);
                // The terminator is copied too and marks the end, as no length is written.
                streams[kByteStrings].insert(streams[kByteStrings].end(), data + item.start,
                                             data + item.start + item.length);
                counts.byteStrings++;
                break;
            case ItemKind::WordString:
                tokens.push_back(kTokenWordString);
                streams[kWordStrings].insert(streams[kWordStrings].end(), data + item.start,
                                             data + item.start + item.length);
                counts.wordStrings++;
                break;
            case ItemKind::Instruction: {
                const Instruction& ins = instructions[static_cast<size_t>(item.instruction)];
                const uint8_t* b = data + ins.start;
                tokens.push_back(kTokenInstruction);
                counts.instructions++;
                counts.prefixes += ins.prefixes;
                uint32_t p = 0;
                // Without prefixes b[0] is the 0x0F byte. The escape takes its place, and the
                // second opcode byte follows.
                if (ins.prefixes == 0 && ins.opcode >= 0x180 && ins.opcode <= 0x19F) {
                    tokens.push_back(kEscape);
                    tokens.push_back(b[1]);
                    p = 2;
                    counts.escapes++;
                } else {
                    // A first byte equal to kEscape is written twice, because a single one
                    // announces the short form above.
                    if (ins.prefixes == 0 && b[0] == kEscape) {
                        tokens.push_back(kEscape);
                        counts.escapes++;
                    }
                    const uint32_t opcodeBytes = static_cast<uint32_t>(ins.prefixes) + (ins.opcode >= 0x100 ? 2 : 1);
                    tokens.insert(tokens.end(), b, b + opcodeBytes);
                    p = opcodeBytes;
                }
                // ModRM and SIB.
                tokens.insert(tokens.end(), b + p, b + ins.fieldsAt);
                // From here p steps over the fields in the order and sizes that parseInstruction
                // added up. Fields coded in pass 3 are skipped but must still be counted, or the
                // immediate below would be read from the wrong place.
                p = ins.fieldsAt;
                if (ins.flags & kExtra16) p += 2;
                if (ins.flags & kAddress) {
                    if ((ins.flags & kRelative) && (ins.flags & kAddress8)) {
                        // Branches count from the end of the displacement byte, hence the + 1.
                        const uint32_t l = address(ins.start + p + 1);
                        const uint32_t target = l + static_cast<uint32_t>(static_cast<int8_t>(b[p]));
                        // Conditional jumps 0x70 to 0x7F keep their own last target, apart from
                        // the other short branches.
                        const int slot = (ins.opcode >= 0x70 && ins.opcode <= 0x7F) ? 1 : 0;
                        const int64_t j = instructionIndex(target);
                        // Distance in instructions, counted from the next one. A branch from
                        // instruction 10 to 7 gives d = -4 and the byte 0x1C. As d = 0 and
                        // distances beyond 127 are left out, this form never yields 0x20 or 0xA0.
                        const int64_t d = j - k - 1;
                        if (target == rel8Targets[slot]) {
                            tokens.push_back(kShortCached);
                            counts.shortCached++;
                        } else if (j >= 0 && d >= -127 && d <= 127 && d != 0) {
                            tokens.push_back(static_cast<uint8_t>(d + 0x20));
                            counts.shortIndex++;
                        } else {
                            tokens.push_back(kShortRaw);
                            tokens.push_back(b[p]);
                            counts.shortRaw++;
                        }
                        // Remembered whichever form was used, so the next branch of this kind
                        // compares with the latest target.
                        rel8Targets[slot] = target;
                        p += 1;
                    } else if (ins.flags & kAddress8) {
                        p += 1;
                    } else if (ins.addressSize == 2) {
                        uint32_t v = le16(b + p);
                        // A relative 16-bit address becomes the target itself, kept within 64 KB.
                        if (ins.flags & kRelative) v = (v + address(ins.start + p + 2)) & 0xFFFF;
                        putBE16(tokens, v);
                        counts.address16++;
                        p += 2;
                    } else {
                        p += 4;
                    }
                }
                // Stored as 0x40 minus the value, modulo 256: 0x08 becomes 0x38.
                if ((ins.flags & kImmediate) && (ins.flags & kImmediate8)) tokens.push_back(static_cast<uint8_t>(0x40 - b[p]));
                // Counts instructions alone, so k stays equal to the index in instructions that d
                // is measured from.
                k++;
                break;
            }
        }
    }
}

// Writes the fields that the token pass stepped over and steps over those it wrote. k is the
// instruction's own index, from which jump distances are measured.
void FragmentCoder::instructionFields(const Instruction& ins, int64_t k, Bytes* streams) {
    const uint8_t* b = data + ins.start;
    uint32_t p = ins.fieldsAt;
    if (ins.flags & kModRm) modrm = ins.modrm;
    if (ins.flags & kExtra16) {
        putBE16(streams[kWords], le16(b + p));
        p += 2;
    }
    if (ins.flags & kAddress) {
        if ((ins.flags & kRelative) && (ins.flags & kAddress8)) {
            p += 1;  // coded in the tokens
        } else if (ins.flags & kRelative) {
            if (ins.addressSize == 2) {
                p += 2;
            } else {
                const uint32_t l = address(ins.start + p + 4);
                const uint32_t relative = le32(b + p);
                const uint32_t target = l + relative;
                const int64_t j = instructionIndex(target);
                if (ins.opcode == 0xE8) {
                    Bytes& s = streams[kCallTargets];
                    // Compares displacements, not targets, so two calls to one function from
                    // different places do not match.
                    if (relative == lastCallRelative) {
                        s.push_back(0);
                        counts.callRepeat++;
                    } else if (j >= 0) {
                        s.push_back(kCallIndex);
                        // Calls store the target's index from the start of the fragment, not a
                        // distance as jumps do.
                        putBE32(s, static_cast<uint32_t>(j) - kCallIndexBias);
                        counts.callIndex++;
                    } else {
                        s.push_back(kCallAbsolute);
                        // relative + l is the target address, so this form does not depend on
                        // where the call stands.
                        putBE32(s, relative + l + kCallAbsoluteBias);
                        counts.callAbsolute++;
                    }
                    lastCallRelative = relative;
                } else {
                    Bytes& s = streams[kJumpCodes];
                    int recent = -1;
                    for (int i = 0; i < kJumpTargetCount && recent < 0; i++)
                        if (jumpTargets[i] == target) recent = i;
                    if (recent >= 0) {
                        s.push_back(static_cast<uint8_t>(kJumpRecent + recent));
                        // Moves the entries ahead of the hit down by one, over the hit's old
                        // place; those behind it stay. With A B C D and a hit on C, the list
                        // becomes C A B D.
                        std::memmove(jumpTargets + 1, jumpTargets, sizeof(uint32_t) * static_cast<size_t>(recent));
                        jumpTargets[0] = target;
                        counts.jumpRecent++;
                    } else {
                        // Counts the instructions lying between the two, so a neighbour on either
                        // side gives 0. A jump to itself has no such distance and takes the
                        // absolute form.
                        const int64_t d = j > k ? j - k - 1 : k - j - 1;
                        if (j >= 0 && j != k && d < (1 << 24)) {
                            s.push_back(j > k ? kJumpForward : static_cast<uint8_t>(kJumpForward + 1));
                            // Six hex digits, highest first, each position in its own range, which
                            // is why d must stay below 2^24. For d = 0x12 the bytes are 10 20 30
                            // 40 51 62.
                            for (int i = 0; i < 6; i++)
                                s.push_back(static_cast<uint8_t>(((d >> (20 - 4 * i)) & 15) + 0x10 * (i + 1)));
                            (j > k ? counts.jumpForward : counts.jumpBackward)++;
                        } else {
                            s.push_back(kJumpAbsoluteCode);
                            // The code and the address go to different streams, which have to be
                            // read in step.
                            putBE32(streams[kJumpAbsolute], target + kJumpAbsoluteBias);
                            counts.jumpAbsolute++;
                        }
                        // A new target shifts the whole list, and the oldest entry drops out.
                        std::memmove(jumpTargets + 1, jumpTargets, sizeof(uint32_t) * (kJumpTargetCount - 1));
                        jumpTargets[0] = target;
                    }
                }
                p += 4;
            }
        } else if (ins.flags & kAddress8) {
            // Shifted down by 0x40 modulo 256: a displacement of 0x08 becomes 0xC8.
            streams[displacement8Stream(ins.opcode, ins.modrm)].push_back(static_cast<uint8_t>(b[p] - 0x40));
            p += 1;
        } else if (ins.addressSize == 2) {
            p += 2;
        } else {
            // Takes the remembered modrm rather than ins.modrm, so the choice can depend on an
            // earlier instruction.
            const int s = address32Stream(ins.opcode, ins.flags, modrm);
            putCached(streams[s], caches[s - kFirstCached], le32(b + p), counts);
            p += 4;
        }
    }
    if (ins.flags & kImmediate) {
        if (ins.flags & kImmediate8) {
            // coded in the tokens
        } else if (ins.operandSize == 2) {
            // Shares kWords with the extra 16-bit field, which comes first if an instruction has
            // both.
            putBE16(streams[kWords], le16(b + p));
        } else {
            const int s = immediate32Stream(ins.opcode);
            putCached(streams[s], caches[s - kFirstCached], le32(b + p), counts);
        }
    }
}

void FragmentCoder::pointerAndFieldStreams(Bytes* streams) {
    // Pass 2: pointers, as differences from the previous pointer's value when adjacent.
    uint32_t a = 0;
    uint32_t previous = 0;
    bool first = true;
    for (const Item& item : items) {
        if (item.kind != ItemKind::Pointer) continue;
        const uint32_t p = address(item.start);
        // At the start of a table the difference is taken from the pointer's own address, later
        // from the previous value. A table at 0x1000 holding 0x1100 and 0x1120 gives 0x100 and
        // then 0x20, before the bias.
        if (first || p > previous + 4) a = p;
        first = false;
        previous = p;
        const uint32_t value = le32(data + item.start);
        const int64_t j = instructionIndex(value);
        // The pointer is no instruction itself, so distances count from the first instruction
        // after it; k equals the list's size when none follows.
        const int64_t k = std::lower_bound(starts.begin(), starts.end(), p) - starts.begin();
        const int64_t d = j - k;
        Bytes& s = streams[kPointers];
        // The whole signed byte range except 0, so the index form never yields 0x20.
        if (j >= 0 && d >= -128 && d <= 127 && d != 0) {
            s.push_back(static_cast<uint8_t>(d + 0x20));
            counts.pointerIndexes++;
        } else {
            s.push_back(kPointerAbsolute);
            putBE32(s, value - a + kPointerBias);
        }
        // Also set after the index form, since the next adjacent pointer may need the absolute
        // one.
        a = value;
    }
    // Pass 3: instruction fields in instruction order.
    modrm = kModRmAtPassStart;
    for (size_t k = 0; k < instructions.size(); k++) instructionFields(instructions[k], static_cast<int64_t>(k), streams);
}

void FragmentCoder::gapBytes(Bytes& out) const {
    for (const Item& item : items)
        if (item.kind == ItemKind::Gap) out.insert(out.end(), data + item.start, data + item.start + item.length);
}

// One shared decompressor's content: per stream a presence byte, the per-fragment sizes and
// the bytes.
void appendSharedStreams(Bytes& out, const std::vector<std::vector<Bytes>>& sides, int first, int last) {
    for (int s = first; s <= last; s++) {
        bool present = false;
        // A stream is left out when it is empty in all fragments. Otherwise every fragment gets a
        // size, even zero: lengths 3 and 0 give the byte 1, the sizes 3 and 0, then three bytes.
        for (const auto& f : sides) present |= !f[static_cast<size_t>(s)].empty();
        out.push_back(present ? 1 : 0);
        if (!present) continue;
        for (const auto& f : sides) writeVarU32(out, static_cast<uint32_t>(f[static_cast<size_t>(s)].size()));
        for (const auto& f : sides) out.insert(out.end(), f[static_cast<size_t>(s)].begin(), f[static_cast<size_t>(s)].end());
    }
}

void putLE32(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

CodeStreams codeForward(const std::vector<CodeFragment>& fragments, CodeTransformCounts* counts) {
    // Takes the counts when the caller wants none, so the coder needs no null checks. Counts
    // passed in are added to, not reset.
    CodeTransformCounts ignored;
    CodeTransformCounts& c = counts ? *counts : ignored;
    size_t total = 0;
    for (const CodeFragment& f : fragments) total += f.size;
    // Checks the sum, so single empty fragments are accepted and simply get empty streams.
    if (total == 0) throw TransformError("a code block needs at least one byte of code");

    CodeStreams out;
    out.sides.assign(fragments.size(), std::vector<Bytes>(kStreamCount));
    for (size_t i = 0; i < fragments.size(); i++) {
        // A fresh coder resets the caches and target lists, while the full fragment list lets
        // pointers reach other fragments.
        FragmentCoder coder(fragments[i], fragments, c);
        coder.parse();
        Bytes tokens;
        coder.tokensAndStrings(tokens, out.sides[i].data());
        coder.pointerAndFieldStreams(out.sides[i].data());
        Bytes gaps;
        coder.gapBytes(gaps);
        // The vectors of out run in parallel, with entry i belonging to fragment i.
        out.baseAddresses.push_back(fragments[i].baseAddress);
        out.tokens.push_back(std::move(tokens));
        out.gaps.push_back(std::move(gaps));
    }
    return out;
}

Bytes codeBlock(const StreamCodec& codec, const CodeStreams& s, int handlerVersion) {
    Bytes block;
    block.reserve(2 + codec.header.size());
    // The type as a 16-bit value, low byte first.
    block.push_back(12);
    block.push_back(0);
    for (uint8_t b : codec.header) block.push_back(b);
    auto coded = [&](const Bytes& decoded) {
        const Bytes c = codec.encode(decoded.data(), decoded.size(), {});
        block.insert(block.end(), c.begin(), c.end());
    };
    // A size table in the block, then the concatenated parts coded when there are any.
    auto table = [&](const std::vector<Bytes>& parts, bool codeEmpty) {
        Bytes all;
        for (const Bytes& p : parts) {
            putLE32(block, static_cast<uint32_t>(p.size()));
            all.insert(all.end(), p.begin(), p.end());
        }
        // When all parts are empty only the zero sizes are written. Tokens pass codeEmpty, so a
        // coded part always follows their table.
        if (!all.empty() || codeEmpty) coded(all);
    };
    auto sideStreams = [&](int first, int last) {
        // From version 3 the sizes travel inside the coded data; before that each stream has a
        // plain size table and its own coded part.
        if (handlerVersion >= 3) {
            Bytes shared;
            appendSharedStreams(shared, s.sides, first, last);
            coded(shared);
            return;
        }
        for (int k = first; k <= last; k++) {
            std::vector<Bytes> parts;
            for (const auto& f : s.sides) parts.push_back(f[static_cast<size_t>(k)]);
            table(parts, false);
        }
    };
    for (uint32_t a : s.baseAddresses) putLE32(block, a);
    // The streams filled along with the tokens come before them, those of passes 2 and 3 after
    // them, and the gap bytes last.
    sideStreams(kByteStrings, kGapLengths);
    table(s.tokens, true);
    sideStreams(kPointers, kStreamCount - 1);
    table(s.gaps, false);
    return block;
}

Bytes codeBlock(const StreamCodec& codec, const std::vector<CodeFragment>& fragments, CodeTransformCounts* counts) {
    // Uses the default handler version; for another one, call codeForward and the overload above.
    return codeBlock(codec, codeForward(fragments, counts));
}

}  // namespace vxw
