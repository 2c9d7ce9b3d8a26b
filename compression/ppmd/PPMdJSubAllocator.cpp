#include "compression/ppmd/PPMdJSubAllocator.h"

#include "compression/ppmd/PPMdJArea.h"

namespace ppmdj {

PPMdJSubAllocator::~PPMdJSubAllocator() { freeArea(); }

void PPMdJSubAllocator::allocateArea(uint32_t size) {
    if (area && memorySize == size) return;
    freeArea();
    area = ppmdj::allocateArea(size);
    memorySize = size;
    // The root context is always the top unit and keeps the flags it finds there; a new
    // area starts with them clear whatever the allocator hands out.
    std::memset(area + size - kUnitSize, 0, kUnitSize);
}

void PPMdJSubAllocator::freeArea() {
    if (area) ppmdj::freeArea(area, memorySize);
    area = nullptr;
    memorySize = 0;
}

void PPMdJSubAllocator::initialise() {
    std::memset(freeList, 0, sizeof(freeList));
    std::memset(freeCount, 0, sizeof(freeCount));
    textPtr = area;
    glueCount = 0;
    gluePasses = 0;
    hiUnit = area + memorySize;
    // The text gets about one eighth of the area, leaving the units a whole multiple of 12.
    loUnit = unitsStart = area + memorySize - (memorySize / 96) * 84;
}

void PPMdJSubAllocator::splitBlock(uint8_t* block, unsigned oldIndx, unsigned newIndx) {
    uint32_t n = kIndx2Units[oldIndx] - kIndx2Units[newIndx];
    uint8_t* part = block + kIndx2Units[newIndx] * kUnitSize;
    unsigned i = kUnits2Indx[n - 1];
    if (kIndx2Units[i] != n) {
        uint32_t k = kIndx2Units[--i];
        insertNode(part, i, k);
        part += k * kUnitSize;
        n -= k;
        i = kUnits2Indx[n - 1];
    }
    insertNode(part, i, n);
}

uint8_t* PPMdJSubAllocator::allocUnitsRare(unsigned i0) {
    for (;;) {
        for (unsigned j = i0 + 1; j < static_cast<unsigned>(kNumIndexes); j++) {
            if (freeList[j]) {
                uint8_t* block = removeNode(j);
                splitBlock(block, j, i0);
                return block;
            }
        }
        if (glueCount != 0) {
            glueCount = static_cast<int32_t>(static_cast<uint32_t>(glueCount) - 1);
            uint32_t bytes = kIndx2Units[i0] * kUnitSize;
            if (static_cast<uint32_t>(unitsStart - textPtr) > bytes) return unitsStart -= bytes;
            return nullptr;
        }
        glueFreeBlocks();
        if (freeList[i0]) return removeNode(i0);
    }
}

uint8_t* PPMdJSubAllocator::expandUnits(uint8_t* block, uint32_t n) {
    unsigned i = kUnits2Indx[n - 1];
    if (i == kUnits2Indx[n]) return block;
    uint8_t* grown = allocUnits(n + 1);
    if (!grown) return nullptr;
    std::memcpy(grown, block, n * kUnitSize);
    insertNode(block, i, n);
    return grown;
}

uint8_t* PPMdJSubAllocator::shrinkUnits(uint8_t* block, uint32_t from, uint32_t to) {
    unsigned i0 = kUnits2Indx[from - 1];
    unsigned i1 = kUnits2Indx[to - 1];
    if (i0 == i1) return block;
    if (freeList[i1]) {
        uint8_t* smaller = removeNode(i1);
        std::memcpy(smaller, block, to * kUnitSize);
        insertNode(block, i0, kIndx2Units[i0]);
        return smaller;
    }
    splitBlock(block, i0, i1);
    return block;
}

void PPMdJSubAllocator::glueFreeBlocks() {
    // A guard that stops merging at the first unit not yet handed out. Below it every
    // block may be free; above hiUnit lie contexts, whose first word never reads as a stamp.
    if (loUnit != hiUnit) *loUnit = 0;

    // Empty the lists in class order, merging each block with the free blocks that follow it
    // in memory, and chain the survivors through nextFree into a work list.
    uint32_t head = 0;
    Node* tail = nullptr;
    for (int i = 0; i < kNumIndexes; i++) {
        uint32_t next = freeList[i];
        freeList[i] = 0;
        freeCount[i] = 0;
        while (next) {
            Node* n = node(fromRef(next));
            uint32_t current = next;
            next = n->nextFree;
            if (n->nu == 0) continue;
            for (;;) {
                Node* after = node(reinterpret_cast<uint8_t*>(n) + n->nu * kUnitSize);
                if (after->stamp != kFreeStamp || after->nu == 0) break;
                n->nu += after->nu;
                after->nu = 0;
            }
            if (tail) tail->nextFree = current;
            else head = current;
            tail = n;
        }
    }
    if (tail) tail->nextFree = 0;

    // Refill the lists from the merged blocks, in work-list order.
    while (head) {
        uint8_t* block = fromRef(head);
        head = node(block)->nextFree;
        uint32_t nu = node(block)->nu;
        if (nu == 0) continue;
        for (; nu > 128; nu -= 128, block += 128 * kUnitSize) insertNode(block, kNumIndexes - 1, 128);
        unsigned i = kUnits2Indx[nu - 1];
        if (kIndx2Units[i] != nu) {
            uint32_t k = kIndx2Units[--i];
            insertNode(block + k * kUnitSize, nu - k - 1, nu - k);
        }
        insertNode(block, i, kIndx2Units[i]);
    }

    glueCount = static_cast<int32_t>(1u << ((13 + gluePasses) & 31));
    gluePasses++;
    glueTotal++;
}

}  // namespace ppmdj
