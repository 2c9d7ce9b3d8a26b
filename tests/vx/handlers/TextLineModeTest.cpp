// Line mode of the text handler against a plain reference: the reference takes characters one
// scanToken call at a time into a 512-byte buffer, looks for words and line feeds one byte at a
// time and votes for the width by looking through all 512 counters. Line model data, line-end
// codes and indentation are random, so that word moves, offsets, long lines and early ends
// come up far more often than any encoder writes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "compression/ArithmeticDecoder.h"
#include "compression/audio/LaplaceModel.h"
#include "io/vxFile.h"
#include "foundation/Exceptions.h"
#include "tests/vx/handlers/HandlerHarness.h"
#include "vx/handlers/text/TextDecompressHandler.h"
#include "writer/transforms/BlockTransforms.h"
#include "writer/transforms/text/TextTransform.h"

namespace {

using handler_test::Bytes;

// Built once and shared, because a block carries this codec's header ahead of the streams that the
// same codec encoded.
const vxw::StreamCodec& codec() {
    static const vxw::StreamCodec c = vxw::fastStreamCodec(12, 1u << 20, 8);
    return c;
}

// Least significant byte first: 0x0102 is written as 02 01 00 00.
void putU32(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// One fragment of a test block. The line-mode fields stay unused when lineModel is false, as a
// plain fragment gets no line record in the block.
struct Fragment {
    std::string text;  // the fragment's characters (token bytes); one more follows in the stream
    bool lineModel = true;
    Bytes lineData;            // random: the decisions come out as they may
    uint32_t lineEndCount = 0;  // codes of the line-end stream given to this fragment
    uint32_t indentCount = 0;
    uint64_t length = 0;  // what the fragment may write
};

// Writes the type, codec header, flags, fragment count and one byte per fragment, whose high bit
// marks line mode. Then come the line records, the sizes of the two shared streams, and the coded
// line-end, indentation and token streams in that order.
Bytes lineBlock(const std::vector<Fragment>& fragments, const std::string& lineEnds, const std::string& indents) {
    Bytes b = {2, 0};
    b.insert(b.end(), codec().header.begin(), codec().header.end());
    b.push_back(kTextLineModel);
    putU32(b, static_cast<uint32_t>(fragments.size()));
    for (const Fragment& f : fragments) b.push_back(static_cast<uint8_t>((f.lineModel ? 0x80 : 0) | kTextAscii));
    for (const Fragment& f : fragments) {
        if (!f.lineModel) continue;
        putU32(b, static_cast<uint32_t>(f.lineData.size()));
        putU32(b, f.lineEndCount);
        putU32(b, f.indentCount);
        putU32(b, static_cast<uint32_t>(f.text.size()));
        b.insert(b.end(), f.lineData.begin(), f.lineData.end());
    }
    putU32(b, static_cast<uint32_t>(lineEnds.size()));
    putU32(b, static_cast<uint32_t>(indents.size()));
    std::string tokens;
    // The space is the one extra character that follows each fragment; the test takes it with a
    // separate scanToken call after the fragment.
    for (const Fragment& f : fragments) tokens += f.text + " ";
    for (const std::string& stream : {lineEnds, indents, tokens}) {
        const Bytes coded = codec().encode(reinterpret_cast<const uint8_t*>(stream.data()), stream.size(), {});
        b.insert(b.end(), coded.begin(), coded.end());
    }
    return b;
}

// The lines of one fragment, characters taken from `tokens` one call at a time.
std::string referenceLines(vxVX_TextDecompressHandler& tokens, const Fragment& f, const std::string& lineEnds,
                           size_t lineEndAt, const std::string& indents, size_t indentAt) {
    // The line data is written to a memory stream and rewound, so that the decoder starts at its
    // first byte.
    vxFile* data = newMemoryStream();
    if (!f.lineData.empty()) data->write(f.lineData.data(), static_cast<uint32_t>(f.lineData.size()));
    data->flush();
    data->seek(0, 0);
    vxFileDataSource source(data);
    auto* decoder = new ArithmeticDecoder(&source);
    // Both models and the sign bit draw on one arithmetic decoder, so the order of the calls is
    // part of the format: word count, sign if the count is above zero, then offset. A call moved
    // or left out would change every later value.
    LaplaceDecompressor movement(decoder);
    LaplaceDecompressor offset(decoder);
    uint32_t sign = 2048;

    std::string out;
    uint32_t counts[512] = {};
    int width = 67;
    std::string buffer;
    uint32_t taken = 0;
    const uint32_t total = static_cast<uint32_t>(f.text.size());
    int previous = 0;
    uint32_t indentsRead = 0;
    // A code past the end of the stream counts as no spaces, but both counters still move on.
    auto indent = [&] {
        indentsRead++;
        const size_t n = indentAt < indents.size() ? static_cast<uint8_t>(indents[indentAt]) : 0;
        indentAt++;
        out.append(n, ' ');
    };
    // False for an empty or all-space line: find_first_not_of then gives a position at or after n,
    // or npos. Such lines use up no indentation code in the loop below.
    auto hasNonSpace = [&](size_t n) { return buffer.find_first_not_of(' ') < n; };
    for (;;) {
        // Characters are taken ahead of the line being written. If the fragment ends early, those
        // left in the buffer are lost and the next fragment reads on after them.
        while (buffer.size() < 256 && taken < total) {
            buffer += static_cast<char>(tokens.scanToken());
            taken++;
        }
        const size_t size = buffer.size();
        // Without a line feed find gives npos, which the minimum turns into size, so feed == size
        // means that none is buffered.
        const size_t feed = std::min(buffer.find('\n'), size);
        // What is left is shorter than a line, so it is the fragment's last. It takes an
        // indentation code whenever one remains, even if it is blank, and no line-end code.
        if (feed == size && static_cast<int>(size) < width) {
            if (indentsRead < f.indentCount) indent();
            out += buffer;
            break;
        }
        int at;
        // A line feed before the width ends the line. The feed itself is dropped, since the
        // line-end code below decides which bytes are written. Only a line after one of 10 or more
        // characters can be indented, so the first never is here.
        if (static_cast<int>(feed) < width) {
            if (hasNonSpace(feed) && previous >= 10) indent();
            out += buffer.substr(0, feed);
            buffer.erase(0, feed + 1);
            at = static_cast<int>(feed);
        } else {
            int words = movement.decodeSymbol();
            if (words > 0) {
                const int bit = decoder->decodeBit(sign, 12);
                // An adaptive 12-bit probability that moves by 1/32 of the distance: from 2048, a
                // set bit gives 1984 and a clear bit 2112.
                sign = bit ? sign - (sign >> 5) : sign + ((4096 - sign) >> 5);
                if (bit) words = -words;
            }
            // Plus two is no word move but marks a long line; minus two is still a move. The
            // buffer is emptied and the line goes on straight from the tokens up to a line feed,
            // which is taken but not written.
            if (words == 2) {
                if (previous >= 10) indent();
                out += buffer.substr(0, feed);
                at = static_cast<int>(feed);
                buffer.clear();
                while (taken < total) {
                    const int c = tokens.scanToken();
                    taken++;
                    if (c == '\n') break;
                    out += static_cast<char>(c);
                    at++;
                }
                // When the characters run out here, even on a line feed, the fragment ends without
                // a line-end code.
                if (taken >= total) break;
            } else {
                const int extra = offset.decodeSymbol();
                int b = vxw::movedBreak(reinterpret_cast<const uint8_t*>(buffer.data()), static_cast<int>(size),
                                        width, words);
                // The offset only moves the break to the right, and never past the buffered
                // characters.
                b = std::min(b + extra, static_cast<int>(size));
                if (hasNonSpace(b) && previous >= 10) indent();
                out += buffer.substr(0, b);
                // The character at the break goes too, as the line end takes its place: a break at
                // 66 writes 66 characters and removes 67.
                buffer.erase(0, std::min<size_t>(b + 1, size));
                at = b;
            }
        }
        // Past the end of the stream the code is 0, which stops the fragment just as any byte
        // outside '0' to '3' does. The line's characters are already written by then.
        const int code = lineEndAt < lineEnds.size() ? static_cast<uint8_t>(lineEnds[lineEndAt]) : 0;
        lineEndAt++;
        static const char* const kEnds[] = {"\n", "\r", "\n\r", "\r\n"};
        if (code < '0' || code > '3') break;
        out += kEnds[code - '0'];
        previous = at;
        // Only lines longer than width - 10 and shorter than 256 vote: with a width of 67, those
        // of 58 to 255 characters.
        if (at > width - 10 && at < 256) {
            int end = at + 1;
            // The buffer no longer holds the line just written, so this looks for a space in the
            // characters after it. With a line of 60 and the next space at index 64, counters 60
            // to 64 each gain a vote.
            if (static_cast<int>(buffer.size()) > at + 1)
                while (end < static_cast<int>(buffer.size()) && buffer[end] != ' ') end++;
            end = std::min(end, 511);
            for (int i = at; i <= end; i++) counts[i]++;
            // The search starts from the current width and asks for strictly more votes, so a tie
            // keeps the width. Among equal challengers the largest wins, as the loop runs
            // downwards.
            int best = width;
            for (int i = 511; i >= 1; i--)
                if (counts[i] > counts[best]) best = i;
            width = best;
            // Halving lets newer lines outweigh old ones. The winner rounds up and the others
            // down: 27 becomes 14 while a rival's 27 becomes 13.
            if (counts[best] > 25)
                for (int i = 0; i < 512; i++) counts[i] = i == best ? (counts[i] + 1) / 2 : counts[i] / 2;
        }
    }
    RefCounted::release(decoder);
    RefCounted::release(data);
    // The length is applied only now, so a cut fragment still takes all its characters from the
    // tokens and the next one starts at the right place.
    return out.substr(0, static_cast<size_t>(std::min<uint64_t>(f.length, out.size())));
}

// Words of random length; now and then a run of digits longer than the line buffer (words
// themselves stop at 250 letters), a run of spaces, a line feed, or an indented line.
std::string randomText(std::mt19937& random, size_t size, int feedOdds) {
    // The text may overshoot size by its last word and separator, so callers must use its real
    // length.
    std::string text;
    while (text.size() < size) {
        if (random() % 200 == 0) {
            for (size_t i = 100 + random() % 300; i > 0; i--) text += static_cast<char>('0' + random() % 10);
        } else {
            for (size_t i = 1 + random() % 11; i > 0; i--) text += static_cast<char>('a' + random() % 26);
        }
        // Testing feedOdds first keeps a zero out of the modulo.
        if (feedOdds && random() % feedOdds == 0) {
            text += '\n';
            if (random() % 4 == 0) text.append(random() % 12, ' ');
        } else {
            text.append(random() % 10 == 0 ? 2 + random() % 3 : 1, ' ');
        }
    }
    return text;
}

struct LayoutCase {
    const char* name;
    std::vector<bool> lineModel;  // per fragment
    int feedOdds;                 // a line feed after one word in so many (0: none)
    uint32_t junkOdds;            // a byte that is no line-end code among so many (0: none)
    bool cut;                     // the first fragment may write less than its lines
};

// Decodes each random block twice: whole through decodeFragments, then with a second handler that
// supplies only characters to referenceLines. The results are compared fragment by fragment.
TEST(TextLineMode, LinesMatchTheOneCharacterReference) {
    const LayoutCase cases[] = {
        {"one fragment", {true}, 12, 0, false},
        {"no line feeds", {true}, 0, 0, false},
        {"short lines", {true}, 3, 0, false},
        {"ended early", {true, true}, 12, 400, false},
        {"plain between", {true, false, true}, 8, 0, false},
        {"cut", {true, true}, 12, 0, true},
    };
    for (const LayoutCase& c : cases) {
        for (uint32_t seed = 1; seed <= 3; seed++) {
            SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
            // Seeding the generator per case makes a failing case repeat with the same text, codes
            // and line data.
            std::mt19937 random(seed);
            std::vector<Fragment> fragments;
            std::string lineEnds, indents;
            for (bool lineModel : c.lineModel) {
                Fragment f;
                f.lineModel = lineModel;
                f.text = randomText(random, 3000 + random() % 20000, c.feedOdds);
                if (lineModel) {
                    f.lineData.resize(8192);
                    for (uint8_t& b : f.lineData) b = static_cast<uint8_t>(random());
                    f.lineEndCount = static_cast<uint32_t>(f.text.size() / 4);
                    for (uint32_t i = 0; i < f.lineEndCount; i++)
                        lineEnds += c.junkOdds && random() % c.junkOdds == 0 ? 'x' : static_cast<char>('0' + random() % 4);
                    f.indentCount = static_cast<uint32_t>(f.text.size() / 8);
                    for (uint32_t i = 0; i < f.indentCount; i++) indents += static_cast<char>(random() % 4 ? random() % 6 : random() % 256);
                    // Twice the text leaves room for two-byte line ends, and 256 per indentation
                    // code covers the largest indent of 255 spaces. The cut case allows the first
                    // fragment only half its character count.
                    f.length = c.cut && fragments.empty() ? f.text.size() / 2 : 2 * f.text.size() + 256 * f.indentCount;
                } else {
                    f.length = f.text.size();
                }
                fragments.push_back(f);
            }
            const Bytes block = lineBlock(fragments, lineEnds, indents);

            std::vector<uint64_t> lengths;
            for (const Fragment& f : fragments) lengths.push_back(f.length);
            std::vector<Bytes> out;
            try {
                out = handler_test::decodeFragments(block, lengths);
            } catch (const vxRuntimeException& e) {
                FAIL() << e.utf8();
            }

            vxFile* stream = handler_test::streamOver(block);
            vxVX_DecompressHandler* h = createDecompressHandler(3, stream, nullptr);
            auto* reference = dynamic_cast<vxVX_TextDecompressHandler*>(h);
            ASSERT_NE(reference, nullptr);
            size_t lineEndAt = 0, indentAt = 0;
            for (size_t i = 0; i < fragments.size(); i++) {
                const Fragment& f = fragments[i];
                reference->startFragment();
                std::string expected;
                if (f.lineModel) {
                    expected = referenceLines(*reference, f, lineEnds, lineEndAt, indents, indentAt);
                    // The reference moves its own copies of the indexes, so the next fragment
                    // starts at its own share of the codes however many this one used.
                    lineEndAt += f.lineEndCount;
                    indentAt += f.indentCount;
                } else {
                    for (uint64_t k = 0; k < f.length; k++) expected += static_cast<char>(reference->scanToken());
                }
                // Takes the extra character, which keeps this handler's token position in step
                // with the block decoded above.
                reference->scanToken();
                handler_test::expectSameBytes(Bytes(expected.begin(), expected.end()), out[i],
                                              "fragment " + std::to_string(i));
            }
            delete h;
            RefCounted::release(stream);
        }
    }
}

}  // namespace
