// FastDecompressor: the vxIDecompressor of codec ids 11, 12 and 15 (see FastModel.h).
#pragma once

#include <cstdint>

#include "compression/ArithDecoder.h"
#include "compression/Decompressor.h"
#include "compression/fast/FastModel.h"

class FastDecompressor final : public vxIDecompressor {
public:
    // param: the codec parameter (memory budget in bytes); fastParam: the literal context
    // bits (0 for id 15); lists: id != 12; external: id 15.
    FastDecompressor(vxIDataSource* source, uint32_t param, int fastParam, bool lists, bool external);
    void decompress(uint8_t* out, uint32_t count) override;

    FastModel model;

private:
    ~FastDecompressor() override;
    void fill(uint32_t needed);
    // fill in the token loop built for the model's flags.
    template <FastModel::Build build>
    void fillWith(uint32_t needed);

    ArithDecoder* decoder = nullptr;
};

// The decoder side of the model's coder: the ArithDecoder's registers, held locally while a
// run of tokens is decoded.
struct FastBitDecoder {
    explicit FastBitDecoder(ArithDecoder& d)
        : owner(d), window(d.window), available(d.available), position(d.position), x1(d.x1), x2(d.x2), x(d.x) {}
    ~FastBitDecoder() { store(); }
    FastBitDecoder(const FastBitDecoder&) = delete;
    FastBitDecoder& operator=(const FastBitDecoder&) = delete;

    void store() {
        owner.window = window;
        owner.available = available;
        owner.position = position;
        owner.x1 = x1;
        owner.x2 = x2;
        owner.x = x;
    }

    int decide(uint32_t mid) {
        int bit;
        if (x > mid) {
            x1 = mid + 1;
            bit = 1;
        } else {
            x2 = mid;
            bit = 0;
        }
        while (((x1 ^ x2) & 0xFF000000u) == 0) {
            x1 <<= 8;
            x2 = (x2 << 8) | 255;
            x = (x << 8) | nextByte();
        }
        return bit;
    }
    uint32_t nextByte() {
        if (position != available) return window[position++];
        const Window w = refill(owner, position);
        window = w.bytes;
        available = w.available;
        position = 1;
        return w.bytes[0];
    }
    struct Window {
        const uint8_t* bytes;
        int available;
    };
    // Hands the used window back and takes the next one (or throws at the end of the data);
    // takes no reference to the registers, so that they can live in registers.
    static Window refill(ArithDecoder& owner, int used);

    int bit(uint16_t& p, int rate, int) {
        const uint32_t bound = x1 + ((x2 - x1) >> 11) * p;
        int b;
        if (x > bound) {
            x1 = bound + 1;
            p = static_cast<uint16_t>(p - (p >> rate));
            b = 1;
        } else {
            x2 = bound;
            p = static_cast<uint16_t>(p + ((2048 - p) >> rate));
            b = 0;
        }
        while (((x1 ^ x2) & 0xFF000000u) == 0) {
            x1 <<= 8;
            x2 = (x2 << 8) | 255;
            x = (x << 8) | nextByte();
        }
        return b;
    }
    int fixed(int) { return decide(x1 + ((x2 - x1) >> 11)); }
    int half(int) { return decide(x1 + (x2 - x1) / 2); }
    int prob12(uint32_t q, int) { return decide(x1 + q * ((x2 - x1) >> 12)); }

    ArithDecoder& owner;
    const uint8_t* window;
    int available;
    int position;
    uint32_t x1, x2, x;
};

// The adapted value of a probability p (below 2048) after a decision, for rates 3 to 5:
// cell[rate - 3][p] after a 0, cell[rate - 3][2048 + p] after a 1.
struct FastAdaptedCells {
    uint16_t cell[3][4096];
    constexpr FastAdaptedCells() : cell() {
        for (int r = 0; r < 3; r++) {
            for (int p = 0; p < 2048; p++) {
                cell[r][p] = static_cast<uint16_t>(p + ((2048 - p) >> (r + 3)));
                cell[r][2048 + p] = static_cast<uint16_t>(p - (p >> (r + 3)));
            }
        }
    }
};
inline constexpr FastAdaptedCells kAdapted{};

// The fast codec's coder on the decoder side: the ArithDecoder's registers as the low bound
// x1, the width x2 - x1 and the code word's offset x - x1 (x1 <= x <= x2 always holds), so
// that each decision compares the offset with the split's offset straight from the multiply.
// Bytes supplies the coded bytes (nextByte); the decisions are written once for both
// supplies below.
template <class Bytes>
struct FastRangeCoder : Bytes {
    using Bytes::nextByte;

    // Shifts out the top byte while x1 and x2 agree on it (at most four times).
    VX_FAST_INLINE void normalise() {
        while (((low ^ (low + width)) & 0xFF000000u) == 0) {
            low <<= 8;
            width = (width << 8) | 255;
            offset = (offset << 8) | nextByte();
        }
    }

    // All ones when the offset lies above split offset s, else 0: the borrow of a 64-bit
    // subtraction, which gives the mask one step sooner than a comparison and a negation.
    VX_FAST_INLINE uint32_t above(uint32_t s) const {
        return static_cast<uint32_t>((static_cast<uint64_t>(s) - offset) >> 32);
    }

    // A decision at split offset s (mid - x1, below the width): above it is a 1.
    VX_FAST_INLINE int decide(uint32_t s) {
        int bit;
        if (offset > s) {
            low += s + 1;
            offset -= s + 1;
            width -= s + 1;
            bit = 1;
        } else {
            width = s;
            bit = 0;
        }
        normalise();
        return bit;
    }

    VX_FAST_INLINE int bit(uint16_t& p, int rate, int) {
        const uint32_t s = (width >> 11) * p;
        if (offset > s) {
            low += s + 1;
            offset -= s + 1;
            width -= s + 1;
            p = static_cast<uint16_t>(p - (p >> rate));
            normalise();
            return 1;
        }
        width = s;
        p = static_cast<uint16_t>(p + ((2048 - p) >> rate));
        normalise();
        return 0;
    }
    // bit() without a branch, for literals and bit trees, whose decisions are hard to predict;
    // the cell's new value comes from kAdapted, indexed by the outcome's mask and the value.
    VX_FAST_INLINE int bitFlat(uint16_t& p, int rate, int) {
        const uint32_t s = (width >> 11) * p;
        const uint32_t mask = above(s);
        const uint32_t one = mask & 1;
        const uint32_t step = (s + 1) & mask;
        low += step;
        offset -= step;
        width = s + ((width - 2 * s - 1) & mask);  // s below the split, width - s - 1 above
        p = kAdapted.cell[rate - 3][(mask & 2048) | p];
        normalise();
        return static_cast<int>(one);
    }
    VX_FAST_INLINE int fixed(int) { return decide(width >> 11); }
    // An even split, without a branch: the upper side is as wide as the lower one, or one less
    // when the width is even.
    VX_FAST_INLINE int half(int) {
        const uint32_t s = width >> 1;
        const uint32_t one = offset > s ? 1u : 0u;
        const uint32_t step = (s + 1) & (0u - one);
        low += step;
        offset -= step;
        width = s - (one & ~width);
        normalise();
        return static_cast<int>(one);
    }
    VX_FAST_INLINE int prob12(uint32_t q, int) { return decide(q * (width >> 12)); }

    uint32_t low = 0, width = 0, offset = 0;
};

// Coded bytes from the source's window, refilled when it is used up.
struct FastWindowBytes {
    uint32_t nextByte() {
        if (cursor != end) return *cursor++;
        const FastBitDecoder::Window w = FastBitDecoder::refill(*owner, static_cast<int>(cursor - base));
        base = w.bytes;
        end = w.bytes + w.available;
        cursor = w.bytes + 1;
        return w.bytes[0];
    }
    ArithDecoder* owner = nullptr;
    const uint8_t* base = nullptr;    // the source's window
    const uint8_t* cursor = nullptr;  // the next coded byte in it
    const uint8_t* end = nullptr;
};

// Coded bytes from a stretch of the window known to hold all that a token can take: no
// check and no refill, so that nothing in the token loop calls out while bits decode.
struct FastStretchBytes {
    uint32_t nextByte() { return *cursor++; }
    const uint8_t* cursor = nullptr;
};

// The decoder's coder over the ArithDecoder: registers held locally while tokens decode and
// stored back at the end.
struct FastRangeDecoder : FastRangeCoder<FastWindowBytes> {
    // A decision takes at most four bytes, a token at most 64 decisions.
    static constexpr int kTokenBytes = 256;

    explicit FastRangeDecoder(ArithDecoder& d) {
        owner = &d;
        base = d.window;
        cursor = d.window + d.position;
        end = d.window + d.available;
        low = d.x1;
        width = d.x2 - d.x1;
        offset = d.x - d.x1;
    }
    ~FastRangeDecoder() { store(); }
    FastRangeDecoder(const FastRangeDecoder&) = delete;
    FastRangeDecoder& operator=(const FastRangeDecoder&) = delete;

    void store() {
        owner->window = base;
        owner->available = static_cast<int>(end - base);
        owner->position = static_cast<int>(cursor - base);
        owner->x1 = low;
        owner->x2 = low + width;
        owner->x = low + offset;
    }
};

using FastStretchDecoder = FastRangeCoder<FastStretchBytes>;
