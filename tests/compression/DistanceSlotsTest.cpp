/*
 * Checks the table that maps a distance to a slot plus extra bits, under both growth rules. Slot 0
 * stands for distance 1 alone; slot n above it uses entry n - 1 of base and bits, and covers the
 * distances from base + 1 onwards.
 */
#include "compression/lz/DistanceSlots.h"

#include <gtest/gtest.h>

namespace {

TEST(DistanceSlots, GrowthRules) {
    DistanceSlots lists;
    lists.build(1u << 20, DistanceSlots::Growth::Lists);
    EXPECT_EQ(lists.base[0], 1u);
    EXPECT_EQ(lists.bits[0], 1);
    EXPECT_EQ(lists.base[16], 63u);
    EXPECT_EQ(lists.bits[16], 2);
    EXPECT_EQ(lists.base[17], 67u);
    EXPECT_EQ(lists.bits[17], 3);

    DistanceSlots plain;
    plain.build(1u << 20, DistanceSlots::Growth::Plain);
    EXPECT_EQ(plain.base[6], 23u);
    EXPECT_EQ(plain.bits[6], 2);
    EXPECT_EQ(plain.base[7], 27u);
    EXPECT_EQ(plain.bits[7], 3);
}

TEST(DistanceSlots, SmallListLimit) {
    // 32 list entries: slots at 1, 3, 7, .., 31; the last one needs no extra bit to reach 32.
    DistanceSlots s;
    s.build(32, DistanceSlots::Growth::Lists);
    // Nine table entries plus slot 0 make ten slots. The top value 8 is the largest power of two
    // below that count.
    EXPECT_EQ(s.count, 10);
    EXPECT_EQ(s.base[8], 31u);
    EXPECT_EQ(s.bits[8], 0);
    EXPECT_EQ(s.top, 8);
    EXPECT_EQ(s.treeBits, 4);
}

TEST(DistanceSlots, EveryDistanceHasOneSlot) {
    struct Case {
        uint32_t limit;
        DistanceSlots::Growth growth;
    };
    for (const Case& c : {Case{32, DistanceSlots::Growth::Lists}, Case{2048, DistanceSlots::Growth::Lists},
                          Case{49152, DistanceSlots::Growth::Plain}, Case{1u << 22, DistanceSlots::Growth::Plain}}) {
        SCOPED_TRACE(c.limit);
        DistanceSlots s;
        s.build(c.limit, c.growth);
        EXPECT_GE(2 * s.top, s.count);
        EXPECT_LT(s.top, s.count);
        // Steps through each distance below 5000, then samples every 997th to keep large limits
        // quick.
        for (uint32_t d = 1; d <= c.limit; d += (d < 5000 ? 1 : 997)) {
            uint32_t extra = 0;
            const int slot = s.slotOf(d, extra);
            ASSERT_GE(slot, 0) << d;
            if (slot == 0) {
                EXPECT_EQ(d, 1u);
                continue;
            }
            EXPECT_LT(extra, 1u << s.bits[slot - 1]);
            // With limit 32, distance 32 falls in slot 9: base[8] is 31 and extra is 0, so 31 + 1
            // + 0 = 32.
            EXPECT_EQ(s.base[slot - 1] + 1 + extra, d);
        }
    }
}

}  // namespace
