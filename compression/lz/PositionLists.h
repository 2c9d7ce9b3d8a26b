// Per-context position lists of the LZ codecs: for each of 256 contexts a ring of L absolute
// positions, newest last. A match distance d is the d-th newest entry of the current
// context's list. Memory comes from the codec allocator.
#pragma once

#include <cstdint>

#include "compression/Allocator.h"

struct PositionLists {
    uint32_t* positions = nullptr;  // 256 rings of L entries
    uint32_t listCount[256] = {};
    uint32_t listBase[256] = {};
    uint32_t L = 0;

    PositionLists() = default;
    PositionLists(const PositionLists&) = delete;
    PositionLists& operator=(const PositionLists&) = delete;
    ~PositionLists() { codecFree(positions); }

    void create(uint32_t entries) {
        L = entries;
        positions = static_cast<uint32_t*>(codecAllocate(size_t(256) * L * 4));
    }

    // The context of a position: the byte before it, with bit 7 forced on when bit 6 of the
    // byte before that is set.
    static int context(int c1, int c2) { return c1 | ((c2 & 0x40) << 1); }

    void insert(int ctx, uint32_t position) {
        uint32_t& count = listCount[ctx];
        uint32_t& base = listBase[ctx];
        positions[size_t(ctx) * L + (count - base)] = position;
        count++;
        if (count == base + L) base += L;
    }

    // Index of the d-th newest entry (d >= 1), or -1 when d reaches past the ring.
    int64_t indexOf(int ctx, uint32_t d) const {
        int64_t i = int64_t(listCount[ctx] - listBase[ctx]) - int64_t(d);
        if (i < 0) i += L;
        return i;
    }
    uint32_t at(int ctx, int64_t i) const { return positions[size_t(ctx) * L + size_t(i)]; }

    // Position renormalisation: positions move down by u (those below u become 0) and
    // lists whose base ran past L are pulled back.
    void rebase(uint32_t u) {
        size_t n = size_t(256) * L;
        for (size_t k = 0; k < n; k++) positions[k] = positions[k] < u ? 0 : positions[k] - u;
        for (int c = 0; c < 256; c++) {
            if (listBase[c] > L) {
                uint32_t over = listBase[c] - L;
                listCount[c] -= over;
                listBase[c] -= over;
            }
        }
    }
};
