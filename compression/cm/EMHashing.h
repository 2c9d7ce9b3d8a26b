// vxEMHashing: the seeded table of random words behind every context hash of the
// context-mixing codecs, and the tabulation hashes built from it.
//
// The generator is the 32-bit linear congruence seed = seed * 1664525 + 1013904223, started at
// 1234; its first 8192 values fill `table`, viewed as 32 rows of 256 words. A hash adds one
// word per argument, each from its own row (rows taken modulo 32, byte arguments modulo 256),
// so hashN(r, ...) uses rows r .. r + N - 1. A codec deriving from this class keeps drawing
// from the same generator for its own random words.
#pragma once

#include <cstdint>

class vxEMHashing {
public:
    vxEMHashing() {
        seed = 1234;
        for (uint32_t& w : table) w = nextRandom();
    }

    uint32_t nextRandom() {
        seed = seed * 1664525u + 1013904223u;
        return seed;
    }

    // Row r, column c.
    uint32_t T(uint32_t r, uint32_t c) const { return table[((r & 31) << 8) | (c & 255)]; }

    uint32_t hash2(uint32_t r, uint32_t a, uint32_t b) const { return T(r, a) + T(r + 1, b); }
    uint32_t hash3(uint32_t r, uint32_t a, uint32_t b, uint32_t c) const { return T(r, a) + T(r + 1, b) + T(r + 2, c); }
    uint32_t hash4(uint32_t r, uint32_t a, uint32_t b, uint32_t c, uint32_t d) const {
        return T(r, a) + T(r + 1, b) + T(r + 2, c) + T(r + 3, d);
    }
    uint32_t hash5(uint32_t r, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) const {
        return T(r, a) + T(r + 1, b) + T(r + 2, c) + T(r + 3, d) + T(r + 4, e);
    }

    uint32_t seed = 0;
    uint32_t table[8192] = {};
};
