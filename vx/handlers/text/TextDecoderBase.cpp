#include "vx/handlers/text/TextDecoderBase.h"

#include "foundation/Exceptions.h"
#include "vx/handlers/DecompressHandler.h"

vxVX_TextDecoderBase::~vxVX_TextDecoderBase() { RefCounted::release(encoding); }

void vxVX_TextDecoderBase::buildClassTable(const vxVX_TextEncoding& e) {
    for (int i = 0; i < 256; i++)
        classTable[i] = (i == 0x27 || e.letterClass[i] != vxVX_TextEncoding::kNotLetter) ? kClassWord : kClassOther;
    for (int i = 0; i < symbolCount; i++) classTable[symbolList[i]] = kClassSymbol;
    for (int i = kTokenLiteral; i <= kTokenToggle; i++) classTable[i] = kClassEscape;
}

void vxVX_TextDecoderBase::setEncoding(vxVX_TextEncoding* e) {
    if (e) e->addRef();
    RefCounted::release(encoding);
    encoding = e;
}

void vxVX_TextDecoderBase::refillTokens() {
    if (!tokenSource) throwDataError("vx/handlers/text/TextDecoderBase", __LINE__);
    const uint32_t n = tokensAhead == 0 ? 1 : (tokensAhead < kRun ? static_cast<uint32_t>(tokensAhead) : kRun);
    tokenSource->decompress(run, n);
    if (tokenOwner) tokenOwner->checkDecodedPastEnd(tokenOwnerSource, n);
    runHave = n;
    runPos = 0;
}

// A word: c is its first letter or its case escape. Fills `wordBuffer` and returns the first
// character; the byte that ended the word waits in `pendingChar`.
int vxVX_TextDecoderBase::readWord(int c) {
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
            wordBuffer[length++] = static_cast<uint8_t>(c);
        } else {
            pendingChar = c;
            break;
        }
        c = nextToken();
        // The byte after the longest word is taken and dropped.
        if (length >= kMaxWord) break;
    }
    // A case escape with no letter behind it: encoders never write it.
    if (length == 0) throwDataError("vx/handlers/text/TextDecoderBase", __LINE__);

    if (!hasUpper) {
        const bool capitalise = lastChar == '.' ? start != kTokenSwapCapital : start == kTokenSwapCapital;
        if (capitalise && letterClass[wordBuffer[0]] == vxVX_TextEncoding::kLower)
            wordBuffer[0] = casePartner[wordBuffer[0]];
    }
    if (length == 1 && (wordBuffer[0] == 'i' || wordBuffer[0] == 'I'))
        wordBuffer[0] = start == kTokenSwapCapital ? 'i' : 'I';

    if (length > 1) {
        wordLength = length;
        wordRead = 1;
    }
    return wordBuffer[0];
}
