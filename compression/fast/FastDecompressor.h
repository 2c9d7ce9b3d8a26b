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
