/*
 * Keeps the adaptive context tree of a PPM coder: it builds the root, updates counts after each
 * symbol, and starts again when memory runs out. A context links to the next shorter one through
 * suffix, and each state's successor is 0 for none, a reference below unitsStart into the raw
 * text, or a reference to a context. updateModel drives the growth: it turns text references into
 * contexts through createSuccessors and fills empty successors through reduceOrder. The methods
 * share foundState, maxContext, orderFall and textPtr, so foundState must be set before an update
 * or a rescale.
 */
#include "compression/ppmd/PPMdJModel.h"

#include <cstring>

#include "foundation/Exceptions.h"

using namespace ppmdj;

namespace {

// Initial binary escape estimates: six coefficient pairs, one chosen by each bit of the
// column index.
constexpr int kEscCoef[12] = {16, -10, 1, 51, 14, 89, 23, 35, 64, 26, -42, 43};

}  // namespace

vxPPMdJCodecBase::vxPPMdJCodecBase() = default;

void vxPPMdJCodecBase::startModel(int order, uint32_t memoryBytes) {
    maxOrder = order < 1 ? 1 : (order > kMaxOrder ? kMaxOrder : order);
    allocateArea(memoryBytes);
    // The start always builds the root, also for order 1 (whose later restarts keep the model).
    int keptOrder = maxOrder;
    maxOrder = kMaxOrder;
    restartModel();
    maxOrder = keptOrder;
    // restartModel has just derived these from kMaxOrder, so they are set again from the order in
    // use: the run length starts at -6 for order 5 and at -14 from order 13 up.
    orderFall = maxOrder;
    initRL = runLength = -1 - (maxOrder < 13 ? maxOrder : 13);
}

void vxPPMdJCodecBase::clearCharMask() { std::memset(charMask, 0, sizeof(charMask)); }

void vxPPMdJCodecBase::modelBroken() { throwDataError("compression/vxPPMdJDecompressor", 84); }

void vxPPMdJCodecBase::restartModel() {
    orderFall = maxOrder;
    clearCharMask();
    escCount = 1;
    if (maxOrder < 2) {
        // Order 1 keeps its tree, so orderFall is only recounted, one less for each suffix link
        // between maxContext and the root.
        for (Context* c = maxContext; c->suffix; c = suffix(c)) orderFall--;
        return;
    }
    initialise();
    initRL = runLength = -1 - (maxOrder < 13 ? maxOrder : 13);

    // The root: always the top unit, keeping the flags the previous root left there.
    Context* root = reinterpret_cast<Context*>(allocContext());
    root->suffix = 0;
    // numStats is the number of symbols less one, and 0 marks a context with a single state held
    // in the context itself. The sum 257 is 256 counts of 1 plus 1 for the escape.
    root->numStats = 255;
    root->summFreq = 257;
    State* s = reinterpret_cast<State*>(allocUnits(128));
    root->stats = toRef(s);
    for (unsigned i = 0; i < 256; i++) {
        s[i].symbol = static_cast<uint8_t>(i);
        s[i].freq = 1;
        s[i].setSuccessor(0);
    }
    maxContext = root;
    prevSuccess = 0;

    for (unsigned k = 0; k < 25; k++) {
        unsigned d = 0;
        while (kNS2Indx[d] <= k) d++;
        d += 1;
        for (unsigned m = 0; m < 64; m++) {
            int sum = 0;
            // Bit i of m picks one value of pair i: m = 0 adds up to 76, while m = 63 adds up to
            // 234 and is cut to 224.
            for (unsigned i = 0; i < 6; i++) sum += kEscCoef[2 * i + ((m >> i) & 1)];
            sum = sum < 32 ? 32 : (sum > 224 ? 224 : sum);
            binSumm[k][m] = static_cast<uint16_t>(kBinScale - static_cast<unsigned>(sum * 128) / d);
        }
    }
    for (unsigned i = 0; i < 23; i++)
        for (unsigned k = 0; k < 32; k++) see2[i][k] = See2{static_cast<uint16_t>(64 * i + 40), 3, 7};
}

// Callers must return at once, since a rebuilt model leaves their context and state pointers
// stale. escCount is cleared last because restartModel sets it to 1.
void vxPPMdJCodecBase::memoryExhausted() {
    textPtr = area;
    restartCount++;
    restartModel();
    escCount = 0;
}

// The symbol has to be present. Passing the last state means the data has broken the model, and
// the search relies on modelBroken not returning, as nothing else stops it.
vxPPMdJCodecBase::State* vxPPMdJCodecBase::findState(Context* c, uint8_t symbol) {
    State* s = stats(c);
    State* last = s + c->numStats;
    while (s->symbol != symbol) {
        if (s == last) modelBroken();
        s++;
    }
    return s;
}

// Halves the counts of a context after moving foundState to the front, keeps the states in falling
// order, and drops those that reach 0. Counts round up unless orderFall is 0, so only then can a
// count of 1 vanish.
void vxPPMdJCodecBase::rescaleContext(Context* c) {
    State* st = stats(c);
    State* s = foundState;
    for (; s != st; s--) {
        State t = s[0];
        s[0] = s[-1];
        s[-1] = t;
    }
    const uint32_t a = orderFall != 0 ? 1 : 0;
    c->flags &= 0x14;
    const uint32_t e = st[0].freq;
    const uint32_t oldSumm = c->summFreq;
    // Once the loop has taken off every old count, esc is the escape share: a sum of 130 with
    // counts 100, 20 and 6 leaves 4.
    uint32_t esc = oldSumm - e;
    st[0].freq = static_cast<uint8_t>((e + a) >> 1);
    uint32_t summ = st[0].freq;
    const unsigned oldNumStats = c->numStats;
    for (unsigned i = 1; i <= oldNumStats; i++) {
        s = st + i;
        esc -= s->freq;
        uint32_t freq = (s->freq + a) >> 1;
        s->freq = static_cast<uint8_t>(freq);
        summ += freq;
        if (freq != 0 && s->symbol >= 0x40) c->flags |= kFlagHighSymbol;
        if (freq > s[-1].freq) {
            State t = *s;
            State* s1 = s;
            do s1[0] = s1[-1];
            while (--s1 != st && freq > s1[-1].freq);
            *s1 = t;
        }
    }
    c->summFreq = static_cast<uint16_t>(summ);

    // Sorting has gathered the zero counts at the end, so checking the last state is enough. Each
    // dropped symbol adds 1 to the escape share.
    if (st[oldNumStats].freq == 0) {
        unsigned z = 0;
        unsigned i = oldNumStats;
        do {
            z++;
            i--;
        } while (st[i].freq == 0);
        esc += z;
        c->numStats = static_cast<uint8_t>(oldNumStats - z);
        if (c->numStats == 0) {
            c->flags &= 0x18;
            // The survivor is copied out before its block is freed. Its new count is twice the old
            // one over esc, rounded up and capped at 41: 60 with esc = 4 gives 30.
            State t = st[0];
            uint32_t f = (esc + 2u * t.freq - 1) / esc;
            t.freq = static_cast<uint8_t>(f > 41 ? 41 : f);
            freeUnits(reinterpret_cast<uint8_t*>(st), (oldNumStats + 2) >> 1);
            *c->oneState() = t;
            foundState = c->oneState();
            return;
        }
        st = reinterpret_cast<State*>(
            shrinkUnits(reinterpret_cast<uint8_t*>(st), (oldNumStats + 2) >> 1, (c->numStats + 2u) >> 1));
        c->stats = toRef(st);
    }
    c->summFreq = static_cast<uint16_t>(c->summFreq + ((esc + 1) >> 1));

    uint32_t d;
    if (orderFall == 0 && (c->flags & kFlagRescaled)) {
        d = 2;
    } else {
        uint32_t s1 = oldSumm - esc;
        uint32_t den = s1 - e;
        if (den == 0) modelBroken();
        // Picks d so that the first state regains its old share of the non-escape total. Counts
        // 100, 20 and 6 with sum 130 halve to 50, 10 and 3 with sum 65; d = 225 / 26 = 8 gives 58
        // of 73, close to 100 of 126.
        d = (static_cast<uint32_t>(c->summFreq) * e - static_cast<uint32_t>(st[0].freq) * s1 + (s1 - e) - 1) / den;
        d = d < 2 ? 2 : (d > 44 ? 44 : d);
    }
    st[0].freq = static_cast<uint8_t>(st[0].freq + d);
    c->summFreq = static_cast<uint16_t>(c->summFreq + d);
    c->flags |= kFlagRescaled;
    // The array may have moved while shrinking, so foundState is pointed at its new front.
    foundState = st;
}

// Climbs the suffix links collecting states that still share foundState's text reference, up to
// the first one that leads to a real context or to the root. It then builds one single-state
// context for each, shortest first, so that every new one has its suffix ready. A non-null p is
// the state already found and counted in the first suffix; skip leaves foundState itself out.
// Returns null when memory runs out.
vxPPMdJCodecBase::Context* vxPPMdJCodecBase::createSuccessors(Context* c, State* p, bool skip) {
    State* fs = foundState;
    const uint32_t u = fs->successor();
    const uint8_t y = fs->symbol;
    State* ps[kMaxOrder + 2];
    unsigned numPs = 0;
    if (!skip) ps[numPs++] = fs;
    while (c->suffix) {
        c = suffix(c);
        State* s;
        if (p) {
            s = p;
            p = nullptr;
        } else if (c->numStats != 0) {
            s = findState(c, y);
            if (s->freq < kMaxFreq) {
                s->freq++;
                c->summFreq++;
            }
        } else {
            s = c->oneState();
            if (s->freq < 11 && c->suffix && suffix(c)->numStats == 0) s->freq++;
        }
        uint32_t successor = s->successor();
        if (successor != u) {
            if (successor < toRef(unitsStart)) modelBroken();
            c = ctx(successor);
            break;
        }
        if (numPs >= kMaxOrder + 2) modelBroken();
        ps[numPs++] = s;
    }
    if (numPs == 0) return c;

    State up;
    up.symbol = *fromRef(u);
    up.setSuccessor(u + 1);
    const uint8_t flags = static_cast<uint8_t>((y >= 0x40 ? kFlagHighPrevious : 0) |
                                               (up.symbol >= 0x40 ? kFlagHighSymbol : 0));
    if (c->numStats != 0) {
        State* s = findState(c, up.symbol);
        // The new count follows how common the symbol is in the shorter context: freq 9, summFreq
        // 20 and numStats 3 give k = 8, s0 = 9 and a count of 1 + 26 / 9 = 3.
        uint32_t k = s->freq - 1u;
        uint32_t s0 = c->summFreq - c->numStats - k;
        if (s0 == 0) modelBroken();
        uint32_t f = 1 + (2 * k > s0 ? (k + 2 * s0) / s0 : (12 * k > s0 ? 1 : 0));
        up.freq = static_cast<uint8_t>(f > 7 ? 7 : f);
    } else {
        up.freq = c->oneState()->freq;
    }
    do {
        Context* c1 = reinterpret_cast<Context*>(allocContext());
        if (!c1) return nullptr;
        c1->numStats = 0;
        c1->flags = flags;
        *c1->oneState() = up;
        c1->suffix = toRef(c);
        ps[--numPs]->setSuccessor(toRef(c1));
        c = c1;
    } while (numPs != 0);
    return c;
}

// Used when foundState has no successor: it and each shorter state without one get the current
// text position, and orderFall grows by one each time. The climb ends at the root or at a state
// with a successor, which is made into a real context if it is still a text reference.
vxPPMdJCodecBase::Context* vxPPMdJCodecBase::reduceOrder(Context* c, State* p) {
    State* fs = foundState;
    const uint8_t y = fs->symbol;
    const uint32_t u = toRef(textPtr);
    Context* c0 = c;
    fs->setSuccessor(u);
    orderFall++;
    State* s;
    for (;;) {
        if (p) {
            c = suffix(c);
            s = p;
            p = nullptr;
        } else {
            if (!c->suffix) return c;
            c = suffix(c);
            if (c->numStats != 0) {
                s = findState(c, y);
                if (s->freq < 121) {
                    s->freq = static_cast<uint8_t>(s->freq + 2);
                    c->summFreq = static_cast<uint16_t>(c->summFreq + 2);
                }
            } else {
                s = c->oneState();
                if (s->freq < 11) s->freq++;
            }
        }
        if (s->successor() != 0) break;
        s->setSuccessor(u);
        orderFall++;
    }
    uint32_t successor = s->successor();
    if (successor <= u) {
        State* saved = foundState;
        foundState = s;
        Context* cs = createSuccessors(c, nullptr, false);
        foundState = saved;
        successor = cs ? toRef(cs) : 0;
        s->setSuccessor(successor);
    }
    // Here the text byte is given back. updateModel skips its own step back when maxContext equals
    // c, so the byte is not removed twice.
    if (orderFall == 1 && c0 == maxContext) {
        fs->setSuccessor(successor);
        textPtr--;
    }
    return successor ? ctx(successor) : nullptr;
}

void vxPPMdJCodecBase::updateModel(Context* c) {
    State* fs = foundState;
    const uint8_t y = fs->symbol;
    const uint32_t F = fs->freq;
    uint32_t r = fs->successor();
    State* p = nullptr;

    if (c->suffix) {
        Context* x = suffix(c);
        if (x->numStats != 0) {
            State* s = stats(x);
            if (s->symbol != y) {
                s = findState(x, y);
                // One swap keeps the array roughly sorted; s[-1] exists because the first state
                // has already been ruled out.
                if (s[0].freq >= s[-1].freq) {
                    State t = s[0];
                    s[0] = s[-1];
                    s[-1] = t;
                    s--;
                }
            }
            if (s->freq < kMaxFreq) {
                uint32_t add = F < 32 ? 2 : 1;
                s->freq = static_cast<uint8_t>(s->freq + add);
                x->summFreq = static_cast<uint16_t>(x->summFreq + add);
            }
            p = s;
        } else {
            p = x->oneState();
            if (p->freq < 11) p->freq++;
        }
    }

    if (orderFall == 0 && r != 0) {
        Context* cs = createSuccessors(c, p, true);
        if (!cs) {
            memoryExhausted();
            return;
        }
        fs->setSuccessor(toRef(cs));
        maxContext = cs;
        return;
    }

    *textPtr++ = y;
    uint32_t t = toRef(textPtr);
    if (textPtr >= unitsStart) {
        memoryExhausted();
        return;
    }
    Context* cs;
    if (r == 0) {
        cs = reduceOrder(c, p);
    } else if (r < toRef(unitsStart)) {
        cs = createSuccessors(c, p, false);
    } else {
        cs = ctx(r);
    }
    if (!cs) {
        memoryExhausted();
        return;
    }
    r = toRef(cs);
    // At full order the new states can point straight at the context, so the text byte is no
    // longer needed.
    if (--orderFall == 0) {
        t = r;
        if (maxContext != c) textPtr--;
    }

    const unsigned ns = c->numStats;
    const uint32_t sf0 = static_cast<uint32_t>(c->summFreq) - F;
    const uint8_t g = y >= 0x40 ? kFlagHighSymbol : 0;
    // Adds the symbol to each context longer than c, none of which held it.
    for (Context* m = maxContext; m != c; m = suffix(m)) {
        const unsigned q = m->numStats;
        State* st;
        if (q != 0) {
            st = stats(m);
            // Two states share a unit, so an odd q means q + 1 states fill the block and it must
            // grow: q = 3 is four states in two units.
            if (q & 1) {
                st = reinterpret_cast<State*>(expandUnits(reinterpret_cast<uint8_t*>(st), (q + 1) >> 1));
                if (!st) {
                    memoryExhausted();
                    return;
                }
                m->stats = toRef(st);
            }
            m->summFreq = static_cast<uint16_t>(m->summFreq + (kNS2Indx[ns + 4] >> 3));
        } else {
            st = reinterpret_cast<State*>(allocUnits(1));
            if (!st) {
                memoryExhausted();
                return;
            }
            State one = *m->oneState();
            one.freq = static_cast<uint8_t>(one.freq <= 41 ? 2 * one.freq - 1 : 109);
            *st = one;
            m->stats = toRef(st);
            m->summFreq = static_cast<uint16_t>(kExpEscape[kNS2Indx[lastBinProb >> 8]] + (ns > 1 ? 1 : 0) + one.freq);
        }
        const uint32_t sf = m->summFreq + sf0;
        const uint32_t cf = 2 * F * (m->summFreq + 4u);
        uint32_t freq;
        // The starting count grows with the ratio of cf to sf. F = 10, sf0 = 20 and m->summFreq =
        // 20 give cf = 480 and sf = 40, a ratio of 12, so the count is 6 and the sum becomes 26.
        if (cf > 6 * sf) {
            freq = 4 + (cf > 8 * sf) + (cf > 10 * sf) + (cf > 13 * sf);
            m->summFreq = static_cast<uint16_t>(m->summFreq + freq);
        } else {
            freq = 1 + (cf > sf) + (cf > 3 * sf);
            m->summFreq = static_cast<uint16_t>(m->summFreq + 4);
        }
        State* ns1 = st + q + 1;
        ns1->symbol = y;
        ns1->freq = static_cast<uint8_t>(freq);
        ns1->setSuccessor(t);
        m->numStats = static_cast<uint8_t>(q + 1);
        m->flags |= g;
    }
    maxContext = cs;
}
