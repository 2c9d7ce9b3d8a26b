// The text reader's bulk path (scanRun, which reads whole windows of token bytes at a time
// where it can) against scanToken, one character per call, on token streams full of the
// cases that matter: case escapes, literals, toggles, "i" alone, full stops before words,
// apostrophes, spaces before marks, long words, bytes from 0x80 on.
#include "vx/handlers/text/TextDecoderBase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Serves a token stream; past its end, zeros (the reader never asks for them here).
class TokenSource : public vxIDecompressor {
public:
    explicit TokenSource(const Bytes& tokens) : tokens(tokens) {}
    void decompress(uint8_t* out, uint32_t count) override {
        for (uint32_t i = 0; i < count; i++) out[i] = at < tokens.size() ? tokens[at++] : 0;
    }

private:
    const Bytes& tokens;
    size_t at = 0;
};

struct Reader : vxVX_TextDecoderBase {
    Reader(int encodingId, int flags) {
        vxVX_TextEncoding* e = new vxVX_TextEncoding(encodingId);
        setEncoding(e);
        RefCounted::release(e);
        buildClassTable(*encoding);
        textFlags = flags;
    }
};

// `length` characters read by scanToken alone.
Bytes byToken(const Bytes& tokens, int encodingId, int flags, uint32_t length) {
    TokenSource source(tokens);
    Reader r(encodingId, flags);
    r.setTokenSource(&source, nullptr, nullptr);
    r.expectCalls(length);
    Bytes out;
    for (uint32_t i = 0; i < length; i++) out.push_back(static_cast<uint8_t>(r.scanToken()));
    return out;
}

// The same by scanRun in pieces of the given sizes (cycled), with a scanToken call now and then;
// windows read 16 or (where the processor has it) 32 bytes to a vector.
Bytes byRuns(const Bytes& tokens, int encodingId, int flags, uint32_t length, const std::vector<uint32_t>& pieces,
             bool mixTokens, bool wideWindows) {
    TokenSource source(tokens);
    Reader r(encodingId, flags);
    r.setWideWindows(wideWindows);
    r.setTokenSource(&source, nullptr, nullptr);
    r.expectCalls(length);
    Bytes out;
    std::vector<uint8_t> buffer(4096 + vxVX_TextDecoderBase::kMaxWord);
    size_t k = 0;
    for (uint32_t done = 0; done < length;) {
        if (mixTokens && k % 3 == 2) {
            out.push_back(static_cast<uint8_t>(r.scanToken()));
            done++;
            k++;
            continue;
        }
        const uint32_t n = std::min(pieces[k++ % pieces.size()], length - done);
        r.scanRun(buffer.data(), n);
        out.insert(out.end(), buffer.begin(), buffer.begin() + n);
        done += n;
    }
    return out;
}

// A token stream of words and the bytes around them, `size` bytes or a little more. `clean`
// leaves out what ends the reading of whole windows (toggles, literals, upper-case letters as
// written, long words), so that windows run long between their case escapes.
Bytes randomTokens(std::mt19937& rng, size_t size, bool wide, bool clean) {
    static const char* const kWords[] = {"the", "i", "a", "license", "work", "don't", "o'neil", "x", "internationalisation",
                                         "copyright", "gnu", "is", "it", "ii", "mi", "'tis", "''a", "ab'", "q"};
    static const char* const kBetween[] = {" ", " ", " ", "\n     ", ". ", ", ", ".", " . ", " , ", " ; ", "  ", "\n",
                                           "(", ") ", "\"", "/", "-", "' ", " '", ": ", "? ", "!", "\t"};
    Bytes t;
    while (t.size() < size) {
        const uint32_t r = rng() % 100;
        if (r < 12) t.push_back(kTokenSwapCapital);
        else if (r < 18) t.push_back(kTokenUpper);
        else if (r < 19 && !clean) t.push_back(kTokenToggle);
        std::string w = kWords[rng() % (sizeof kWords / sizeof *kWords)];
        if (!clean && rng() % 40 == 0) {
            // Long words, now and then past the longest (whose next byte is dropped: a space).
            w = std::string(5 + rng() % 260, 'e');
            t.insert(t.end(), w.begin(), w.end());
            t.push_back(' ');
            continue;
        }
        if (!clean && rng() % 30 == 0) w[rng() % w.size()] = 'Q';  // an upper-case letter as written
        if (wide && w.size() > 1 && rng() % 20 == 0) w[1 + rng() % (w.size() - 1)] = static_cast<char>(0xC0 + rng() % 64);
        if (!clean && rng() % 25 == 0) w.insert(rng() % w.size(), 1, static_cast<char>(kTokenToggle));
        t.insert(t.end(), w.begin(), w.end());
        const uint32_t b = rng() % 100;
        if (b < 3 && !clean) {
            t.push_back(kTokenLiteral);
            t.push_back(static_cast<uint8_t>(rng() % 2 ? kTokenSwapCapital : ' '));
        } else if (wide && b < 6) {
            t.push_back(static_cast<uint8_t>(0x80 + rng() % 128));
        } else {
            const std::string s = kBetween[rng() % (sizeof kBetween / sizeof *kBetween)];
            t.insert(t.end(), s.begin(), s.end());
        }
    }
    return t;
}

TEST(TextDecoderBase, RunsReadWhatSingleCallsRead) {
    struct Case {
        int encoding;
        int flags;
        bool wide;
        bool clean;
    };
    const Case cases[] = {{kTextAscii, 0, false, false},
                          {kTextAscii, kTextSpaceBeforePunctuation, false, false},
                          {kTextAscii, 0, true, false},
                          {6, kTextSpaceBeforePunctuation, true, false},  // letters from 0xC0 on
                          {13, 0, true, false},
                          {kTextAscii, 0, false, true},
                          {kTextAscii, kTextSpaceBeforePunctuation, false, true},
                          // Bytes from 0x80 on that stand alone, inside long windows.
                          {kTextAscii, 0, true, true},
                          {kTextAscii, kTextSpaceBeforePunctuation, true, true},
                          {13, 0, true, true}};
    const std::vector<std::vector<uint32_t>> pieceSets = {{4096}, {1}, {7, 16, 33}, {70, 256, 5}};
    std::mt19937 rng(12345);
    for (const Case& c : cases) {
        for (int round = 0; round < 4; round++) {
            // The first round long enough for several runs of token bytes from the decompressor.
            const uint32_t scale = round == 0 ? 4 : 1;
            const Bytes tokens = randomTokens(rng, 20000 * scale, c.wide, c.clean);
            // Every character takes at least one token byte: this many are certainly there.
            const uint32_t length = 15000 * scale;
            const Bytes expected = byToken(tokens, c.encoding, c.flags, length);
            for (size_t p = 0; p < pieceSets.size(); p++) {
                for (bool mix : {false, true}) {
                    for (bool wideWindows : {false, true}) {
                        SCOPED_TRACE(testing::Message() << "encoding " << c.encoding << " flags " << c.flags << " clean "
                                                        << c.clean << " round " << round << " pieces " << p
                                                        << " mixed " << mix << " wide windows " << wideWindows);
                        const Bytes got = byRuns(tokens, c.encoding, c.flags, length, pieceSets[p], mix, wideWindows);
                        const auto diff = std::mismatch(expected.begin(), expected.end(), got.begin());
                        EXPECT_TRUE(diff.first == expected.end())
                            << "first difference at " << (diff.first - expected.begin());
                    }
                }
            }
        }
    }
}

}  // namespace
