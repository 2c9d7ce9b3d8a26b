// vxMatchTrees: binary trees of earlier positions ordered by their preceding bytes, used to
// find the longest earlier context equal to the current one.
//
// There are T trees (T a power of two; a hash of the recent bytes picks one) of D nodes each.
// A node is a 32-bit position and two 8-bit child ids (255: none). Ids are handed out in
// order (`nextId`); the node of a live id x is slot (x - idBase) mod D, so the D newest ids
// are live and older ones are evicted by their successors. When ids run out (nextId 255)
// they are renumbered down by idBase. Each insertion makes the new position the root and
// splits the old tree around it (a top-down splay by comparison of contexts), which is also
// the search: the longest context length met on the way is the result, and for every length
// up to it `ages` records how many ids back the node that first reached it lies.
#pragma once

#include <cstdint>

#include "compression/Allocator.h"

class vxMatchTrees {
public:
    static constexpr uint8_t kNone = 255;
    static constexpr int kMaxLength = 255;

    vxMatchTrees() = default;
    ~vxMatchTrees() { release(); }
    vxMatchTrees(const vxMatchTrees&) = delete;
    vxMatchTrees& operator=(const vxMatchTrees&) = delete;

    void create(vxIAllocator* from, uint32_t trees, uint32_t nodesPerTree);
    void release();

    // Inserts position p (just after the newest byte of the ring `history` of W bytes whose
    // index 0 is absolute position lapBase) into tree `tree`; returns the longest context
    // length found (0..255). `ages` (256 entries) may be null.
    uint32_t insert(uint32_t tree, uint32_t p, const uint8_t* history, uint32_t W, uint32_t lapBase, uint32_t* ages);

    // The position stored for id `id` of a tree (the slot it maps to).
    uint32_t positionOf(uint32_t tree, int id) const {
        const Header& h = headers[tree];
        int k = (id - h.idBase) % static_cast<int>(D);
        if (k < 0) k += static_cast<int>(D);
        return positions[tree * D + static_cast<uint32_t>(k)];
    }
    uint8_t nextId(uint32_t tree) const { return headers[tree].nextId; }

    // Lowers every stored position by u (those below u become 0).
    void rebase(uint32_t u);

    struct Header {
        uint8_t root;
        uint8_t nextId;
        uint8_t idBase;
    };

    uint32_t T = 0;
    uint32_t D = 0;
    uint32_t* positions = nullptr;  // T * D
    uint8_t* children = nullptr;    // T * D * 2: smaller, greater
    Header* headers = nullptr;      // T

private:
    vxIAllocator* allocator = nullptr;
    void* memory = nullptr;
};
