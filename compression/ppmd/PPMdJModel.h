// vxPPMdJCodecBase: the PPMd variant J model shared by the decoder (codec id 14) and its
// encoder twin. The coder side only chooses among the states of a context (or escapes) and
// drives the range coder; every change to the model happens here, in the same order on both
// sides.
//
// Scales: binary estimates `binSumm` are probabilities of the context's symbol in 1/16384;
// frequencies are 8-bit counts, `summFreq` their 16-bit total plus an escape share; the
// secondary escape estimates `see2` hold a 16-bit sum scaled by 2^shift.
#pragma once

#include <cstdint>

#include "compression/ppmd/PPMdJSubAllocator.h"

namespace ppmdj {

constexpr int kMaxOrder = 16;
constexpr int kBinScale = 16384;   // binary estimates are in 1/16384
constexpr int kMaxFreq = 124;      // a multi-symbol state above this triggers rescaling
constexpr int kBinMaxFreq = 196;   // a binary context's frequency stops growing here

// A state: 6 bytes, 16-bit aligned.
struct VX_PPMD_ALIAS State {
    uint8_t symbol;
    uint8_t freq;
    uint16_t successorLow;
    uint16_t successorHigh;

    uint32_t successor() const { return successorLow | (static_cast<uint32_t>(successorHigh) << 16); }
    void setSuccessor(uint32_t r) {
        successorLow = static_cast<uint16_t>(r);
        successorHigh = static_cast<uint16_t>(r >> 16);
    }
};

// A context: one unit. With one symbol its state sits in place of summFreq and stats.
struct VX_PPMD_ALIAS Context {
    uint8_t numStats;  // symbols - 1
    uint8_t flags;
    uint16_t summFreq;
    uint32_t stats;
    uint32_t suffix;

    State* oneState() { return reinterpret_cast<State*>(&summFreq); }
};

// ctxFlags bits.
constexpr uint8_t kFlagRescaled = 0x04;
constexpr uint8_t kFlagHighSymbol = 0x08;   // a symbol >= 0x40 was added or survived
constexpr uint8_t kFlagHighPrevious = 0x10; // the symbol leading here was >= 0x40

// A secondary escape estimate.
struct See2 {
    uint16_t sum;
    uint8_t shift;
    uint8_t count;
};

struct NS2IndxTable {
    uint8_t v[260];
    constexpr NS2IndxTable() : v() {
        unsigned i = 0;
        for (; i < 5; i++) v[i] = static_cast<uint8_t>(i);
        // From entry 5 on: 5 once, 6 twice, 7 three times, ...
        for (unsigned value = 5, step = 1; i < 260; value++, step++)
            for (unsigned k = 0; k < step && i < 260; k++) v[i++] = static_cast<uint8_t>(value);
    }
    constexpr uint8_t operator[](unsigned i) const { return v[i]; }
};
struct NS2BSIndxTable {
    uint8_t v[256];
    constexpr NS2BSIndxTable() : v() {
        v[0] = 0;
        v[1] = v[2] = 2;
        for (unsigned i = 3; i < 256; i++) v[i] = i <= 28 ? 4 : 6;
    }
    constexpr uint8_t operator[](unsigned i) const { return v[i]; }
};
constexpr NS2IndxTable kNS2Indx{};
constexpr NS2BSIndxTable kNS2BSIndx{};
constexpr uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

}  // namespace ppmdj

class vxPPMdJCodecBase : public ppmdj::PPMdJSubAllocator {
public:
    using Context = ppmdj::Context;
    using State = ppmdj::State;
    using See2 = ppmdj::See2;

    vxPPMdJCodecBase();

    // Gets the area and builds the first model, with maxOrder = min(order, 16); an order
    // below 1 is taken as 1. Throws vxMemoryAllocException (also for a size outside
    // 1 MiB..1 GiB, checked before anything is allocated).
    void startModel(int order, uint32_t memoryBytes);

    Context* ctx(uint32_t ref) const { return reinterpret_cast<Context*>(fromRef(ref)); }
    State* stats(const Context* c) const { return reinterpret_cast<State*>(fromRef(c->stats)); }
    Context* suffix(const Context* c) const { return ctx(c->suffix); }
    uint32_t suffixNumStats(const Context* c) const { return c->suffix ? ctx(c->suffix)->numStats : 0; }

    // ---- the estimates the coder reads ------------------------------------------------
    uint16_t& binSummFor(Context* c) {
        State* s = c->oneState();
        unsigned col = ppmdj::kNS2BSIndx[suffixNumStats(c)] + prevSuccess + c->flags +
                       ((static_cast<uint32_t>(runLength >> 26)) & 0x20);
        return binSumm[ppmdj::kNS2Indx[s->freq - 1]][col];
    }
    // The escape estimate of a multi-symbol context after an escape from a longer one;
    // `escFreq` receives the escape frequency.
    See2* makeEscFreq(Context* c, uint32_t& escFreq) {
        unsigned ns = c->numStats;
        if (ns == 255) {
            escFreq = 1;
            return &dummySee2;
        }
        int sufNs = static_cast<int>(suffixNumStats(c));
        See2* see = &see2[ppmdj::kNS2Indx[ns + 3] - 4]
                         [(c->summFreq > 10 * (ns + 1)) +
                          2 * (2 * static_cast<int>(ns) < sufNs + static_cast<int>(numMasked)) + c->flags];
        uint32_t r = see->sum >> see->shift;
        see->sum = static_cast<uint16_t>(see->sum - r);
        escFreq = r ? r : 1;
        return see;
    }
    // After a symbol was found with the estimate `see`.
    void see2Found(See2* see) {
        if (see == &dummySee2) return;
        if (see->count-- == 1) {
            uint32_t v = see->sum >> see->shift;
            int target = 7 - (v > 40) - (v > 280) - (v > 1020);
            if (see->shift > target) {
                see->shift--;
                see->sum = static_cast<uint16_t>(see->sum >> 1);
            } else if (see->shift < target) {
                see->shift++;
                see->sum = static_cast<uint16_t>(see->sum << 1);
            }
            see->count = static_cast<uint8_t>(6 << see->shift);
        }
    }
    void see2Escaped(See2* see, uint32_t total) {
        if (see != &dummySee2) see->sum = static_cast<uint16_t>(see->sum + total);
    }

    // ---- the updates after a coding decision ------------------------------------------
    // The first state of a multi-symbol context was coded.
    void update1_0(Context* c, State* s) {
        prevSuccess = (2u * s->freq >= c->summFreq);
        foundState = s;
        s->freq = static_cast<uint8_t>(s->freq + 4);
        c->summFreq = static_cast<uint16_t>(c->summFreq + 4);
        runLength = static_cast<int32_t>(static_cast<uint32_t>(runLength) + prevSuccess);
        if (s->freq > ppmdj::kMaxFreq) rescaleContext(c);
    }
    // A later state of a multi-symbol context was coded.
    void update1(Context* c, State* s) {
        foundState = s;
        s->freq = static_cast<uint8_t>(s->freq + 4);
        c->summFreq = static_cast<uint16_t>(c->summFreq + 4);
        if (s[0].freq > s[-1].freq) {
            State t = s[0];
            s[0] = s[-1];
            s[-1] = t;
            foundState = --s;
            if (s->freq > ppmdj::kMaxFreq) rescaleContext(c);
        }
    }
    // A state was coded after an escape.
    void update2(Context* c, State* s, See2* see) {
        see2Found(see);
        foundState = s;
        s->freq = static_cast<uint8_t>(s->freq + 4);
        c->summFreq = static_cast<uint16_t>(c->summFreq + 4);
        if (s->freq > ppmdj::kMaxFreq) rescaleContext(c);
        escCount++;
        runLength = initRL;
    }
    void binFound(State* s) {
        foundState = s;
        if (s->freq < ppmdj::kBinMaxFreq) s->freq++;
        runLength = static_cast<int32_t>(static_cast<uint32_t>(runLength) + 1);
        prevSuccess = 1;
    }
    void binEscaped(State* s) {
        charMask[s->symbol] = escCount;
        prevSuccess = 0;
        numMasked = 0;
        foundState = nullptr;
    }
    void maskAll(Context* c) {
        State* s = stats(c);
        for (unsigned i = 0; i <= c->numStats; i++) charMask[s[i].symbol] = escCount;
        numMasked = c->numStats;
        foundState = nullptr;
    }
    // The symbol of foundState was coded in c: move on to the next context.
    void nextContext(Context* c) {
        uint32_t r = foundState->successor();
        if (orderFall == 0 && r >= toRef(unitsStart)) {
            maxContext = ctx(r);
        } else {
            updateModel(c);
            if (escCount == 0) {
                escCount = 1;
                clearCharMask();
            }
        }
    }
    void clearCharMask();

    void restartModel();
    void rescaleContext(Context* c);
    void updateModel(Context* c);

    int maxOrder = 0;
    Context* maxContext = nullptr;
    State* foundState = nullptr;
    int32_t orderFall = 0;
    int32_t runLength = 0;
    int32_t initRL = 0;
    uint8_t escCount = 0;
    uint8_t prevSuccess = 0;
    uint8_t numMasked = 0;
    uint8_t charMask[256] = {};
    uint16_t lastBinProb = 0;
    uint16_t binSumm[25][64] = {};
    See2 see2[23][32] = {};
    See2 dummySee2 = {};
    // Restarts on memory exhaustion since construction (not part of the model's arithmetic).
    uint32_t restartCount = 0;

    // Raised when a search runs past the states of a context. The model keeps every symbol of
    // a context in its suffix, so this cannot happen; it guards the area all the same.
    [[noreturn]] virtual void modelBroken();

private:
    State* findState(Context* c, uint8_t symbol);
    Context* createSuccessors(Context* c, State* p, bool skip);
    Context* reduceOrder(Context* c, State* p);
    void memoryExhausted();
};
