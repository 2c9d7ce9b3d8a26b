// The fixed tables of the context-mixing kit: logistic pair, ilog, state-table derivatives,
// history states and the hashing table.
#include <gtest/gtest.h>

#include <cmath>

#include "compression/cm/EMHashing.h"
#include "compression/cm/HistoryStateTable.h"
#include "compression/cm/Logistic.h"

TEST(LogisticTest, SquashAndStretchEnds) {
    struct Case {
        int d, expected;
    };
    for (const Case& c : {Case{2047, 4094}, Case{2048, 4095}, Case{-2048, 0}, Case{-2047, 1}, Case{0, 2047},
                          Case{100000, 4095}, Case{-100000, 0}}) {
        EXPECT_EQ(squash(c.d), c.expected) << "squash(" << c.d << ")";
    }
    EXPECT_EQ(stretch(4095), 2047);
    EXPECT_EQ(stretch(0), -2047);
    // stretch is the smallest x with squash(x) >= p, so it inverts squash on its range.
    for (int x = -2047; x <= 2047; x += 7) EXPECT_LE(squash(stretch(squash(x))), squash(x)) << x;
    for (int p = 1; p < 4095; p++) EXPECT_GE(squash(stretch(p)), p) << p;
}

TEST(LogisticTest, IlogAndStateProbabilities) {
    const CmTables& t = cmTables();
    EXPECT_EQ(t.ilog[0], 0);
    EXPECT_EQ(t.ilog[1], 0);
    for (int x : {2, 3, 10, 100, 1000, 65535})
        EXPECT_NEAR(t.ilog[x], 16 * std::log2(double(x)), 1.0) << x;
    EXPECT_EQ(t.stateP[0], 2048);
    EXPECT_EQ(t.stateP[1], 4033);
    EXPECT_EQ(t.stateP[2], 62);
    EXPECT_EQ(t.stateSt[0], stretch(2048));
    EXPECT_EQ(t.statePri[255], 2048u * 257 + 255);
    // The refinement stretch saturates at both ends; its last entry repeats.
    EXPECT_EQ(t.apmStretch[0], 0);
    EXPECT_EQ(t.apmStretch[4095], 1023);
    EXPECT_EQ(t.apmStretch[4096], t.apmStretch[4095]);
    EXPECT_EQ(t.apmStretch[2047], 511);
}

TEST(LogisticTest, HistoryStates) {
    const vxHistoryStateTable& h = historyStateTable();
    // Empty states go to the one-bit strings; short strings grow, long ones keep the guard in bit 7.
    EXPECT_EQ(h.next[0][0], 2);
    EXPECT_EQ(h.next[0][1], 3);
    EXPECT_EQ(h.next[1][0], 2);
    EXPECT_EQ(h.next[2][1], 5);
    EXPECT_EQ(h.next[0x80][0], 0x80);
    EXPECT_EQ(h.next[0xC1][1], 0x83);
    EXPECT_EQ(h.next[0xFF][0], 0xFE);
    // Probabilities: empty 1/2; "1" (ones 1025, zeros 1); "0 then 1".
    EXPECT_EQ(h.prob[1], 2048);
    EXPECT_EQ(h.prob[3], (1026u * 4096) / 1028);
    EXPECT_EQ(h.prob[5], (1026u * 4096) / (1025 + 129 + 2));
    EXPECT_EQ(h.priority[5], 64u * (1025 + 129) + 5);
}

TEST(LogisticTest, HashingTable) {
    vxEMHashing e;
    uint32_t seed = 1234;
    for (int i = 0; i < 8192; i++) {
        seed = seed * 1664525u + 1013904223u;
        ASSERT_EQ(e.table[i], seed) << i;
    }
    EXPECT_EQ(e.seed, seed);
    // Rows wrap modulo 32 and bytes modulo 256.
    EXPECT_EQ(e.hash2(31, 0x1FF, 3), e.table[31 * 256 + 255] + e.table[3]);
    EXPECT_EQ(e.hash5(30, 1, 2, 3, 4, 5),
              e.table[30 * 256 + 1] + e.table[31 * 256 + 2] + e.table[3] + e.table[256 + 4] + e.table[512 + 5]);
}
