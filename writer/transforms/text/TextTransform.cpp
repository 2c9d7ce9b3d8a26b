#include "writer/transforms/text/TextTransform.h"

#include <algorithm>
#include <climits>
#include <string>
#include <utility>

#include "vx/handlers/text/TextDecoderBase.h"
#include "vx/handlers/text/TextDecompressHandler.h"
#include "vx/handlers/text/TextEncoding.h"
#include "writer/ArithEncoder.h"
#include "writer/audio/AudioEncoder.h"

namespace vxw {

namespace {

// Every fragment's tokens end with this character, which the reader takes and discards.
constexpr uint8_t kExtraCharacter = '\n';
constexpr int kMaxIndent = 255;
constexpr int kMaxMove = 255;
constexpr int kMaxOffset = 255;
// Joined lines must stay well inside the reader's 256-character look-ahead.
constexpr int kMaxSoftLine = 250;
// A line this much shorter than the width is taken as a paragraph's end, not a wrapped line.
constexpr int kSoftSlack = 25;
constexpr int kMaxPasses = 64;

bool isTextEncoding(int id) {
    return id == kTextAscii || id == kTextCp866 || id == kTextLatin1 || id == kTextIso8859_5 || id == kTextKoi8R ||
           id == kTextCp1251;
}

// ---- tokens --------------------------------------------------------------------------------

// Writes characters (internal code) as the tokens from which scanToken gives them back.
class TokenWriter {
public:
    TokenWriter(const uint8_t* classTable, bool spaceFlag) : classTable(classTable), spaceFlag(spaceFlag) {}

    // One fragment: its characters, then the extra character.
    void fragment(const vxVX_TextEncoding& e, const Bytes& chars, Bytes& out) {
        encoding = &e;
        lastChar = 0;
        const size_t n = chars.size();
        for (size_t i = 0; i <= n;) {
            const uint8_t c = i < n ? chars[i] : kExtraCharacter;
            if (i < n && classTable[c] == kClassWord && c != 0x27) {
                size_t j = i;
                while (j < n && j - i < static_cast<size_t>(vxVX_TextDecoderBase::kMaxWord) &&
                       classTable[chars[j]] == kClassWord)
                    j++;
                word(&chars[i], static_cast<int>(j - i), out);
                // The reader takes the byte after the longest word and drops it.
                if (j - i == static_cast<size_t>(vxVX_TextDecoderBase::kMaxWord)) out.push_back(kTokenToggle);
                lastChar = chars[j - 1];
                i = j;
                continue;
            }
            if (classTable[c] == kClassEscape || classTable[c] == kClassSymbol) {
                out.push_back(kTokenLiteral);
            } else if (spaceFlag && vxVX_TextDecoderBase::isDroppedSpaceMark(c)) {
                out.push_back(' ');
            }
            out.push_back(c);
            if (c != ' ' && c != '\n') lastChar = c;
            i++;
        }
    }

private:
    void word(const uint8_t* w, int n, Bytes& out) {
        const uint8_t* letterClass = encoding->letterClass;
        const uint8_t* partner = encoding->casePartner;
        auto lower = [&](uint8_t c) { return letterClass[c] == vxVX_TextEncoding::kUpper ? partner[c] : c; };
        if (n == 1 && (w[0] == 'i' || w[0] == 'I')) {
            // "i" alone is read as "I" unless it starts with the swap escape.
            if (w[0] == 'i') out.push_back(kTokenSwapCapital);
            out.push_back(lower(w[0]));
            return;
        }
        int uppers = 0, lowers = 0;
        for (int k = 0; k < n; k++) {
            uppers += letterClass[w[k]] == vxVX_TextEncoding::kUpper;
            lowers += letterClass[w[k]] == vxVX_TextEncoding::kLower;
        }
        const bool afterStop = lastChar == '.';
        if (uppers == 0) {
            // Written as it is; after "." the reader would capitalise it.
            if (afterStop && letterClass[w[0]] == vxVX_TextEncoding::kLower) out.push_back(kTokenSwapCapital);
            out.insert(out.end(), w, w + n);
            return;
        }
        if (uppers == 1 && letterClass[w[0]] == vxVX_TextEncoding::kUpper) {
            // Capitalised: the reader capitalises after "." by itself, elsewhere on the escape.
            if (!afterStop) out.push_back(kTokenSwapCapital);
            for (int k = 0; k < n; k++) out.push_back(lower(w[k]));
            return;
        }
        if (lowers == 0) {
            out.push_back(kTokenUpper);
            for (int k = 0; k < n; k++) out.push_back(lower(w[k]));
            return;
        }
        // Mixed case: upper-case stretches between toggles.
        int upper = 0;
        if (letterClass[w[0]] == vxVX_TextEncoding::kUpper) {
            out.push_back(kTokenUpper);
            upper = 1;
        }
        for (int k = 0; k < n; k++) {
            const uint8_t c = w[k];
            if (letterClass[c] != vxVX_TextEncoding::kNotLetter) {
                const int want = letterClass[c] == vxVX_TextEncoding::kUpper ? 1 : 0;
                if (want != upper) {
                    out.push_back(kTokenToggle);
                    upper = want;
                }
            }
            out.push_back(lower(c));
        }
    }

    const uint8_t* classTable;
    bool spaceFlag;
    const vxVX_TextEncoding* encoding = nullptr;
    int lastChar = 0;
};

// ---- lines -------------------------------------------------------------------------------

struct Line {
    size_t start = 0;   // in the fragment's text
    int length = 0;     // without the line end
    int lineEnd = -1;   // '0' LF, '1' CR, '2' LF CR, '3' CR LF; -1 for the last line
    int strip = 0;      // leading spaces that go to the indentation stream
    bool indented = false;
    bool soft = false;  // joined with the next line by a space
    size_t at = 0;      // where its characters start in the reader's text
};

std::vector<Line> splitLines(const Bytes& text) {
    std::vector<Line> lines;
    Line line;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        const uint8_t c = text[i];
        if (c != '\n' && c != '\r') {
            i++;
            continue;
        }
        line.length = static_cast<int>(i - line.start);
        if (c == '\n') {
            line.lineEnd = (i + 1 < n && text[i + 1] == '\r') ? '2' : '0';
        } else {
            line.lineEnd = (i + 1 < n && text[i + 1] == '\n') ? '3' : '1';
        }
        i += (line.lineEnd == '2' || line.lineEnd == '3') ? 2 : 1;
        lines.push_back(line);
        line = Line();
        line.start = i;
    }
    line.length = static_cast<int>(n - line.start);
    line.lineEnd = -1;
    lines.push_back(line);
    return lines;
}


// The movement and offset that break the buffer at p; false when none does.
bool findMove(const uint8_t* buf, int fill, int width, int p, int& words, int& offset) {
    int bestOffset = INT_MAX;
    // Backward moves reach ever earlier breaks; forward ones ever later.
    for (int d = 0; d <= kMaxMove; d++) {
        const int b = movedBreak(buf, fill, width, d);
        if (d != 2 && b <= p && p - b <= kMaxOffset && p - b < bestOffset) {
            bestOffset = p - b;
            words = d;
        }
        if (b == 0 || p - b > kMaxOffset) break;
    }
    int previous = -1;
    for (int d = 1; d <= kMaxMove && bestOffset > 0; d++) {
        const int b = movedBreak(buf, fill, width, -d);
        if (b > p || b == previous) break;
        if (p - b <= kMaxOffset && p - b < bestOffset) {
            bestOffset = p - b;
            words = -d;
        }
        previous = b;
    }
    offset = bestOffset;
    return bestOffset != INT_MAX;
}

struct LineCoding {
    Bytes chars;      // what scanToken must give
    Bytes modelData;  // the coded line model decisions
    Bytes lineEnds;
    Bytes indents;
    TextFragmentReport report;
};

struct CannotCode {};

// One pass of the reader's line logic over the joined text. Returns false when a soft break
// had to become hard (the caller runs another pass).
bool linePass(std::vector<Line>& lines, const Bytes& text, LineCoding& coding) {
    // The reader's text for the current decisions.
    Bytes& chars = coding.chars;
    chars.clear();
    for (Line& l : lines) {
        l.at = chars.size();
        chars.insert(chars.end(), text.begin() + static_cast<std::ptrdiff_t>(l.start + l.strip),
                     text.begin() + static_cast<std::ptrdiff_t>(l.start + l.length));
        if (l.lineEnd >= 0) chars.push_back(l.soft ? ' ' : '\n');
    }
    coding.modelData.clear();
    coding.lineEnds.clear();
    coding.indents.clear();
    coding.report = TextFragmentReport();
    coding.report.lines = static_cast<int>(lines.size());

    RangeEncoder encoder(coding.modelData);
    LaplaceCompressor movement(&encoder), offsetModel(&encoder);
    uint32_t signP = 2048;
    auto codeMove = [&](int words, int offset) {
        movement.encodeSymbol(words < 0 ? -words : words);
        if (words != 0) {
            const int bit = words < 0 ? 1 : 0;
            encoder.encodeBit(bit, signP, 12);
            if (bit)
                signP -= signP >> 5;
            else
                signP += (4096 - signP) >> 5;
        }
        if (offset >= 0) offsetModel.encodeSymbol(offset);
    };

    bool stable = true;
    uint32_t histogram[vxVX_TextDecompressHandler::kLineBuffer] = {};
    int width = vxVX_TextDecompressHandler::kFirstLineWidth;
    int previousLength = 0;
    const int total = static_cast<int>(chars.size());
    int bufStart = 0;
    int bufEnd = 0;
    for (size_t j = 0; j < lines.size(); j++) {
        Line& l = lines[j];
        const bool last = l.lineEnd < 0;
        const int length = l.length - l.strip;
        bufEnd = std::max(bufEnd, std::min(bufStart + vxVX_TextDecompressHandler::kLineFill, total));
        const uint8_t* buf = chars.data() + bufStart;
        const int fill = bufEnd - bufStart;
        int feed = 0;
        while (feed < fill && buf[feed] != '\n') feed++;

        auto demote = [&]() {
            l.soft = false;
            chars[static_cast<size_t>(l.at + static_cast<size_t>(length))] = '\n';
            stable = false;
        };

        if (feed == fill && fill < width) {
            // The reader takes this as the fragment's last line.
            if (!last) {
                if (!l.soft) throw CannotCode();
                demote();
                j--;
                continue;
            }
            if (l.indented) coding.indents.push_back(static_cast<uint8_t>(l.strip));
            encoder.flush();
            return stable;
        }
        if (feed < width) {
            if (l.soft) {
                demote();
                j--;
                continue;
            }
            // A hard break inside the width.
            if (l.indented) coding.indents.push_back(static_cast<uint8_t>(l.strip));
            bufStart += feed + 1;
        } else if (last || length >= fill) {
            // Long: written straight up to the line feed (or to the end of the text).
            if (l.soft) throw CannotCode();
            if (!last && l.at + static_cast<size_t>(length) + 1 == chars.size()) throw CannotCode();
            codeMove(2, -1);
            if (previousLength >= 10) coding.indents.push_back(static_cast<uint8_t>(l.strip));
            coding.report.longLines++;
            if (last) {
                encoder.flush();
                return stable;
            }
            bufStart = static_cast<int>(l.at) + length + 1;
            bufEnd = bufStart;
        } else {
            int words = 0, offset = 0;
            if (!findMove(buf, fill, width, length, words, offset)) {
                if (!l.soft) throw CannotCode();
                demote();
                j--;
                continue;
            }
            codeMove(words, offset);
            if (l.indented) coding.indents.push_back(static_cast<uint8_t>(l.strip));
            if (l.soft)
                coding.report.softBreaks++;
            else
                coding.report.movedHardBreaks++;
            bufStart += length + 1;
        }
        coding.lineEnds.push_back(static_cast<uint8_t>(l.lineEnd));

        // The reader's width learning, on the buffer after the line left it.
        previousLength = length;
        const int x = length;
        const int after = bufEnd - bufStart;
        if (x > width - 10 && x < 256) {
            int y = x + 1;
            if (after > x + 1)
                while (y < after && chars[static_cast<size_t>(bufStart + y)] != ' ') y++;
            y = std::min(y, vxVX_TextDecompressHandler::kLineBuffer - 1);
            for (int i = x; i <= y; i++) histogram[i]++;
            int best = width;
            for (int i = vxVX_TextDecompressHandler::kLineBuffer - 1; i >= 1; i--)
                if (histogram[i] > histogram[best]) best = i;
            width = best;
            if (histogram[best] > 25)
                for (int i = 0; i < vxVX_TextDecompressHandler::kLineBuffer; i++)
                    histogram[i] = i == best ? (histogram[i] + 1) >> 1 : histogram[i] >> 1;
        }
    }
    throw CannotCode();  // not reached: the last line returns
}

// Line mode for one fragment (text in the internal code); false when it cannot be coded so.
bool codeLines(const Bytes& text, LineCoding& coding) {
    std::vector<Line> lines = splitLines(text);
    // Indentation: after a line of 10 or more characters, a line with some non-space
    // character gives its leading spaces to the indentation stream.
    int previousLength = 0;
    for (Line& l : lines) {
        const uint8_t* p = text.data() + l.start;
        int spaces = 0;
        while (spaces < l.length && p[spaces] == ' ') spaces++;
        l.indented = previousLength >= 10 && spaces < l.length;
        l.strip = l.indented ? std::min(spaces, kMaxIndent) : 0;
        previousLength = l.length - l.strip;
    }
    // Lines that look wrapped are joined with the next one; passes of the reader's logic
    // turn back the joins it cannot find.
    for (size_t j = 0; j + 1 < lines.size(); j++) {
        const Line& l = lines[j];
        const Line& next = lines[j + 1];
        const int length = l.length - l.strip;
        const int nextLength = next.length - next.strip;
        const uint8_t* p = text.data() + l.start + l.strip;
        const uint8_t* q = text.data() + next.start + next.strip;
        lines[j].soft = length >= 2 * kSoftSlack && length <= kMaxSoftLine && p[length - 1] != ' ' &&
                        nextLength > 0 && q[0] != ' ' &&
                        length + 1 + nextLength > vxVX_TextDecompressHandler::kFirstLineWidth;
    }
    try {
        for (int pass = 0; pass < kMaxPasses; pass++) {
            if (!linePass(lines, text, coding)) continue;
            coding.report.lineModel = true;
            coding.report.indents = static_cast<int>(coding.indents.size());
            return true;
        }
    } catch (const CannotCode&) {
    }
    return false;
}

void putU32(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

int movedBreak(const uint8_t* buf, int fill, int width, int words) {
    int b = std::min(width, fill - 1);
    if (words >= 0) {
        while (b > 0 && buf[b] != ' ') b--;
        for (int i = 0; i < words && b > 0; i++) {
            b--;
            while (b > 0 && buf[b] != ' ') b--;
        }
    } else {
        for (int i = 0; i < -words && b < fill; i++) {
            b++;
            while (b < fill && buf[b] != ' ') b++;
        }
    }
    return b;
}

namespace {

// Everything the block holds, before the streams are coded.
struct TextParts {
    Bytes entries, tokens, lineEnds, indents, lineHeaders;
    std::vector<TextFragmentReport> reports;
};

TextParts transformText(const std::vector<TextFragment>& fragments, const TextBlockOptions& options) {
    for (const TextFragment& f : fragments)
        if (!isTextEncoding(f.encodingId)) throw TransformError("no tables for text encoding " + std::to_string(f.encodingId));

    // The reader's classes come from the first fragment's encoding.
    const vxVX_TextEncoding firstEncoding(fragments.empty() ? 0 : fragments[0].encodingId);
    struct Classes : vxVX_TextDecoderBase {} classes;
    classes.buildClassTable(firstEncoding);
    TokenWriter tokenWriter(classes.classTable, options.spaceBeforePunctuation);

    TextParts parts;
    for (const TextFragment& f : fragments) {
        const vxVX_TextEncoding encoding(f.encodingId);
        Bytes text(f.text.size());
        for (size_t i = 0; i < text.size(); i++) text[i] = encoding.toInternal[f.text[i]];

        LineCoding coding;
        const bool lines = f.lineModel && codeLines(text, coding);
        TextFragmentReport r = lines ? coding.report : TextFragmentReport();
        const Bytes& chars = lines ? coding.chars : text;
        r.characters = static_cast<uint32_t>(chars.size());
        parts.entries.push_back(static_cast<uint8_t>(f.encodingId | (lines ? 0x80 : 0)));
        if (lines) {
            putU32(parts.lineHeaders, static_cast<uint32_t>(coding.modelData.size()));
            putU32(parts.lineHeaders, static_cast<uint32_t>(coding.lineEnds.size()));
            putU32(parts.lineHeaders, static_cast<uint32_t>(coding.indents.size()));
            putU32(parts.lineHeaders, static_cast<uint32_t>(coding.chars.size()));
            parts.lineHeaders.insert(parts.lineHeaders.end(), coding.modelData.begin(), coding.modelData.end());
            parts.lineEnds.insert(parts.lineEnds.end(), coding.lineEnds.begin(), coding.lineEnds.end());
            parts.indents.insert(parts.indents.end(), coding.indents.begin(), coding.indents.end());
        }
        tokenWriter.fragment(encoding, chars, parts.tokens);
        parts.reports.push_back(r);
    }
    return parts;
}

}  // namespace

Bytes textTokens(const std::vector<TextFragment>& fragments, const TextBlockOptions& options) {
    std::vector<TextFragment> plain = fragments;
    for (TextFragment& f : plain) f.lineModel = false;
    return transformText(plain, options).tokens;
}

TextStreams textStreams(const std::vector<TextFragment>& fragments, const TextBlockOptions& options) {
    TextParts parts = transformText(fragments, options);
    return {std::move(parts.lineEnds), std::move(parts.indents), std::move(parts.tokens)};
}

Bytes textBlock(const StreamCodec& codec, int type, const std::vector<TextFragment>& fragments,
                const TextBlockOptions& options, std::vector<TextFragmentReport>* report) {
    if (type < 2 || type > 4) throw TransformError("text blocks are of type 2, 3 or 4");
    const TextParts parts = transformText(fragments, options);
    bool lineFlag = options.lineFlag;
    for (const TextFragment& f : fragments) lineFlag |= f.lineModel;

    Bytes block;
    block.push_back(static_cast<uint8_t>(type));
    block.push_back(0);
    block.insert(block.end(), codec.header.begin(), codec.header.end());
    block.push_back(static_cast<uint8_t>((lineFlag ? kTextLineModel : 0) |
                                         (options.spaceBeforePunctuation ? kTextSpaceBeforePunctuation : 0)));
    putU32(block, static_cast<uint32_t>(parts.entries.size()));
    block.insert(block.end(), parts.entries.begin(), parts.entries.end());
    if (lineFlag) {
        block.insert(block.end(), parts.lineHeaders.begin(), parts.lineHeaders.end());
        putU32(block, static_cast<uint32_t>(parts.lineEnds.size()));
        putU32(block, static_cast<uint32_t>(parts.indents.size()));
        for (const Bytes* stream : {&parts.lineEnds, &parts.indents}) {
            const Bytes coded = codec.encode(stream->data(), stream->size(), {});
            block.insert(block.end(), coded.begin(), coded.end());
        }
    }
    const Bytes coded = codec.encode(parts.tokens.data(), parts.tokens.size(), {});
    block.insert(block.end(), coded.begin(), coded.end());
    if (report) *report = parts.reports;
    return block;
}

}  // namespace vxw
