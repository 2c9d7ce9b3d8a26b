// vxAllocator: the codecs' source of large, zero-filled tables.
//
// One range of address space is reserved (lazily, on the first request) and handed out in
// page-rounded pieces that are committed on allocation and decommitted on release, so big
// model tables neither fragment the heap nor depend on a contiguous free heap range. The free
// list is kept sorted by address with neighbours merged; a request takes the best fitting free
// block (the smallest that fits, the lowest address among equals) and is cut from its top end.
// Requests below 16 MiB that find no free block fall back to the heap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/Containers.h"
#include "foundation/Locks.h"

class vxIAllocator {
public:
    virtual void* allocate(size_t size, bool zeroFill) = 0;
    virtual void free(void* pointer) = 0;
    virtual ~vxIAllocator() = default;
};

class vxAllocator : public vxIAllocator {
public:
    struct Block {
        uint8_t* address;
        size_t size;
    };

    static constexpr size_t kMiB = size_t(1) << 20;
    // The reservation tries 1600 MiB first and steps down by 100 MiB to 100 MiB.
    static constexpr size_t kLargestReservation = 1600 * kMiB;
    static constexpr size_t kSmallestReservation = 100 * kMiB;
    static constexpr size_t kReservationStep = 100 * kMiB;
    // Requests from this size up never fall back to the heap.
    static constexpr size_t kHeapLimit = 16 * kMiB;

    // The process-wide instance.
    static vxAllocator& instance();

    // Reserves lazily from `largest` down to `smallest` in the standard steps.
    explicit vxAllocator(size_t largest = kLargestReservation, size_t smallest = kSmallestReservation);
    ~vxAllocator() override;
    vxAllocator(const vxAllocator&) = delete;
    vxAllocator& operator=(const vxAllocator&) = delete;

    void* allocate(size_t size, bool zeroFill) override;
    void free(void* pointer) override;

    // For tests: the reservation (after the first request) and the free and used lists.
    uint8_t* reservedBase() const { return reserved; }
    size_t reservedSize() const { return reservedBytes; }
    int freeCount() const { return freeBlocks.size(); }
    Block freeBlock(int i) const { return freeBlocks[i]; }
    int usedCount() const { return usedBlocks.size(); }

private:
    void reserve();

    vxVector<Block> freeBlocks;
    vxVector<Block> usedBlocks;
    size_t pageSize = 0;
    RecursiveLock lock;
    size_t largest;
    size_t smallest;
    bool reserveTried = false;
    uint8_t* reserved = nullptr;
    size_t reservedBytes = 0;
};

// Allocation from the process-wide instance, released with codecFree.
inline void* codecAllocate(size_t size) { return vxAllocator::instance().allocate(size, true); }
inline void codecFree(void* pointer) {
    if (pointer) vxAllocator::instance().free(pointer);
}
