// The forward transform of the text blocks (types 2, 3, 4) and whole blocks built with it,
// for tests, tools and benchmarks.
//
// Each fragment's text is mapped to the internal code of its encoding and written as tokens:
// words in lower case with case escapes, control bytes 0x11..0x14 behind the literal escape,
// optionally a space before every ".", ",", "?", "!", ";" and ":". In line mode the text's
// lines are taken apart first: line ends go to the line-end stream, indentation after long
// lines to the indentation stream, and the lines of a paragraph are joined with spaces where
// the reader can find the breaks again (by word movement from its learned line width, coded
// in the fragment's line model data). The transform runs the reader's line logic as it goes,
// so whatever it writes reads back to the same bytes; a fragment whose lines it cannot code
// that way is written in plain mode.
#pragma once

#include <cstdint>
#include <vector>

#include "writer/transforms/BlockTransforms.h"

namespace vxw {

struct TextFragment {
    Bytes text;              // in the fragment's own code page
    int encodingId = 0;      // 0, 5, 6, 9, 11 or 13
    bool lineModel = false;  // take the lines apart (falls back to plain mode when impossible)
};

struct TextBlockOptions {
    bool spaceBeforePunctuation = false;
    // The block's line flag even when no fragment asks for line mode.
    bool lineFlag = false;
};

// What became of each fragment.
struct TextFragmentReport {
    bool lineModel = false;  // coded in line mode
    uint32_t characters = 0;  // characters the reader takes from the tokens (the extra one not counted)
    int lines = 0;
    int softBreaks = 0;       // joined with the next line, found by word movement
    int movedHardBreaks = 0;  // line feeds beyond the width, found by word movement
    int longLines = 0;        // written straight up to their line feed
    int indents = 0;          // indentation counts in the indentation stream
};

// The whole block (u16 `type` first: 2, 3 or 4). Throws TransformError for an encoding id
// without tables.
Bytes textBlock(const StreamCodec& codec, int type, const std::vector<TextFragment>& fragments,
                const TextBlockOptions& options = TextBlockOptions(),
                std::vector<TextFragmentReport>* report = nullptr);

// The token stream of the fragments in plain mode (what a block's last coded stream holds,
// decoded).
Bytes textTokens(const std::vector<TextFragment>& fragments, const TextBlockOptions& options = TextBlockOptions());

// The coded streams of a block as they read decoded: line ends, indentation (both empty when
// no fragment is coded in line mode) and tokens, in the order the block holds them.
struct TextStreams {
    Bytes lineEnds, indents, tokens;
};
TextStreams textStreams(const std::vector<TextFragment>& fragments,
                        const TextBlockOptions& options = TextBlockOptions());

// The reader's word movement in a line buffer of `fill` bytes: from the width, back over
// `words` words (words >= 0) or forward over −words words; returns the break it reaches
// before the offset is added.
int movedBreak(const uint8_t* buf, int fill, int width, int words);

}  // namespace vxw
