// The forward transform of the x86 code blocks (type 12), for tests and tools: each fragment's
// 32-bit code is parsed with the decoder's opcode tables into tokens and side streams, with
// raw gaps where no instruction fits, and the block is assembled with any StreamCodec.
//
// Every coding form the decoder knows is used where it applies: short branches as instruction
// indexes, as the last target of their kind or raw; calls as indexes, absolute values or
// repeats; near branches from the move-to-front list, as forward or backward indexes or
// absolute; pointers as indexes or differences; cached values in their small, relative and
// full forms; zero runs, byte and 16-bit strings and gaps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "writer/transforms/BlockTransforms.h"

namespace vxw {

struct CodeFragment {
    const uint8_t* data = nullptr;
    size_t size = 0;
    uint32_t baseAddress = 0;  // the code's address of the fragment's first byte
};

// How often each form was used, for tests that check coverage.
struct CodeTransformCounts {
    int instructions = 0, gaps = 0, gapBytes = 0, zeroRuns = 0, pointers = 0, pointerIndexes = 0;
    int byteStrings = 0, wordStrings = 0;
    int shortIndex = 0, shortCached = 0, shortRaw = 0;
    int callIndex = 0, callAbsolute = 0, callRepeat = 0;
    int jumpRecent = 0, jumpForward = 0, jumpBackward = 0, jumpAbsolute = 0;
    int cachedSmall = 0, cachedRelative = 0, cachedFull = 0;
    int escapes = 0, prefixes = 0, address16 = 0;
};

// The decoded contents of a block's streams, before coding: per fragment its base address,
// its share of each side stream, of the tokens and of the gap bytes.
struct CodeStreams {
    std::vector<uint32_t> baseAddresses;
    std::vector<std::vector<Bytes>> sides;  // [fragment][stream 0..23]
    std::vector<Bytes> tokens;
    std::vector<Bytes> gaps;
};

// Parses the fragments (in block order); throws TransformError for a block without any byte.
CodeStreams codeForward(const std::vector<CodeFragment>& fragments, CodeTransformCounts* counts = nullptr);

// The block, u16 type 12 first: codec header, base addresses, then the streams coded with
// `codec` and the size tables, in the order the handler of `handlerVersion` reads them (from
// version 3 on the side streams share two decompressors, before that each has its own).
Bytes codeBlock(const StreamCodec& codec, const CodeStreams& streams, int handlerVersion = 3);
Bytes codeBlock(const StreamCodec& codec, const std::vector<CodeFragment>& fragments,
                CodeTransformCounts* counts = nullptr);

}  // namespace vxw
