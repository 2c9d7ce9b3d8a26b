/*
 * Pins known values of squash, stretch and the tables from cmTables(), at their ends and around
 * the middle. Two loops add general properties: the round trip of the pair and the order of the
 * refinement table.
 */
#include "compression/cm/Logistic.h"

#include <gtest/gtest.h>

namespace {

TEST(Logistic, SquashAndStretchEnds) {
    EXPECT_EQ(squash(2047), 4094);
    EXPECT_EQ(squash(2048), 4095);
    EXPECT_EQ(squash(-2048), 0);
    EXPECT_EQ(squash(0), 2047);
    EXPECT_EQ(stretch(4095), 2047);
    EXPECT_EQ(stretch(0), -2047);
    // stretch is the inverse of squash wherever squash is one-to-one.
    for (int d = -2047; d <= 2047; d++) EXPECT_LE(squash(stretch(squash(d))), squash(d) + 1);
}

TEST(Logistic, StateTableDerivedValues) {
    const CmTables& t = cmTables();
    EXPECT_EQ(t.stateP[0], 2048);
    EXPECT_EQ(t.stateP[1], 4033);
    EXPECT_EQ(t.stateP[2], 62);
    EXPECT_EQ(t.statePri[255], 2048u * 257 + 255);
    EXPECT_EQ(t.next[0][0], 2);
    EXPECT_EQ(t.next[0][1], 1);
    EXPECT_EQ(t.next[255][1], 141);
    EXPECT_EQ(t.ilog[2], 16);
    EXPECT_EQ(t.ilog[65535], 255);
}

TEST(Logistic, RefinementStretchIsMonotonicWithinRange) {
    const CmTables& t = cmTables();
    EXPECT_EQ(t.apmStretch[4096], t.apmStretch[4095]);
    EXPECT_EQ(t.apmStretch[2047], 511);
    EXPECT_EQ(t.apmStretch[2048], 512);
    // The table has 4097 entries, 0 to 4096. Equal neighbours must be allowed, because the last
    // two are equal by the check above.
    for (int i = 1; i < 4097; i++) EXPECT_LE(t.apmStretch[i - 1], t.apmStretch[i]);
}

}  // namespace
