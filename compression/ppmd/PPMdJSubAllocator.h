// The PPMd J sub-allocator: the whole model (contexts, state arrays and the text of recent
// symbols) lives in one area managed in 12-byte units.
//
// Layout of the area, low to high addresses:
//   [area, textPtr)         text of recent symbols, growing upward
//   [textPtr, unitsStart)   free; blocks are taken from its top (unitsStart moves down)
//   [unitsStart, loUnit)    state arrays and free blocks, taken upward
//   [loUnit, hiUnit)        not yet handed out
//   [hiUnit, end)           contexts, taken downward; the root is always the top unit
//
// A reference is the byte offset from the area start plus one (0 is none). When an
// allocation fails the caller restarts the model, so the exact moment of failure, and the
// order in which blocks are split, merged and reused, are part of the stream format: an
// encoder and a decoder stay in step only if both run this code.
#pragma once

#include <cstdint>
#include <cstring>

// Model records overlap in the area (a context unit holds a state, a freed block holds a
// free-list node), so their types may alias each other.
#if defined(__GNUC__) || defined(__clang__)
#define VX_PPMD_ALIAS __attribute__((__may_alias__))
#else
#define VX_PPMD_ALIAS
#endif

namespace ppmdj {

constexpr uint32_t kUnitSize = 12;
constexpr int kNumIndexes = 38;
constexpr uint32_t kFreeStamp = 0xFFFFFFFFu;

// A free block: the first 12 bytes of its first unit.
struct VX_PPMD_ALIAS Node {
    uint32_t stamp;
    uint32_t nextFree;
    uint32_t nu;
};

// Unit count of each class.
constexpr uint8_t kIndx2Units[kNumIndexes] = {
    1,  2,  3,  4,  6,  8,  10, 12, 15, 18, 21, 24, 28,  32,  36,  40,  44,  48,  52,
    56, 60, 64, 68, 72, 76, 80, 84, 88, 92, 96, 100, 104, 108, 112, 116, 120, 124, 128};

struct Units2IndxTable {
    uint8_t v[128];
    constexpr Units2IndxTable() : v() {
        unsigned k = 0;
        for (unsigned u = 1; u <= 128; u++) {
            if (kIndx2Units[k] < u) k++;
            v[u - 1] = static_cast<uint8_t>(k);
        }
    }
    constexpr uint8_t operator[](unsigned i) const { return v[i]; }
};
// Entry u - 1: the smallest class whose unit count is at least u.
constexpr Units2IndxTable kUnits2Indx{};

class PPMdJSubAllocator {
public:
    PPMdJSubAllocator() = default;
    ~PPMdJSubAllocator();
    PPMdJSubAllocator(const PPMdJSubAllocator&) = delete;
    PPMdJSubAllocator& operator=(const PPMdJSubAllocator&) = delete;

    // Gets the area (again only when the size changes). Throws vxMemoryAllocException.
    void allocateArea(uint32_t size);
    void freeArea();
    void initialise();

    // Each returns null when memory is exhausted.
    uint8_t* allocContext() {
        if (hiUnit != loUnit) return hiUnit -= kUnitSize;
        if (freeList[0]) return removeNode(0);
        return allocUnitsRare(0);
    }
    uint8_t* allocUnits(uint32_t n) {
        unsigned i = kUnits2Indx[n - 1];
        if (freeList[i]) return removeNode(i);
        uint8_t* block = loUnit;
        uint32_t bytes = kIndx2Units[i] * kUnitSize;
        if (static_cast<uint32_t>(hiUnit - loUnit) >= bytes) {
            loUnit += bytes;
            return block;
        }
        return allocUnitsRare(i);
    }
    void freeUnits(uint8_t* block, uint32_t n) {
        unsigned i = kUnits2Indx[n - 1];
        insertNode(block, i, kIndx2Units[i]);
    }
    uint8_t* expandUnits(uint8_t* block, uint32_t n);
    uint8_t* shrinkUnits(uint8_t* block, uint32_t from, uint32_t to);
    // Merges free neighbours and refills the lists; runs when the countdown reaches 0.
    void glueFreeBlocks();

    uint32_t toRef(const void* p) const {
        return static_cast<uint32_t>(static_cast<const uint8_t*>(p) - area) + 1;
    }
    uint8_t* fromRef(uint32_t ref) const { return area + (ref - 1); }

    uint8_t* area = nullptr;
    uint32_t memorySize = 0;
    uint8_t* textPtr = nullptr;
    uint8_t* unitsStart = nullptr;
    uint8_t* loUnit = nullptr;
    uint8_t* hiUnit = nullptr;
    uint32_t freeList[kNumIndexes] = {};
    uint32_t freeCount[kNumIndexes] = {};
    int32_t glueCount = 0;
    uint32_t gluePasses = 0;
    // Merging passes since the area was allocated (for tests; initialise does not reset it).
    uint32_t glueTotal = 0;

private:
    Node* node(uint8_t* p) const { return reinterpret_cast<Node*>(p); }
    void insertNode(uint8_t* block, unsigned i, uint32_t nu) {
        Node* n = node(block);
        n->stamp = kFreeStamp;
        n->nu = nu;
        n->nextFree = freeList[i];
        freeList[i] = toRef(block);
        freeCount[i]++;
    }
    uint8_t* removeNode(unsigned i) {
        uint8_t* block = fromRef(freeList[i]);
        freeList[i] = node(block)->nextFree;
        freeCount[i]--;
        return block;
    }
    void splitBlock(uint8_t* block, unsigned oldIndx, unsigned newIndx);
    uint8_t* allocUnitsRare(unsigned i0);
};

}  // namespace ppmdj
