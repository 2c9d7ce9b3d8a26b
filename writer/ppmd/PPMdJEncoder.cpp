/*
 * Codes each byte by walking the model from its longest context towards shorter ones. A context
 * that lacks the symbol costs an escape, and its symbols are masked so that the next context need
 * not count them again. Each step codes with the counts as they stood before the symbol changes
 * them. Data goes through `encode` in one or more calls, and `finish` then adds the end mark and
 * the last four bytes of `low`.
 */
#include "writer/ppmd/PPMdJEncoder.h"

#include <stdexcept>

using namespace ppmdj;

PPMdJEncoder::PPMdJEncoder(int order, uint32_t memorySize) { startModel(order, memorySize); }

uint16_t PPMdJEncoder::packedHeader(int order, uint32_t memorySize) {
    // Bits 0 to 9 hold the megabytes minus one, bits 10 to 13 the order minus one: order 6 with 16
    // MB gives 15 + 5 * 1024 = 5135.
    return static_cast<uint16_t>((((memorySize >> 20) - 1) & 0x3FF) | (((order - 1) & 0xF) << 10));
}

void PPMdJEncoder::modelBroken() { throw std::logic_error("PPMd J model searched past a context"); }

void PPMdJEncoder::encode(const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; i++) {
        encodeSymbol(data[i]);
    }
}

void PPMdJEncoder::finish() {
    if (finished) return;
    // -1 matches no byte, so it escapes from one context after another until the root has no
    // suffix.
    encodeSymbol(-1);
    for (int i = 0; i < 4; i++) {
        output.push_back(static_cast<uint8_t>(low >> 24));
        low <<= 8;
    }
    finished = true;
}

void PPMdJEncoder::encodeSymbol(int symbol) {
    Context* c = maxContext;
    if (c->numStats != 0) {
        State* s = stats(c);
        const uint32_t total = c->summFreq;
        if (s->symbol == symbol) {
            rangeEncode(0, s->freq, total);
            update1_0(c, s);
            goto found;
        }
        prevSuccess = 0;
        uint32_t lo = s->freq;
        for (unsigned i = c->numStats; i != 0; i--) {
            s++;
            if (s->symbol == symbol) {
                rangeEncode(lo, s->freq, total);
                update1(c, s);
                goto found;
            }
            lo += s->freq;
        }
        rangeEncode(lo, total - lo, total);
        maskAll(c);
    } else {
        State* s = c->oneState();
        uint16_t& entry = binSummFor(c);
        // `b` keeps the old estimate because `entry` changes before the interval is split. From
        // 8192, `entry` becomes 8128 after an escape and 8256 after a hit.
        const uint32_t b = entry;
        lastBinProb = static_cast<uint16_t>(b);
        range >>= 14;
        const uint32_t bound = b * range;
        entry = static_cast<uint16_t>(b - ((b + 16) >> 7));
        if (s->symbol == symbol) {
            entry = static_cast<uint16_t>(entry + 128);
            range = bound;
            binFound(s);
            goto found;
        }
        low += bound;
        range = (kBinScale - b) * range;
        binEscaped(s);
    }
    do {
        // The next context divides `range` again, so it must be refilled first.
        normalise();
        do {
            if (!c->suffix) {
                if (symbol >= 0) throw std::logic_error("PPMd J root context lost a symbol");
                return;  // the end mark
            }
            orderFall++;
            c = suffix(c);
        } while (c->numStats == numMasked);
    } while (!encodeSymbol2(c, symbol));

found:
    nextContext(c);
    normalise();
}

bool PPMdJEncoder::encodeSymbol2(Context* c, int symbol) {
    uint32_t escFreq;
    See2* see = makeEscFreq(c, escFreq);
    State* ps[256];
    // Both counts are one below the number of symbols, so their difference is exact: 4 - 1 leaves
    // three of five symbols.
    const unsigned unmasked = static_cast<unsigned>(c->numStats - numMasked);
    State* s = stats(c);
    State* const end = s + c->numStats + 1;
    unsigned n = 0;
    uint32_t h = 0;
    uint32_t lo = 0;
    State* hit = nullptr;
    for (; n < unmasked && s != end; s++) {
        if (charMask[s->symbol] != escCount) {
            if (s->symbol == symbol) {
                hit = s;
                lo = h;
            }
            h += s->freq;
            ps[n++] = s;
        }
    }
    const uint32_t total = h + escFreq;
    if (hit) {
        rangeEncode(lo, hit->freq, total);
        update2(c, hit, see);
        return true;
    }
    rangeEncode(h, escFreq, total);
    see2Escaped(see, total);
    for (unsigned i = 0; i < n; i++) charMask[ps[i]->symbol] = escCount;
    numMasked = c->numStats;
    foundState = nullptr;
    return false;
}
