/*
 * Turns a range-coded byte stream into symbols by letting the shared model supply frequencies
 * while this class narrows low, range and code. A symbol is sought in the current context; after
 * an escape the search moves to shorter contexts with the symbols already ruled out masked. The
 * model must be updated with the same interval just decoded, and normalise must run before the
 * next threshold. Bytes come from a window borrowed from the source, and inPos counts those not
 * yet reported as consumed.
 */
#include "compression/ppmd/vxPPMdJDecompressor.h"

#include "foundation/Exceptions.h"

using namespace ppmdj;

vxPPMdJDecompressor::vxPPMdJDecompressor(int order, vxIDataSource* source, uint32_t memorySize)
    : source(source) {
    startModel(order, memorySize);
    range = 0xFFFFFFFFu;
    low = 0;
    window = source->fetch(inAvail);
    inPos = 0;
    if (inAvail <= 0) throwDataError(kSource, kLineNoInput);
    for (int i = 0; i < 4; i++) code = (code << 8) | nextByte();
    endMark = 0;
}

void vxPPMdJDecompressor::refill() {
    source->consume(inPos);
    // Cleared before the fetch can fail, so that release does not consume the same bytes a second
    // time.
    inPos = 0;
    window = source->fetch(inAvail);
    if (inAvail <= 0) throwDataError(kSource, kLineInputEnd);
}

// Also reached from threshold when dividing by the total leaves a range of 0.
void vxPPMdJDecompressor::modelBroken() { throwDataError(kSource, kLineInputEnd); }

void vxPPMdJDecompressor::decompress(uint8_t* out, uint32_t count) {
    for (uint32_t i = 0; i < count; i++) {
        int symbol = decodePpmSymbol();
        // A caller asks for exactly the decoded size, so the end mark here means damage.
        if (symbol < 0) throwDataError(kSource, kLineInputEnd);
        out[i] = static_cast<uint8_t>(symbol);
    }
}

void vxPPMdJDecompressor::release() {
    // The drain only leaves the source behind the stream. A damaged stream that runs out of
    // input first ends the drain quietly: release runs from destructors, often while another
    // error is already on its way, and must not throw.
    try {
        while (!endMark) decodePpmSymbol();
    } catch (const vxRuntimeException&) {
    }
    source->consume(inPos);
    delete this;
}

int vxPPMdJDecompressor::decodePpmSymbol() {
    Context* c = maxContext;
    if (c->numStats != 0) {
        State* s = stats(c);
        uint32_t count = threshold(c->summFreq);
        uint32_t hi = s->freq;
        if (count < hi) {
            rangeDecode(0, hi);
            update1_0(c, s);
            goto found;
        }
        // update1 leaves prevSuccess alone, so a miss on the first state is recorded here.
        prevSuccess = 0;
        for (unsigned i = c->numStats; i != 0; i--) {
            s++;
            uint32_t lo = hi;
            hi += s->freq;
            if (hi > count) {
                rangeDecode(lo, hi);
                update1(c, s);
                goto found;
            }
        }
        // What summFreq holds beyond the states' frequencies is the escape's interval.
        rangeDecode(hi, c->summFreq);
        maskAll(c);
    } else {
        State* s = c->oneState();
        uint16_t& entry = binSummFor(c);
        const uint32_t b = entry;
        lastBinProb = static_cast<uint16_t>(b);
        range >>= 14;
        const uint32_t bound = b * range;
        // With b = 8192 the estimate drops by 64 to 8128; a hit then adds 128, giving 8256.
        entry = static_cast<uint16_t>(b - ((b + 16) >> 7));
        if (code - low < bound) {
            entry = static_cast<uint16_t>(entry + 128);
            range = bound;
            binFound(s);
            goto found;
        }
        low += bound;
        range = (kBinScale - b) * range;
        binEscaped(s);
    }
    // A suffix with as many symbols as are already masked offers nothing new and is skipped,
    // though orderFall still counts it.
    do {
        normalise();
        do {
            if (!c->suffix) {
                endMark = 1;
                return -1;
            }
            orderFall++;
            c = suffix(c);
        } while (c->numStats == numMasked);
    } while (!decodeSymbol2(c));

found:
    const uint8_t symbol = foundState->symbol;
    nextContext(c);
    normalise();
    return symbol;
}

bool vxPPMdJDecompressor::decodeSymbol2(Context* c) {
    uint32_t escFreq;
    See2* see = makeEscFreq(c, escFreq);
    State* ps[256];
    // Both counts are symbols minus one, so the ones cancel: 5 symbols with 2 masked give 4 - 1 =
    // 3.
    const unsigned unmasked = static_cast<unsigned>(c->numStats - numMasked);
    State* s = stats(c);
    State* const end = s + c->numStats + 1;
    unsigned n = 0;
    uint32_t h = 0;
    for (; n < unmasked && s != end; s++) {
        if (charMask[s->symbol] != escCount) {
            h += s->freq;
            ps[n++] = s;
        }
    }
    const uint32_t total = h + escFreq;
    const uint32_t count = threshold(total);
    if (count < h) {
        uint32_t lo = 0;
        State** pp = ps;
        while (lo + (*pp)->freq <= count) lo += (*pp++)->freq;
        rangeDecode(lo, lo + (*pp)->freq);
        update2(c, *pp, see);
        return true;
    }
    rangeDecode(h, total);
    see2Escaped(see, total);
    // The other symbols of this context already carry escCount.
    for (unsigned i = 0; i < n; i++) charMask[ps[i]->symbol] = escCount;
    numMasked = c->numStats;
    foundState = nullptr;
    return false;
}
