// The x86 instruction model of the code blocks (type 12): opcode flag tables, the ModRM and
// SIB rules that extend an instruction's flags, and the choice of the side stream that
// carries each kind of field. The decoder and the forward transform share this file, so both
// parse instruction bytes the same way.
//
// The model is a 32-bit one and simpler than the processor's: 0x67 only narrows address
// fields to 16 bits (the ModRM rule stays the 32-bit one), and an opcode with flags 0 is a
// prefix.
#pragma once

#include <cstdint>

namespace x86code {

// Flag bits of an opcode.
enum : uint32_t {
    kPlain = 0x01,      // an opcode with no further fields (non-zero: not a prefix)
    kModRm = 0x02,      // a ModRM byte follows
    kAddress = 0x04,    // an address field follows (displacement, absolute address, branch offset)
    kAddress8 = 0x08,   // that field is 8 bits wide
    kImmediate = 0x10,  // an immediate follows
    kImmediate8 = 0x20, // that immediate is 8 bits wide
    kExtra16 = 0x40,    // a 16-bit field follows the ModRM part
    kRelative = 0x80,   // the address field is a branch offset from the end of the field
    kSib = 0x100,       // a SIB byte follows (from the ModRM rule)
    kFrameBased = 0x200, // the displacement is relative to EBP or ESP
    kTwoByte = 0x400,   // the opcode came after 0x0F
};

extern const uint8_t kOneByteFlags[256];
extern const uint8_t kTwoByteFlags[256];

// The token that starts an instruction and the first-token escape for 0x0F 0x80..0x9F.
constexpr uint8_t kEscape = 0x63;

// The opcode of a 0x0F-prefixed instruction is 0x100 OR its second byte.
inline uint32_t twoByteOpcode(uint8_t second) { return 0x100u | second; }
inline uint32_t twoByteFlags(uint8_t second) { return kTwoByteFlags[second] | kTwoByte; }

// Adds what the ModRM byte implies (32-bit addressing, whatever the prefixes).
inline uint32_t applyModRm(uint32_t opcode, uint32_t flags, uint8_t modrm) {
    const int reg = (modrm >> 3) & 7, mod = modrm >> 6, rm = modrm & 7;
    if (opcode == 0xF6 && reg == 0) flags |= 0x30;
    if (opcode == 0xF7 && reg == 0) flags |= 0x10;
    if (mod == 3) return flags;
    if (mod == 0) {
        if (rm == 5) flags |= kAddress;
    } else if (mod == 1) {
        flags |= kAddress | kAddress8;
    } else {
        flags |= kAddress;
        if (rm == 5) flags |= kFrameBased;
    }
    if (rm == 4) flags |= kSib;
    return flags;
}

inline uint32_t applySib(uint32_t flags, uint8_t modrm, uint8_t sib) {
    const int mod = modrm >> 6, base = sib & 7;
    if (mod == 0) {
        if (base == 5) flags |= kAddress;
    } else if (mod == 1 || mod == 2) {
        if (base == 4 || base == 5) flags |= kFrameBased;
    }
    return flags;
}

// Odd opcodes have bit 0 set, except 0x0F 0x90..0x9F.
inline bool isOdd(uint32_t opcode) { return (opcode & 1) && !(opcode >= 0x190 && opcode <= 0x19F); }

// The side streams.
enum Stream : int {
    kByteStrings = 0,
    kWordStrings = 1,
    kGapLengths = 2,
    kPointers = 3,
    kCallTargets = 4,
    kJumpAbsolute = 5,
    kJumpCodes = 6,
    kWords = 7,
    kImmediates = 8,
    kImmediatesMov = 9,   // 0xC7, 0xF7
    kImmediatesPush = 10, // 0x68
    kImmediatesReg = 11,  // 0xB8..0xBF
    kStreamCount = 24,
};

// Stream of an 8-bit displacement.
inline int displacement8Stream(uint32_t opcode, uint8_t modrm) {
    const int rm = modrm & 7;
    if (opcode == 0x8D) return 23;
    if (rm == 4) return 18;
    if (rm == 5) return isOdd(opcode) ? 22 : 19;
    return isOdd(opcode) ? 21 : 20;
}

// Stream of a 32-bit displacement or absolute address (read as a cached value).
inline int address32Stream(uint32_t opcode, uint32_t flags, uint8_t modrm) {
    if (opcode == 0xFF && ((modrm >> 3) & 7) == 2) return 15;
    if ((opcode >= 0xA0 && opcode <= 0xA3) || (modrm & 0xC7) == 5) return isOdd(opcode) ? 14 : 16;
    if (flags & kFrameBased) return 17;
    return isOdd(opcode) ? 12 : 13;
}

// Stream of a 32-bit immediate (read as a cached value).
inline int immediate32Stream(uint32_t opcode) {
    if (opcode == 0xF7 || opcode == 0xC7) return kImmediatesMov;
    if (opcode == 0x68) return kImmediatesPush;
    if ((opcode & 0x1B0) == 0xB0) return kImmediatesReg;
    return kImmediates;
}

// Cached values: streams 8 to 17 each keep the last value read.
constexpr int kFirstCached = 8;
constexpr int kCachedCount = 10;

// Branch and pointer codes.
constexpr uint8_t kCallAbsolute = 0x20;   // stream 4: a big-endian value, target + offset
constexpr uint8_t kCallIndex = 0x21;      // stream 4: a big-endian instruction index
constexpr uint32_t kCallAbsoluteBias = 0x12345678u;
constexpr uint32_t kCallIndexBias = 0x76543211u;
constexpr uint8_t kJumpRecent = 0x80;     // 0x80..0x85: the move-to-front list
constexpr uint8_t kJumpAbsoluteCode = 0x86;
constexpr uint8_t kJumpForward = 0x87;    // other codes: backward
constexpr uint32_t kJumpAbsoluteBias = 0x12345678u;
constexpr int kJumpTargetCount = 6;
constexpr uint8_t kShortCached = 0x20;
constexpr uint8_t kShortRaw = 0xA0;
constexpr uint8_t kPointerAbsolute = 0x20;
constexpr uint32_t kPointerBias = 0x01020304u;

// Tokens of the token stream.
enum Token : uint8_t {
    kTokenInstruction = 0x2F,
    kTokenGap = 0x27,
    kTokenZeros = 0x37,
    kTokenPointer = 0x3F,
    kTokenByteString = 0xD4,
    kTokenWordString = 0xD5,
};

// The instruction index offset of a short-branch code t (not 0x20, not 0xA0).
inline int shortBranchDelta(uint8_t t) {
    int d = t - 0x20;
    if (d > 128) d -= 256;
    return d;
}

// The instruction index offset of a pointer code t (not 0x20).
inline int pointerDelta(uint8_t t) {
    int d = (t - 0x20) & 0xFF;
    if (d >= 128) d -= 256;
    return d;
}

// The six digit bytes of a near-branch index distance: ((c_k - 0x10 k) nibbles, high first).
inline uint32_t jumpDistance(const uint8_t c[6]) {
    uint32_t d = 0;
    for (int k = 0; k < 6; k++) d |= static_cast<uint32_t>(c[k] - 0x10 * (k + 1)) << (20 - 4 * k);
    return d;
}

}  // namespace x86code
