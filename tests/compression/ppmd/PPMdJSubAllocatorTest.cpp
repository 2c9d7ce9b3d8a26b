#include <gtest/gtest.h>

#include <cstring>

#include "compression/ppmd/PPMdJSubAllocator.h"

using namespace ppmdj;

namespace {

class PPMdJSubAllocatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        a.allocateArea(1u << 20);
        a.initialise();
    }
    // Hands out the whole unit area as contexts.
    void fillUnitArea() {
        while (a.hiUnit != a.loUnit) ASSERT_NE(a.allocContext(), nullptr);
    }
    uint32_t freeBlocks() const {
        uint32_t n = 0;
        for (uint32_t c : a.freeCount) n += c;
        return n;
    }
    PPMdJSubAllocator a;
};

TEST_F(PPMdJSubAllocatorTest, ClassTables) {
    EXPECT_EQ(kUnits2Indx[0], 0);
    EXPECT_EQ(kUnits2Indx[4], 4);    // 5 units -> class of 6
    EXPECT_EQ(kUnits2Indx[12], 8);  // 13 units -> class of 15
    EXPECT_EQ(kUnits2Indx[127], 37);
    EXPECT_EQ(a.unitsStart - a.area, static_cast<long>((1u << 20) - ((1u << 20) / 96) * 84));
}

TEST_F(PPMdJSubAllocatorTest, MergesBeforeTakingBelowUnitsStartThenCountsDown) {
    fillUnitArea();
    uint8_t* start = a.unitsStart;
    // First exhaustion: a merging pass (which finds nothing), then a block from below.
    EXPECT_EQ(a.allocUnits(1), start - kUnitSize);
    EXPECT_EQ(a.gluePasses, 1u);
    EXPECT_EQ(a.glueCount, 8191);
    for (int i = 0; i < 8191; i++) ASSERT_NE(a.allocUnits(1), nullptr);
    EXPECT_EQ(a.glueCount, 0);
    EXPECT_EQ(a.gluePasses, 1u);
    // The countdown ran out: the next request merges again, then counts down from 16384.
    ASSERT_NE(a.allocUnits(2), nullptr);
    EXPECT_EQ(a.gluePasses, 2u);
    EXPECT_EQ(a.glueCount, 16383);
    EXPECT_EQ(a.unitsStart, start - (8192 + 2) * kUnitSize);
}

TEST_F(PPMdJSubAllocatorTest, RequestWithoutRoomFailsAndLeavesUnitsStart) {
    fillUnitArea();
    a.textPtr = a.unitsStart - 2 * kUnitSize;
    EXPECT_NE(a.allocUnits(1), nullptr);  // 24 bytes of room: one unit fits
    uint8_t* start = a.unitsStart;
    EXPECT_EQ(a.allocUnits(1), nullptr);  // 12 bytes left: not more than a unit
    EXPECT_EQ(a.unitsStart, start);
    EXPECT_EQ(a.allocContext(), nullptr);
    EXPECT_EQ(a.unitsStart, start);
}

TEST_F(PPMdJSubAllocatorTest, MergesOnlyAdjacentFreeBlocksBelowLoUnit) {
    uint8_t* x = a.allocUnits(1);
    uint8_t* y = a.allocUnits(1);
    uint8_t* z = a.allocUnits(1);
    ASSERT_EQ(y, x + kUnitSize);
    ASSERT_EQ(z, y + kUnitSize);
    ASSERT_EQ(a.loUnit, z + kUnitSize);
    std::memset(a.loUnit, 0xFF, kUnitSize);  // stale bytes that would read as a free block
    a.freeUnits(x, 1);
    a.freeUnits(z, 1);
    a.glueFreeBlocks();
    // x and z are separated by the used y; z is not merged past loUnit.
    EXPECT_EQ(a.freeCount[0], 2u);
    EXPECT_EQ(freeBlocks(), 2u);
    EXPECT_EQ(a.loUnit[0], 0);
    a.freeUnits(y, 1);
    a.glueFreeBlocks();
    EXPECT_EQ(a.freeCount[2], 1u);  // one block of three units
    EXPECT_EQ(freeBlocks(), 1u);
    EXPECT_EQ(a.allocUnits(3), x);
}

TEST_F(PPMdJSubAllocatorTest, ShrinkSplitsAndExpandMovesAcrossClasses) {
    uint8_t* big = a.allocUnits(128);
    // 128 -> 5 units (class of 6): 122 units go back as 120 + 2.
    EXPECT_EQ(a.shrinkUnits(big, 128, 5), big);
    EXPECT_EQ(a.freeCount[35], 1u);
    EXPECT_EQ(a.freeCount[1], 1u);
    EXPECT_EQ(freeBlocks(), 2u);
    // Growing two units needs the class of 3: a new block, the old one is freed.
    uint8_t* two = a.allocUnits(2);  // reuses the freed 2-unit tail
    EXPECT_EQ(two, big + 126 * kUnitSize);
    std::memset(two, 0x5A, 2 * kUnitSize);
    uint8_t* three = a.expandUnits(two, 2);
    ASSERT_NE(three, two);
    EXPECT_EQ(three[0], 0x5A);
    EXPECT_EQ(three[2 * kUnitSize - 1], 0x5A);
    EXPECT_EQ(a.freeCount[1], 1u);
    // Within a class nothing moves.
    EXPECT_EQ(a.expandUnits(big, 5), big);
}

}  // namespace
