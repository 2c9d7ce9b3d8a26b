/*
 * Sizes, allocates and frees the bucket memory of a hashed slot table.
 */
#include "compression/cm/SlotTable.h"

void vxSlotTable::create(bool small, vxIAllocator* from, size_t bytes, const vxEMHashing* hashing) {
    release();
    smallBuckets = small ? 1 : 0;
    owner = hashing;
    allocator = from;
    size_t n = bytes / bucketBytes();
    // A table always holds one bucket, so that lookups need no empty-table case.
    if (n == 0) n = 1;
    // Keeps byte offsets, which bucketOffset computes in 32 bits, from wrapping.
    if (n > 0xFFFFFFFFu / kBucketBytes) n = 0xFFFFFFFFu / kBucketBytes;
    count = static_cast<uint32_t>(n);
    uint32_t p = 1;
    while (p < count) p <<= 1;
    // With count 5, mask is 7, so indices 5 to 7 fold to 0 to 2.
    mask = p - 1;
    memory = static_cast<uint8_t*>(allocator->allocate(size_t(count) * bucketBytes(), true));
}

void vxSlotTable::release() {
    if (memory) allocator->free(memory);
    memory = nullptr;
}
