// The fast codec's model (codec ids 11, 12 and 15), shared by the decoder and its encoder twin.
//
// An LZ77 token stream coded with adaptive binary decisions: literals (plain, or "matched"
// against the byte at the last distance), short repeats (one byte at the last distance),
// repeat matches over eight recent distances, matches, image tokens (a predicted pixel byte
// plus a coded residual) and escapes that switch the image width on and off. With `lists`
// (ids 11, 15) a match distance is an index into the position list of the current context;
// with `external` (id 15) literals go through a small context-mixing model.
//
// Probabilities are 11-bit (the chance of the low side, times 2048; start 1024). A decision
// against cell p splits at bound = x1 + ((x2 - x1) >> 11) * p: above is a 1 (p -= p >> rate),
// below is a 0 (p += (2048 - p) >> rate).
//
// The model is written once against a Coder: `int bit(uint16_t& p, int rate, int b)`,
// `int fixed(int b)` (p = 1), `int half(int b)` and `int prob12(uint32_t q, int b)` (12-bit
// chance of a zero). The decoder's coder ignores b and returns what it decodes; the encoder's
// codes b and returns it. So every token runs through one function on both sides.
#pragma once

#include <cstdint>
#include <cstring>

#include "compression/Allocator.h"
#include "compression/cm/Logistic.h"
#include "compression/lz/DistanceSlots.h"
#include "compression/lz/ImagePredictor.h"
#include "compression/lz/PositionLists.h"
#include "foundation/Exceptions.h"

// The coder's state stays in registers only when every function that takes it is expanded
// into the token loop.
#if defined(__GNUC__)
#define VX_FAST_INLINE inline __attribute__((always_inline))
#else
#define VX_FAST_INLINE inline
#endif

// A token as the encoder chooses it (the decoder passes an empty one).
struct FastToken {
    enum Type { Literal = 0, ShortRepeat = 1, RepeatMatch = 2, Match = 3, Image = 4, Escape = 5 };
    int type = 0;
    int byte = 0;           // Literal, Image: the byte
    uint32_t length = 0;    // RepeatMatch, Match: 2..4117
    int repIndex = 0;       // RepeatMatch: 0..7
    uint32_t distance = 0;  // Match: distance, or list index (1 = newest) with lists
    int width = 0;          // Escape: image width 0..32767
    int mode = 0;           // Escape: two bits, 0 meaning 4 bytes per pixel
};

// The context-mixing literal model of id 15.
struct FastLiteralMixer {
    uint8_t* order0 = nullptr;  // 768 states
    uint8_t* order1 = nullptr;  // 196608 states
    uint8_t* order2 = nullptr;  // 524288 states
    uint16_t map[256] = {};
    int32_t weight[4] = {};
    uint16_t cell[33][1024] = {};

    FastLiteralMixer() = default;
    FastLiteralMixer(const FastLiteralMixer&) = delete;
    FastLiteralMixer& operator=(const FastLiteralMixer&) = delete;
    ~FastLiteralMixer() { codecFree(order0); }

    void create(const CmTables& t) {
        order0 = static_cast<uint8_t*>(codecAllocate(768 + 196608 + 524288));
        order1 = order0 + 768;
        order2 = order1 + 196608;
        for (int s = 0; s < 256; s++) map[s] = static_cast<uint16_t>(t.stateP[s] * 8);
        for (int j = 0; j < 33; j++)
            for (int k = 0; k < 1024; k++) cell[j][k] = kRefinementCurve[j];
    }
};

// Asks for the cache line of a list entry a line ahead of the one being written: each
// context's list is written in order, and lines that come in late hold up the stores.
VX_FAST_INLINE void prefetchForWrite(const void* p) {
#if defined(__GNUC__)
    __builtin_prefetch(p, 1);
#else
    (void)p;
#endif
}

// The fast codec's per-context position lists: for each of 256 contexts a ring of L absolute
// positions, newest last, kept as a pointer to the entry the next position goes to and
// whether the ring has filled once. A match distance d is the d-th newest entry of the
// current context's list. Memory comes from the codec allocator.
struct FastPositionLists {
    uint32_t* positions = nullptr;  // 256 rings of L entries
    uint32_t* cursor[256] = {};     // each ring's next entry
    uint32_t* end[256] = {};        // the end of each ring
    uint8_t full[256] = {};
    uint32_t L = 0;

    FastPositionLists() = default;
    FastPositionLists(const FastPositionLists&) = delete;
    FastPositionLists& operator=(const FastPositionLists&) = delete;
    ~FastPositionLists() { codecFree(positions); }

    void create(uint32_t entries) {
        L = entries;
        positions = static_cast<uint32_t*>(codecAllocate(size_t(256) * L * 4));
        for (int c = 0; c < 256; c++) {
            cursor[c] = positions + size_t(c) * L;
            end[c] = cursor[c] + L;
        }
    }

    void insert(int ctx, uint32_t position) {
        uint32_t* entry = cursor[ctx];
        *entry = position;
        prefetchForWrite(entry + 16);
        if (++entry == end[ctx]) {
            entry -= L;
            full[ctx] = 1;
        }
        cursor[ctx] = entry;
    }

    // The entries the context's list holds (at most L).
    uint32_t filled(int ctx) const { return full[ctx] ? L : next(ctx); }

    // Index of the d-th newest entry (d >= 1), or negative when d reaches past the ring.
    int64_t indexOf(int ctx, uint32_t d) const {
        int64_t i = int64_t(next(ctx)) - int64_t(d);
        if (i < 0) i += L;
        return i;
    }
    uint32_t at(int ctx, int64_t i) const { return positions[size_t(ctx) * L + size_t(i)]; }

    // Position renormalisation: positions move down by u (those below u become 0).
    void rebase(uint32_t u) {
        const size_t n = size_t(256) * L;
        for (size_t k = 0; k < n; k++) positions[k] = positions[k] < u ? 0 : positions[k] - u;
    }

private:
    // The slot the context's next entry goes to (the entries so far modulo L).
    uint32_t next(int ctx) const { return static_cast<uint32_t>(cursor[ctx] - (end[ctx] - L)); }
};

class FastModel {
public:
    static constexpr uint32_t kMaxWindow = 0x38400000;
    static constexpr uint32_t kMaxListEntries = 0x40000;
    static constexpr uint32_t kFillStep = 16384;
    static constexpr int32_t kBiasLimit = 32768;
    static constexpr int kMaxLength = 2 + 20 + 4095;

    FastModel(uint32_t param, int fastParam, bool lists, bool external);
    FastModel(const FastModel&) = delete;
    FastModel& operator=(const FastModel&) = delete;

    // Which of the model's flags a token loop is built for: the codecs without external
    // literals have their own loops, with `lists` fixed, so that neither carries the other's
    // code; any other combination takes the loop that reads both flags.
    enum Build { Plain, Listed, AnyFlags };

    // Codes one token (or one escape). Returns the token's type.
    template <class C>
    int codeToken(C& c, const FastToken& t) {
        if (!external) return lists ? codeToken<Listed>(c, t) : codeToken<Plain>(c, t);
        return codeToken<AnyFlags>(c, t);
    }
    // The same, in the loop built for b (which must fit the flags).
    template <Build b, class C>
    int codeToken(C& c, const FastToken& t);
    template <Build b>
    bool withLists() const { return b == Listed || (b == AnyFlags && lists); }

    // The bytes decoded so far and not yet handed out, copied from the ring.
    void take(uint8_t* out, uint32_t count);

    uint8_t byteBack(uint32_t k) const {
        int64_t i = int64_t(position - lapBase) - int64_t(k);
        if (i < 0) {
            i %= int64_t(W);
            if (i < 0) i += W;
        }
        return ring[i];
    }
    uint32_t ringIndex(uint32_t absolute) const {
        int64_t i = int64_t(absolute) - int64_t(lapBase);
        if (i < 0 || i >= int64_t(W)) {
            i %= int64_t(W);
            if (i < 0) i += W;
        }
        return static_cast<uint32_t>(i);
    }

    // ---- configuration
    uint8_t lists = 0;
    uint8_t external = 0;
    int contextBits = 0;
    int contextShift = 0;
    uint32_t L = 0;
    uint32_t W = 0;

    // ---- history
    struct RingMemory {
        uint8_t* bytes = nullptr;
        ~RingMemory() { codecFree(bytes); }
    } ringMemory;
    uint8_t* ring = nullptr;
    uint32_t position = 0;
    uint32_t readPos = 0;
    uint32_t lapBase = 0;
    uint32_t rep[8] = {};
    int last1 = 0;  // the byte before position
    int last2 = 0;  // and the one before it
    int typeHistory = 0;
    int imageWidth = 0;
    int pixelBytes = 0;
    DistanceSlots slots;
    FastPositionLists positions;
    ImagePredictor image;
    FastLiteralMixer mixer;
    const CmTables* tables = nullptr;

    // ---- 11-bit probabilities
    uint16_t typeProbs[256];
    struct LengthCoder {
        uint16_t choice, choice2;
        uint16_t low[2][4];
        uint16_t mid[2][16];
        uint16_t high[4096];
    };
    LengthCoder lengths, repLengths;
    uint16_t shortDist[16];
    uint16_t repIndex[4][8];
    uint16_t slotProbs[4][256];
    uint16_t slotExtra[6][8];
    uint16_t literal1[256][256] = {};
    uint16_t matched1[256][512] = {};
    uint16_t literal0[256];
    uint16_t matched0[512];
    uint16_t residualProbs[8][16];
    uint16_t residualSign;

private:
    // Two neighbouring cells as one word, the first in the low half.
    static uint32_t cellPair(const uint16_t* p) {
        return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 16;
    }

    // A bit tree of `bits` levels over cells p[1 ..]: the cells of both children are read while
    // a decision codes, so that the next cell is a choice between two values already at hand.
    template <class C>
    VX_FAST_INLINE static int tree(C& c, uint16_t* p, int bits, uint32_t value, int rate) {
        if (bits <= 0) return 0;
        size_t node = 1;  // as wide as an address, so that indexes need no widening
        uint16_t cell = p[1];
        for (int i = bits - 1; i > 0; i--) {
            const uint32_t pair = cellPair(p + 2 * node);
            const int b = c.bitFlat(cell, rate, (value >> i) & 1);
            p[node] = cell;
            node = 2 * node + static_cast<size_t>(b);
            cell = static_cast<uint16_t>(pair >> (b << 4));
        }
        const int b = c.bitFlat(cell, rate, value & 1);
        p[node] = cell;
        return static_cast<int>(2 * node) + b - (1 << bits);
    }
    // The level of a node of a byte's bit tree (0 for the root); the encoder's side.
    static int depthOf(int node) {
        int d = 0;
        while (node > 1) {
            node >>= 1;
            d++;
        }
        return d;
    }
    template <class C>
    VX_FAST_INLINE static uint32_t halfBits(C& c, int bits, uint32_t value) {
        uint32_t v = 0;
        for (int i = bits - 1; i >= 0; i--) v = (v << 1) | static_cast<uint32_t>(c.half((value >> i) & 1));
        return v;
    }

    template <class C>
    uint32_t codeLength(C& c, LengthCoder& lc, uint32_t value);
    template <class C>
    uint32_t codeSlot(C& c, int ctx, uint32_t d);
    template <class C>
    int codeLiteral(C& c, int byte);
    template <class C>
    int codeMatchedLiteral(C& c, int byte, int matchByte);
    template <class C>
    int codeMixedLiteral(C& c, int byte, int matchByte, bool matched);
    template <class C>
    int codeResidual(C& c, int residual);

    int listContextHere() const { return PositionLists::context(last1, last2); }
    // Copies length bytes from absolute position source, byte by byte (the source may
    // overlap the bytes being written).
    template <Build build>
    void copy(uint32_t source, uint32_t length, int ctx);
    // Copies run bytes from ring index from to ring index to (neither passing the ring's end)
    // and enters them in the lists; returns the list context after them.
    template <Build build>
    int copyRun(uint32_t to, uint32_t from, uint32_t run, int ctx);
    // Copies n bytes forward from src to dst within the ring, as a byte-by-byte copy would:
    // a source less than n bytes behind repeats its pattern.
    static void copyBytes(uint8_t* dst, const uint8_t* src, uint32_t n);
    // The image prediction for the byte at `position`. Out of line and with no arguments but
    // the model, so that the token loop passes nothing on the stack (which would cost it a
    // register for a frame pointer).
    int predictHere();
    // Writes one byte of a token at `position` and moves on; p is its image prediction.
    template <Build build>
    void put(int byte, int ctx, bool predicted, int p);
    void advance();
};

// ---------------------------------------------------------------------------------------------

template <class C>
VX_FAST_INLINE uint32_t FastModel::codeLength(C& c, LengthCoder& lc, uint32_t value) {
    const int k = position & 1;
    if (c.bit(lc.choice, 5, value < 4)) return static_cast<uint32_t>(tree(c, lc.low[k], 2, value, 5));
    if (c.bit(lc.choice2, 5, value < 20)) return 4 + static_cast<uint32_t>(tree(c, lc.mid[k], 4, value - 4, 5));
    return 20 + static_cast<uint32_t>(tree(c, lc.high, 12, value - 20, 5));
}

template <class C>
VX_FAST_INLINE uint32_t FastModel::codeSlot(C& c, int ctx, uint32_t d) {
    uint32_t extra = 0;
    int hint = slots.slotOf(d, extra);
    int s = tree(c, slotProbs[ctx], slots.treeBits, static_cast<uint32_t>(hint < 0 ? 0 : hint), 5);
    if (s == 0) return 1;
    const int bits = slots.bits[s - 1];
    uint32_t e;
    if (s <= 6) {
        e = static_cast<uint32_t>(tree(c, slotExtra[s - 1], bits, extra, 5));
    } else {
        e = 0;
        for (int i = 0; i < bits; i++) e |= static_cast<uint32_t>(c.half((extra >> i) & 1)) << i;
    }
    return slots.base[s - 1] + 1 + e;
}

// The cells of a context start at 0 (never used): from the first such cell on the path, the
// context-free cells decide and the context's cells take their values. Both children's cells
// are read while a decision codes (see tree).
template <class C>
VX_FAST_INLINE int FastModel::codeLiteral(C& c, int byte) {
    uint16_t* known = literal1[last1 >> contextShift];
    size_t node = 1;  // as wide as an address, so that indexes need no widening
    uint16_t cell = known[1];
    while (cell != 0) {
        const int i = 7 - depthOf(static_cast<int>(node));
        if (node >= 128) {
            const int b = c.bitFlat(cell, 4, byte & 1);
            known[node] = cell;
            return static_cast<int>(2 * node) + b - 256;
        }
        const uint32_t pair = cellPair(known + 2 * node);
        const int b = c.bitFlat(cell, 4, (byte >> i) & 1);
        known[node] = cell;
        node = 2 * node + static_cast<size_t>(b);
        cell = static_cast<uint16_t>(pair >> (b << 4));
    }
    for (; node < 256;) {
        const int b = c.bitFlat(literal0[node], 4, (byte >> (7 - depthOf(static_cast<int>(node)))) & 1);
        known[node] = literal0[node];
        node = 2 * node + static_cast<size_t>(b);
    }
    return static_cast<int>(node) - 256;
}

// As codeLiteral, with cells chosen by the node and the match byte's bit at the same level.
template <class C>
VX_FAST_INLINE int FastModel::codeMatchedLiteral(C& c, int byte, int matchByte) {
    uint16_t* known = matched1[last1 >> contextShift];
    size_t node = 1;  // as wide as an address, so that indexes need no widening
    // The match byte moves up one place per level; bit 8 is its bit at the current level,
    // which is also the offset of the cells it selects.
    size_t match = static_cast<size_t>(matchByte) << 1;
    size_t index = 1 + (match & 0x100);
    uint16_t cell = known[index];
    while (cell != 0) {
        if (node >= 128) {
            const int b = c.bitFlat(cell, 4, byte & 1);
            known[index] = cell;
            return static_cast<int>(2 * node) + b - 256;
        }
        match <<= 1;
        const size_t m = match & 0x100;
        const uint32_t pair = cellPair(known + 2 * node + m);
        const int b = c.bitFlat(cell, 4, (byte >> (7 - depthOf(static_cast<int>(node)))) & 1);
        known[index] = cell;
        node = 2 * node + static_cast<size_t>(b);
        index = node + m;
        cell = static_cast<uint16_t>(pair >> (b << 4));
    }
    for (; node < 256; match <<= 1) {
        const size_t cellIndex = node + (match & 0x100);
        const int b = c.bitFlat(matched0[cellIndex], 4, (byte >> (7 - depthOf(static_cast<int>(node)))) & 1);
        known[cellIndex] = matched0[cellIndex];
        node = 2 * node + static_cast<size_t>(b);
    }
    return static_cast<int>(node) - 256;
}

template <class C>
VX_FAST_INLINE int FastModel::codeMixedLiteral(C& c, int byte, int matchByte, bool matched) {
    const CmTables& t = *tables;
    FastLiteralMixer& x = mixer;
    const int c1 = last1, c2 = last2;
    const int base0 = matched ? 256 : 0;
    const int base1 = matched ? 512 * (c1 + 128) : 256 * c1;
    const int base2 = 256 * (8 * c2 + (c1 >> 5));
    const int ctxLow = (c1 >> 6) & 3;
    int node = 1;
    for (int i = 7; i >= 0; i--) {
        const int m8 = matched ? ((matchByte >> i) & 1) << 8 : 0;
        uint8_t& s0 = x.order0[base0 + node + m8];
        uint8_t& s1 = x.order1[base1 + node + m8];
        uint8_t& s2 = x.order2[base2 + node];
        const int in0 = t.stateSt[s2], in1 = t.stateSt[s0], in2 = t.stateSt[s1];
        const int in3 = t.stretch[x.map[s1] >> 3];
        const int m = squash((((x.weight[1] * in1 + x.weight[0] * in0) >> 8) + ((x.weight[2] * in2 + x.weight[3] * in3) >> 8)) >> 8);
        const int ctx = ctxLow | (node << 2);
        const int st = t.apmStretch[m];
        const int j = st >> 5, f = st & 31;
        int P = (20 * ((x.cell[j][ctx] >> 4) * (32 - f) + (x.cell[j + 1][ctx] >> 4) * f) + 384 * m + 512) >> 10;
        if (P == 0) P = 1;
        const uint32_t q = P == 4096 ? 1u : static_cast<uint32_t>(4096 - P);
        const int bit = c.prob12(q, (byte >> i) & 1);

        updateCell16(x.cell[j][ctx], bit);
        updateCell16(x.cell[j + 1][ctx], bit);
        const int err = (bit * 4096 - m) * 8;
        const int inputs[4] = {in0, in1, in2, in3};
        for (int k = 0; k < 4; k++) {
            int w = x.weight[k] + ((((inputs[k] * err * 2) >> 16) + 1) >> 1);
            x.weight[k] = w < -32768 ? -32768 : w > 32767 ? 32767 : w;
        }
        updateMap(x.map[s1], bit);
        s0 = t.next[s0][bit];
        s1 = t.next[s1][bit];
        s2 = t.next[s2][bit];
        node = 2 * node + bit;
    }
    return node - 256;
}

template <class C>
VX_FAST_INLINE int FastModel::codeResidual(C& c, int residual) {
    static constexpr int base[16] = {0, 1, 2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64, 96, 128, 192};
    static constexpr int extra[16] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6};
    const int magnitudeHint = residual < 0 ? -residual : residual;
    int iHint = 15;
    while (iHint > 0 && base[iHint] > magnitudeHint) iHint--;
    const int i = tree(c, residualProbs[image.energy], 4, static_cast<uint32_t>(iHint), 5);
    const int magnitude = base[i] + static_cast<int>(halfBits(c, extra[i], static_cast<uint32_t>(magnitudeHint - base[i])));
    if (magnitude != 0 && c.bit(residualSign, 5, residual < 0)) return -magnitude;
    return magnitude;
}

template <FastModel::Build build, class C>
VX_FAST_INLINE int FastModel::codeToken(C& c, const FastToken& t) {
    const bool withExternal = build == AnyFlags && external;
    const int ctx = withLists<build>() ? listContextHere() : 0;
    const int th = typeHistory;
    int type;
    if (c.bit(typeProbs[(position & 3) * 64 + 4 * th], 4, t.type == FastToken::Literal || t.type == FastToken::Image)) {
        type = FastToken::Literal;
        if (imageWidth > 0 && c.bit(typeProbs[3], 3, t.type == FastToken::Image)) type = FastToken::Image;
    } else if (c.bit(typeProbs[4 * th + 1], 5, t.type == FastToken::Match)) {
        type = FastToken::Match;
    } else if (c.bit(typeProbs[4 * th + 2], 5, t.type == FastToken::ShortRepeat)) {
        type = FastToken::ShortRepeat;
    } else {
        type = c.fixed(t.type == FastToken::RepeatMatch) ? FastToken::RepeatMatch : FastToken::Escape;
    }

    switch (type) {
        case FastToken::Escape: {
            int hintK = 0;
            while (hintK < 7 && (t.width >> (hintK + 8)) != 0) hintK++;
            const int k = static_cast<int>(halfBits(c, 3, static_cast<uint32_t>(hintK)));
            imageWidth = static_cast<int>(halfBits(c, k + 8, static_cast<uint32_t>(t.width)));
            const int mode = static_cast<int>(halfBits(c, 2, static_cast<uint32_t>(t.mode)));
            pixelBytes = mode == 0 ? 4 : mode;
            return type;  // not a token: the type history stays
        }
        case FastToken::Literal: {
            const bool matched = (th & 3) != 0 && rep[0] != 0;
            const int matchByte = matched ? byteBack(rep[0]) : 0;
            int byte;
            if (withExternal)
                byte = codeMixedLiteral(c, t.byte, matchByte, matched);
            else
                byte = matched ? codeMatchedLiteral(c, t.byte, matchByte) : codeLiteral(c, t.byte);
            if (imageWidth > 0) {
                const int p = predictHere();
                put<build>(byte, ctx, true, p);
            } else {
                put<build>(byte, ctx, false, 0);
            }
            break;
        }
        case FastToken::Image: {
            const int p = predictHere();
            const int residual = t.byte - p;  // what the encoder codes for its byte
            const int byte = (p + codeResidual(c, residual)) & 0xFF;
            put<build>(byte, ctx, true, p);
            break;
        }
        case FastToken::ShortRepeat:
        case FastToken::RepeatMatch:
        case FastToken::Match: {
            uint32_t length = 1;
            uint32_t source;
            if (type == FastToken::ShortRepeat) {
                source = position - rep[0];
            } else if (type == FastToken::RepeatMatch) {
                length = 2 + codeLength(c, repLengths, t.length - 2);
                const int i = tree(c, repIndex[position & 3], 3, static_cast<uint32_t>(t.repIndex), 5);
                const uint32_t d = rep[i];
                for (int k = i; k > 0; k--) rep[k] = rep[k - 1];
                rep[0] = d;
                source = position - d;
            } else {
                length = 2 + codeLength(c, lengths, t.length - 2);
                uint32_t d;
                if (length == 2) {
                    d = 1 + static_cast<uint32_t>(tree(c, shortDist, 4, t.distance - 1, 5));
                } else {
                    const uint32_t lc = length - 2;
                    d = codeSlot(c, lc < 3 ? static_cast<int>(lc) : 3, t.distance);
                }
                if (withLists<build>()) {
                    const int64_t i = positions.indexOf(ctx, d);
                    if (i < 0) throwDataError("compression/FastDecompressor", 1);
                    source = positions.at(ctx, i);
                } else {
                    source = position - d;
                }
                for (int k = 7; k > 0; k--) rep[k] = rep[k - 1];
                rep[0] = position - source;
            }
            copy<build>(source, length, ctx);
            break;
        }
    }
    typeHistory = ((typeHistory & 3) << 2) | (type & 3);
    return type;
}

template <FastModel::Build build>
inline void FastModel::put(int byte, int ctx, bool predicted, int p) {
    ring[position - lapBase] = static_cast<uint8_t>(byte);
    last2 = last1;
    last1 = byte;
    if (withLists<build>()) positions.insert(ctx, position);
    if (predicted) image.update(byte, p, position, pixelBytes, kBiasLimit);
    position++;
    if (position - lapBase == W) advance();
}

template <FastModel::Build build>
VX_FAST_INLINE void FastModel::copy(uint32_t source, uint32_t length, int ctx) {
    uint32_t from = ringIndex(source);
    if (imageWidth > 0) {
        for (uint32_t n = 0; n < length; n++) {
            const int byte = ring[from];
            if (++from == W) from = 0;
            const int p = predictHere();
            put<build>(byte, ctx, true, p);
            if (withLists<build>()) ctx = listContextHere();
        }
        return;
    }
    // A match that reaches neither end of the ring is one run whose length, decoded before
    // the source's bytes arrive, bounds every loop of the copy; only a match that wraps takes
    // runs cut at the ring's ends.
    const uint32_t to = position - lapBase;
    if (length <= W - to && length <= W - from) {
        copyRun<build>(to, from, length, ctx);
        return;
    }
    while (length > 0) {
        const uint32_t at = position - lapBase;
        uint32_t run = length < W - at ? length : W - at;
        if (run > W - from) run = W - from;
        ctx = copyRun<build>(at, from, run, ctx);
        from += run;
        if (from == W) from = 0;
        length -= run;
    }
}

// The bytes first, then the position lists, whose contexts come from the bytes just written.
template <FastModel::Build build>
inline int FastModel::copyRun(uint32_t to, uint32_t from, uint32_t run, int ctx) {
    uint8_t* const bytes = ring;
    copyBytes(bytes + to, bytes + from, run);
    if (withLists<build>()) {
        // Locals, so that the stores into the lists leave them in registers.
        uint32_t** const cursor = positions.cursor;
        uint32_t* const* const end = positions.end;
        const uint32_t entries = positions.L;
        const uint32_t first = position;
        int before = last1;
        // Each entry is stored two bytes after its slot is taken: a store whose address
        // hangs on the slot just loaded would hold up the next slot's load, which the
        // processor cannot tell apart from it until that address is known.
        // The pending entries hold the two positions before the current one (value - 2 and
        // value - 1); the spare words take the stores made before there are two.
        uint32_t spare[2];
        uint32_t* pending0 = &spare[0];
        uint32_t* pending1 = &spare[1];
        uint32_t value = first;
        const uint8_t* in = bytes + to;
        const uint8_t* const stop = in + run;
        do {
            uint32_t* const entry = cursor[ctx];
            uint32_t* following = entry + 1;
            if (following == end[ctx]) {
                following -= entries;
                positions.full[ctx] = 1;
            }
            cursor[ctx] = following;
            *pending1 = value - 2;
            pending1 = pending0;
            pending0 = entry;
            value++;
            const int byte = *in++;
            ctx = PositionLists::context(byte, before);
            before = byte;
        } while (in != stop);
        *pending1 = value - 2;
        *pending0 = value - 1;
    }
    last2 = run >= 2 ? bytes[to + run - 2] : last1;
    last1 = bytes[to + run - 1];
    position += run;
    if (position - lapBase == W) advance();
    return ctx;
}

inline void FastModel::copyBytes(uint8_t* dst, const uint8_t* src, uint32_t n) {
    if (src >= dst || uint32_t(dst - src) >= n) {
        // The source is read before it is overwritten: up to 16 bytes in two loads.
        if (n >= 8 && n <= 16) {
            uint64_t a, b;
            std::memcpy(&a, src, 8);
            std::memcpy(&b, src + n - 8, 8);
            std::memcpy(dst, &a, 8);
            std::memcpy(dst + n - 8, &b, 8);
        } else if (n >= 4 && n < 8) {
            uint32_t a, b;
            std::memcpy(&a, src, 4);
            std::memcpy(&b, src + n - 4, 4);
            std::memcpy(dst, &a, 4);
            std::memcpy(dst + n - 4, &b, 4);
        } else if (n < 4) {
            const uint8_t a = src[0], b = src[n / 2], c = src[n - 1];
            dst[0] = a;
            dst[n / 2] = b;
            dst[n - 1] = c;
        } else {
            std::memmove(dst, src, n);
        }
        return;
    }
    const uint32_t d = static_cast<uint32_t>(dst - src);
    if (d >= 8) {
        // Each piece of 8 reads bytes at least 8 back, all of them already final; the last
        // piece ends exactly at n and rewrites a few final bytes with their own values.
        uint32_t i = 0;
        for (; i + 8 <= n; i += 8) {
            uint64_t a;
            std::memcpy(&a, src + i, 8);
            std::memcpy(dst + i, &a, 8);
        }
        if (i < n) {
            uint64_t a;
            std::memcpy(&a, src + n - 8, 8);
            std::memcpy(dst + n - 8, &a, 8);
        }
    } else if (d == 1) {
        std::memset(dst, src[0], n);
    } else {
        for (uint32_t i = 0; i < n; i++) dst[i] = src[i];
    }
}
