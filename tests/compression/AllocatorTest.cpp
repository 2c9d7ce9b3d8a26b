#include "compression/Allocator.h"

#include <gtest/gtest.h>

#include "foundation/Exceptions.h"
#include "platform/Platform.h"

namespace {

constexpr size_t kMiB = size_t(1) << 20;

bool allZero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (p[i]) return false;
    return true;
}

TEST(Allocator, PiecesAreCutFromTheTopAndPageRounded) {
    vxAllocator a(64 * kMiB, 64 * kMiB);
    const size_t page = platform::pageSize();
    uint8_t* p = static_cast<uint8_t*>(a.allocate(1, false));
    ASSERT_NE(a.reservedBase(), nullptr);
    EXPECT_EQ(p, a.reservedBase() + a.reservedSize() - page);
    EXPECT_EQ(a.freeBlock(0).size, a.reservedSize() - page);
    EXPECT_TRUE(allZero(p, page));
    p[page - 1] = 7;
    a.free(p);
    EXPECT_EQ(a.freeCount(), 1);
    EXPECT_EQ(a.freeBlock(0).size, a.reservedSize());
    EXPECT_EQ(a.usedCount(), 0);
    // Reused memory is zero again.
    uint8_t* q = static_cast<uint8_t*>(a.allocate(page, false));
    EXPECT_EQ(q, p);
    EXPECT_TRUE(allZero(q, page));
    a.free(q);
}

TEST(Allocator, FreedNeighboursMergeAndBestFitWins) {
    vxAllocator a(64 * kMiB, 64 * kMiB);
    const size_t page = platform::pageSize();
    uint8_t* x = static_cast<uint8_t*>(a.allocate(4 * page, true));
    uint8_t* y = static_cast<uint8_t*>(a.allocate(2 * page, true));
    uint8_t* z = static_cast<uint8_t*>(a.allocate(3 * page, true));
    EXPECT_EQ(y, x - 2 * page);
    EXPECT_EQ(z, y - 3 * page);
    a.free(x);  // the top piece: y still separates it from the rest
    a.free(z);  // z joins the big block below it
    EXPECT_EQ(a.freeCount(), 2);
    // A 2-page request prefers the 4-page hole at the top over the big block.
    uint8_t* w = static_cast<uint8_t*>(a.allocate(2 * page, true));
    EXPECT_EQ(w, x + 2 * page);
    a.free(w);
    a.free(y);  // the middle piece joins both sides: one block again
    EXPECT_EQ(a.freeCount(), 1);
    EXPECT_EQ(a.freeBlock(0).size, a.reservedSize());
}

TEST(Allocator, HeapFallbackStopsAtSixteenMiB) {
    vxAllocator a(100 * kMiB, 100 * kMiB);
    const size_t page = platform::pageSize();
    void* big = a.allocate(90 * kMiB, true);
    EXPECT_THROW(a.allocate(16 * kMiB, true), vxMemoryAllocException);
    EXPECT_EQ(a.usedCount(), 1);
    uint8_t* heap = static_cast<uint8_t*>(a.allocate(16 * kMiB - page, true));
    ASSERT_NE(heap, nullptr);
    EXPECT_TRUE(heap < a.reservedBase() || heap >= a.reservedBase() + a.reservedSize());
    EXPECT_TRUE(allZero(heap, 16 * kMiB - page));
    EXPECT_EQ(a.usedCount(), 1);
    a.free(heap);
    a.free(big);
    EXPECT_EQ(a.freeCount(), 1);
}

}  // namespace
