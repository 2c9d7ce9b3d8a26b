// The token reader of the text blocks. The encoder writes words in lower case, marking case
// with escape bytes, may add a space before punctuation, and leaves every other byte as it is;
// `scanToken` undoes that one character at a time:
//
//   0x11 X      X as it is (a literal: lets control bytes 0x11..0x14 through)
//   0x12 word   the word with the opposite of the usual capitalisation: a lower-case word after
//               ".", a capitalised one elsewhere; and the one-letter word "i" stays lower case
//   0x13 word   the word in upper case; 0x14 inside a word toggles upper case
//   word        capitalised after "." (not after "?", "!" or line ends: those take 0x12),
//               else as written; "i" alone becomes "I"
//
// A word is a run of letters and apostrophes (class 0 of `classTable`); words holding an
// upper-case letter as written keep their case. With the space flag, a space directly before
// ".", ",", "?", "!", ";" or ":" was added by the encoder and is dropped.
#pragma once

#include <cstdint>

#include "compression/Decompressor.h"
#include "vx/handlers/text/TextEncoding.h"

class vxVX_DecompressHandler;
class vxFileDataSource;
class vxVX_TextDictionary;

// Text block flags.
constexpr int kTextLineModel = 1;
constexpr int kTextSpaceBeforePunctuation = 2;
constexpr int kTextDictionary = 8;

// Token bytes.
constexpr uint8_t kTokenLiteral = 0x11;
constexpr uint8_t kTokenSwapCapital = 0x12;
constexpr uint8_t kTokenUpper = 0x13;
constexpr uint8_t kTokenToggle = 0x14;

// Classes of `classTable`.
constexpr uint8_t kClassWord = 0;
constexpr uint8_t kClassOther = 1;
constexpr uint8_t kClassSymbol = 2;
constexpr uint8_t kClassEscape = 3;

class vxVX_TextDecoderBase {
public:
    static constexpr int kMaxWord = 250;

    vxVX_TextDecoderBase() = default;
    virtual ~vxVX_TextDecoderBase();
    vxVX_TextDecoderBase(const vxVX_TextDecoderBase&) = delete;
    vxVX_TextDecoderBase& operator=(const vxVX_TextDecoderBase&) = delete;

    // Letters and apostrophes of `encoding` are word bytes, the escapes and `symbolList` get
    // their own classes, everything else stands alone.
    void buildClassTable(const vxVX_TextEncoding& encoding);
    // Makes `encoding` current (takes a reference).
    void setEncoding(vxVX_TextEncoding* encoding);

    // The next character of the text, in the internal code.
    int scanToken() {
        tokenCounter++;
        int c;
        if (wordRead < wordLength) {
            c = wordBuffer[wordRead++];
            if (wordRead == wordLength) wordLength = wordRead = 0;
        } else {
            if (pendingChar >= 0) {
                c = pendingChar;
                pendingChar = -1;
            } else {
                c = nextToken(tokenCounter - 1);
            }
            if (c == kTokenLiteral)
                c = nextToken(tokenCounter - 1);
            else if (c != 0x27 && classTable[c] != kClassOther)
                c = readWord(c);
        }
        if (c == ' ' && (textFlags & kTextSpaceBeforePunctuation)) {
            // The space is settled either way; the byte looked at serves a later call.
            if (pendingChar < 0) pendingChar = nextToken(tokenCounter);
            if (isDroppedSpaceMark(pendingChar)) {
                c = pendingChar;
                pendingChar = -1;
            }
        }
        if (c != ' ' && c != '\n') lastChar = static_cast<uint8_t>(c);
        return c;
    }

    // The next `count` characters in the internal code, the same as `count` calls of scanToken,
    // with the state in locals while the run lasts. `out` has room for kMaxWord − 1 bytes past
    // `count`: a word is written whole, and what lies past `count` waits in `wordBuffer`.
    void scanRun(uint8_t* out, uint32_t count);

    static bool isDroppedSpaceMark(int c) {
        return c == '.' || c == ',' || c == '?' || c == '!' || c == ';' || c == ':';
    }

    // Where the token bytes come from. `owner`/`ownerSource` (optional) watch for a stream
    // decoded far past the end of its block.
    void setTokenSource(vxIDecompressor* decompressor, vxVX_DecompressHandler* owner, vxFileDataSource* ownerSource) {
        tokenSource = decompressor;
        tokenOwner = owner;
        tokenOwnerSource = ownerSource;
    }
    // The next `calls` calls of scanToken certainly happen. Each call that is still open needs
    // at least one token byte of its own (a character of a word stands for one byte taken
    // earlier), so a run decoded ahead never holds more than the open calls need, and no byte
    // past the stream's end is asked for.
    void expectCalls(uint64_t calls) { callsEnd = tokenCounter + calls; }
    // Whether the windows of token bytes are read 32 bytes to a vector (AVX2), which the
    // reader does where the processor allows; both forms read alike.
    static bool processorHasWideWindows();
    void setWideWindows(bool on) { wideWindows = on && processorHasWideWindows(); }

    // Forgets the word being delivered and the last character (a new fragment starts).
    void startFragment() {
        wordLength = wordRead = 0;
        lastChar = 0;
    }

    int symbolCount = 0;
    uint8_t classTable[256] = {};
    uint8_t symbolList[256] = {};
    uint8_t wordBuffer[kMaxWord] = {};
    int wordLength = 0;
    uint8_t lastChar = 0;
    int textFlags = 0;
    vxVX_TextEncoding* encoding = nullptr;
    vxVX_TextDictionary* dictionary = nullptr;  // always absent
    int wordRead = 0;
    uint8_t dictionaryTable[256] = {};          // used by dictionary words only
    int dictionaryValue = 0;
    int pendingChar = -1;
    uint64_t tokenCounter = 0;

private:
    // `settled`: the calls whose characters are known once this byte is taken (delivered, or
    // waiting in `wordBuffer`).
    uint8_t nextToken(uint64_t settled) {
        if (runPos == runHave) refillTokens(settled);
        return run[runPos++];
    }
    void refillTokens(uint64_t settled);
    int readWord(int c);
    struct Cursor {
        const uint8_t* p;
        const uint8_t* end;
    };
    uint8_t take(Cursor& t, uint64_t settled) {
        if (t.p == t.end) refillCursor(t, settled);
        return *t.p++;
    }
    void refillCursor(Cursor& t, uint64_t settled);
    void buildKinds();
    // The word that `c` (its first letter or its case escape) starts, into `word` (room for
    // kMaxWord bytes); returns its length. `pending` receives the byte that ended it (or keeps
    // −1); `settled` counts the calls settled before the word.
    int wordFrom(Cursor& t, int c, uint8_t* word, int& pending, uint8_t last, uint64_t settled);
    int plainBytes(const uint8_t* p) const;
    static int plainAsciiBytes(const uint8_t* p);

    // Token bytes asked of the decompressor at a time (fewer calls, and fewer windows cut short
    // at the end of a run, than with runs of a piece's size).
    static constexpr uint32_t kRun = 16384;
    vxIDecompressor* tokenSource = nullptr;
    vxVX_DecompressHandler* tokenOwner = nullptr;
    vxFileDataSource* tokenOwnerSource = nullptr;
    uint64_t callsEnd = 0;  // the value of tokenCounter after the last certain call
    uint32_t runHave = 0;
    uint32_t runPos = 0;
    uint8_t run[kRun + 48] = {};  // the bytes past kRun are never part of a run (room for reads ahead)
    // Word bytes by what the word loop does with them (for the current encoding and classes).
    int kindsEncoding = -1;
    uint8_t kinds[256] = {};
    uint8_t upperForm[256] = {};
    uint8_t plainBit[256] = {};  // 1 for the bytes of kind plain
    bool asciiPlain = false;     // the plain bytes are "a" to "z" and the apostrophe
    // Below 0x80 the classes and letters are those of ASCII ("A" to "Z" upper case, "a" to "z"
    // lower case, the apostrophe a word byte, no symbols): the token bytes are then read in
    // windows of 64 (or 32) at a time (see scanRun).
    bool asciiWords = false;
    bool highAlone = false;  // with asciiWords: the bytes from 0x80 on all stand alone
    bool wideWindows = processorHasWideWindows();
    // What a byte begins where a character starts (without and with the space flag).
    uint8_t startKinds[256] = {};
    uint8_t startKindsSpace[256] = {};
    uint8_t blankMask[256] = {};  // 0xFF for a space and a line feed
};
