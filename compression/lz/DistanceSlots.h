// Distance slots of the LZ codecs: a distance (or list index) d >= 2 is coded as a slot s
// (a bit-tree value) and extra bits; slot s covers d = base[s-1] + 1 .. base[s-1] + 2^bits[s-1],
// slot 0 is d = 1. The table is built from a limit (the largest distance needed) by one of two
// growth rules for the extra-bit count.
#pragma once

#include <cstdint>

struct DistanceSlots {
    enum class Growth {
        Lists,  // +1 bit after slots 0, 16, 32, .. (every 8th past 127) while at most 10 bits
        Plain,  // +1 bit after slots 0, 6, 12, .. while below 22 bits
    };

    uint32_t base[256] = {};
    uint8_t bits[256] = {};
    int count = 0;     // slots + 1 (the extra slot 0)
    int top = 0;       // smallest power of two with 2 * top >= count
    int treeBits = 0;  // log2(top) + 1: bits of the slot tree

    void build(uint32_t limit, Growth growth) {
        uint64_t a = 1;
        int b = 1;
        int j = 0;
        for (; j < 255 && a < limit; j++) {
            base[j] = static_cast<uint32_t>(a);
            bits[j] = static_cast<uint8_t>(b);
            a += uint64_t(1) << b;
            if (growth == Growth::Lists) {
                if (b <= 10 && (j > 127 ? j % 8 == 0 : j % 16 == 0)) b++;
            } else {
                if (b < 22 && j % 6 == 0) b++;
            }
        }
        if (j > 0) {
            int last = 0;
            while (uint64_t(base[j - 1]) + (uint64_t(1) << last) < limit) last++;
            bits[j - 1] = static_cast<uint8_t>(last);
        }
        count = j + 1;
        top = 1;
        while (2 * top < count) top *= 2;
        treeBits = 1;
        for (int t = top; t > 1; t >>= 1) treeBits++;
    }

    // The slot and extra value that code distance d (d >= 1); the encoder's side.
    int slotOf(uint32_t d, uint32_t& extra) const {
        extra = 0;
        if (d <= 1) return 0;
        for (int j = 0; j + 1 < count; j++) {
            uint64_t lo = uint64_t(base[j]) + 1;
            if (d >= lo && d < lo + (uint64_t(1) << bits[j])) {
                extra = static_cast<uint32_t>(d - lo);
                return j + 1;
            }
        }
        return -1;
    }
};
