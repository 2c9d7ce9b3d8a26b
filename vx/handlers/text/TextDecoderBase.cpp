#include "vx/handlers/text/TextDecoderBase.h"

#include <algorithm>
#include <cstring>

#include "foundation/Exceptions.h"
#include "vx/handlers/DecompressHandler.h"

vxVX_TextDecoderBase::~vxVX_TextDecoderBase() { RefCounted::release(encoding); }

void vxVX_TextDecoderBase::buildClassTable(const vxVX_TextEncoding& e) {
    for (int i = 0; i < 256; i++)
        classTable[i] = (i == 0x27 || e.letterClass[i] != vxVX_TextEncoding::kNotLetter) ? kClassWord : kClassOther;
    for (int i = 0; i < symbolCount; i++) classTable[symbolList[i]] = kClassSymbol;
    for (int i = kTokenLiteral; i <= kTokenToggle; i++) classTable[i] = kClassEscape;
    kindsEncoding = -1;
}

namespace {
enum WordKind : uint8_t { kKindPlain, kKindUpper, kKindToggle, kKindEnd };
}

void vxVX_TextDecoderBase::buildKinds() {
    const uint8_t* letterClass = encoding->letterClass;
    for (int c = 0; c < 256; c++) {
        upperForm[c] = static_cast<uint8_t>(c);
        if (c == kTokenToggle) {
            kinds[c] = kKindToggle;
        } else if (classTable[c] != kClassWord) {
            kinds[c] = kKindEnd;
        } else if (letterClass[c] == vxVX_TextEncoding::kUpper) {
            kinds[c] = kKindUpper;
        } else {
            kinds[c] = kKindPlain;
            if (letterClass[c] == vxVX_TextEncoding::kLower) upperForm[c] = encoding->casePartner[c];
        }
    }
    kindsEncoding = encoding->encodingId;
}

void vxVX_TextDecoderBase::refillCursor(Cursor& t) {
    runPos = runHave;
    refillTokens();
    t.p = run;
    t.end = run + runHave;
}

void vxVX_TextDecoderBase::setEncoding(vxVX_TextEncoding* e) {
    if (e) e->addRef();
    RefCounted::release(encoding);
    encoding = e;
}

void vxVX_TextDecoderBase::refillTokens() {
    if (!tokenSource) throwDataError("vx/handlers/text/TextDecoderBase", __LINE__);
    const uint32_t consumed = runHave - aheadBase;
    tokensAhead = tokensAhead > consumed ? tokensAhead - consumed : 0;
    aheadBase = 0;
    const uint32_t n = tokensAhead == 0 ? 1 : (tokensAhead < kRun ? static_cast<uint32_t>(tokensAhead) : kRun);
    tokenSource->decompress(run, n);
    if (tokenOwner) tokenOwner->checkDecodedPastEnd(tokenOwnerSource, n);
    runHave = n;
    runPos = 0;
}

// A word: c is its first letter or its case escape. Fills `wordBuffer` and returns the first
// character; the byte that ended the word waits in `pendingChar`.
int vxVX_TextDecoderBase::readWord(int c) {
    const int length = wordInto(c, wordBuffer, pendingChar, lastChar);
    if (length > 1) {
        wordLength = length;
        wordRead = 1;
    }
    return wordBuffer[0];
}

int vxVX_TextDecoderBase::wordInto(int c, uint8_t* word, int& pending, uint8_t last) {
    const uint8_t* letterClass = encoding->letterClass;
    const uint8_t* casePartner = encoding->casePartner;
    const int start = c;
    int upperCase = (c == kTokenUpper || c == kTokenToggle) ? 1 : 0;
    int length = 0;
    bool hasUpper = false;
    if (classTable[c] == kClassEscape) c = nextToken();
    for (;;) {
        if (c == kTokenToggle) {
            upperCase ^= 1;
        } else if (classTable[c] == kClassWord) {
            if (upperCase && letterClass[c] == vxVX_TextEncoding::kLower) c = casePartner[c];
            hasUpper |= letterClass[c] == vxVX_TextEncoding::kUpper;
            word[length++] = static_cast<uint8_t>(c);
        } else {
            pending = c;
            break;
        }
        c = nextToken();
        // The byte after the longest word is taken and dropped.
        if (length >= kMaxWord) break;
    }
    // A case escape with no letter behind it: encoders never write it.
    if (length == 0) throwDataError("vx/handlers/text/TextDecoderBase", __LINE__);

    if (!hasUpper) {
        const bool capitalise = last == '.' ? start != kTokenSwapCapital : start == kTokenSwapCapital;
        if (capitalise && letterClass[word[0]] == vxVX_TextEncoding::kLower) word[0] = casePartner[word[0]];
    }
    if (length == 1 && (word[0] == 'i' || word[0] == 'I')) word[0] = start == kTokenSwapCapital ? 'i' : 'I';
    return length;
}

void vxVX_TextDecoderBase::scanRun(uint8_t* out, uint32_t count, const uint8_t* map) {
    bool identity = true;
    for (int c = 0; c < 256 && identity; c++) identity = map[c] == c;
    if (identity)
        scanRunAs<true>(out, count, map);
    else
        scanRunAs<false>(out, count, map);
}

template <bool kIdentity>
void vxVX_TextDecoderBase::scanRunAs(uint8_t* out, uint32_t count, const uint8_t* map) {
    tokenCounter += count;
    uint32_t i = 0;
    // The rest of a word begun in an earlier run.
    while (i < count && wordRead < wordLength) {
        lastChar = wordBuffer[wordRead];
        out[i++] = map[wordBuffer[wordRead++]];
        if (wordRead == wordLength) wordLength = wordRead = 0;
    }
    if (kindsEncoding != encoding->encodingId) buildKinds();
    const uint8_t* letterClass = encoding->letterClass;
    const uint8_t* casePartner = encoding->casePartner;
    int pending = pendingChar;
    uint8_t last = lastChar;
    const bool spaceFlag = (textFlags & kTextSpaceBeforePunctuation) != 0;
    const uint8_t* classes = classTable;
    Cursor t{run + runPos, run + runHave};
    while (i < count) {
        int c;
        if (pending >= 0) {
            c = pending;
            pending = -1;
        } else {
            c = take(t);
        }
        if (c == kTokenLiteral) {
            c = take(t);
        } else if (c != 0x27 && classes[c] != kClassOther) {
            if (count - i < static_cast<uint32_t>(kMaxWord)) {
                // Near the run's end the word may not fit: it goes through the word buffer.
                runPos = static_cast<uint32_t>(t.p - run);
                uint8_t word[kMaxWord];
                const int length = wordInto(c, word, pending, last);
                t = Cursor{run + runPos, run + runHave};
                const uint32_t k = std::min<uint32_t>(static_cast<uint32_t>(length), count - i);
                for (uint32_t j = 0; j < k; j++) out[i + j] = map[word[j]];
                i += k;
                last = word[k - 1];
                if (k < static_cast<uint32_t>(length)) {
                    std::memcpy(wordBuffer, word, static_cast<size_t>(length));
                    wordLength = length;
                    wordRead = static_cast<int>(k);
                }
                continue;
            }
            // The word straight into the output (as wordInto does it).
            const int start = c;
            const uint8_t before = last;
            int upper = (c == kTokenUpper || c == kTokenToggle) ? 1 : 0;
            if (classes[c] == kClassEscape) c = take(t);
            uint8_t* word = out + i;
            int length = 0;
            int first = 0;
            bool hasUpper = false;
            for (;;) {
                if (!upper && kinds[c] == kKindPlain) {
                    // The common case, letters as written: a tight loop.
                    if (length == 0) first = c;
                    int previous;
                    do {
                        word[length++] = kIdentity ? static_cast<uint8_t>(c) : map[c];
                        previous = c;
                        c = take(t);
                    } while (kinds[c] == kKindPlain && length < kMaxWord);
                    last = static_cast<uint8_t>(previous);
                    // The byte after the longest word is taken and dropped.
                    if (length >= kMaxWord) break;
                }
                const uint8_t kind = kinds[c];
                if (kind == kKindPlain) {
                    const uint8_t u = upperForm[c];
                    hasUpper |= u != c;
                    c = u;
                } else if (kind == kKindUpper) {
                    hasUpper = true;
                } else if (kind == kKindToggle) {
                    upper ^= 1;
                    c = take(t);
                    continue;
                } else {
                    pending = c;
                    break;
                }
                if (length == 0) first = c;
                word[length++] = kIdentity ? static_cast<uint8_t>(c) : map[c];
                last = static_cast<uint8_t>(c);
                c = take(t);
                if (length >= kMaxWord) break;
            }
            if (length == 0) throwDataError("vx/handlers/text/TextDecoderBase", __LINE__);
            if (!hasUpper) {
                const bool capitalise = before == '.' ? start != kTokenSwapCapital : start == kTokenSwapCapital;
                if (capitalise && letterClass[first] == vxVX_TextEncoding::kLower) first = casePartner[first];
            }
            if (length == 1 && (first == 'i' || first == 'I')) first = start == kTokenSwapCapital ? 'i' : 'I';
            word[0] = map[first];
            if (length == 1) last = static_cast<uint8_t>(first);
            i += static_cast<uint32_t>(length);
            continue;
        }
        if (c == ' ' && spaceFlag) {
            if (pending < 0) pending = take(t);
            if (isDroppedSpaceMark(pending)) {
                c = pending;
                pending = -1;
            }
        }
        if (c != ' ' && c != '\n') last = static_cast<uint8_t>(c);
        out[i++] = kIdentity ? static_cast<uint8_t>(c) : map[c];
    }
    runPos = static_cast<uint32_t>(t.p - run);
    pendingChar = pending;
    lastChar = last;
}
