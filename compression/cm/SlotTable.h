// vxSlotTable: a hashed table of buckets whose slots the context components fill lazily.
//
// An 80-byte bucket is four 32-bit check words followed by four 16-byte slots, most recently
// used first; a 20-byte bucket holds one check word and one slot. A hash picks its bucket by
// hash AND mask (mask + 1 is the smallest power of two >= count), folding an index past the
// last bucket back by one subtraction of count. Slots are claimed only when a context
// completes a nibble (see vxNibbleModel::nibbleBoundary), so looking up a context that never
// finishes a nibble leaves the table untouched.
#pragma once

#include <cstddef>
#include <cstdint>

#include "compression/Allocator.h"
#include "compression/cm/EMHashing.h"

class vxSlotTable {
public:
    static constexpr uint32_t kBucketBytes = 80;
    static constexpr uint32_t kSmallBucketBytes = 20;

    vxSlotTable() = default;
    ~vxSlotTable() { release(); }
    vxSlotTable(const vxSlotTable&) = delete;
    vxSlotTable& operator=(const vxSlotTable&) = delete;

    // Takes table memory of `bytes` (rounded down to whole buckets, at least one) from the
    // allocator, zero-filled. Throws vxMemoryAllocException when the allocator cannot.
    void create(bool small, vxIAllocator* from, size_t bytes, const vxEMHashing* hashing);
    void release();

    // `Small`: 1 or 0 where the caller knows at compile time whether the buckets are of 20
    // bytes, -1 to ask the table.
    template <int Small = -1>
    uint32_t bucketBytes() const {
        return (Small < 0 ? smallBuckets != 0 : Small == 1) ? kSmallBucketBytes : kBucketBytes;
    }
    uint32_t bucketIndex(uint32_t hash) const {
        uint32_t i = hash & mask;
        if (i >= count) i -= count;
        return i;
    }
    template <int Small = -1>
    uint32_t bucketOffset(uint32_t hash) const { return bucketIndex(hash) * bucketBytes<Small>(); }

    // Asks the cache for the bucket of `hash` ahead of its lookup.
    template <int Small = -1>
    void prefetch(uint32_t hash) const {
#if defined(__GNUC__)
        const uint8_t* b = memory + bucketOffset<Small>(hash);
        __builtin_prefetch(b);
        __builtin_prefetch(b + bucketBytes<Small>() - 1);
#else
        (void)hash;
#endif
    }
    // Only the bucket's first cache line, which holds its check words.
    void prefetchCheckLine(uint32_t hash) const {
#if defined(__GNUC__)
        __builtin_prefetch(memory + bucketOffset(hash));
#else
        (void)hash;
#endif
    }

    uint8_t smallBuckets = 0;
    const vxEMHashing* owner = nullptr;
    uint32_t count = 0;
    uint32_t mask = 0;
    uint8_t* memory = nullptr;
    vxIAllocator* allocator = nullptr;
};
