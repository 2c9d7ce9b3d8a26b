// The count cell and the error histogram.
#include <gtest/gtest.h>

#include "compression/cm/Cells.h"

TEST(CellsTest, CountCellHalvesAtTheTop) {
    vxCountCell c;
    EXPECT_EQ(c.p(), 2048);  // no counts
    for (int i = 0; i < 254; i++) c.update(i & 1);
    EXPECT_EQ(c.total, 254);
    EXPECT_EQ(c.ones, 127);
    c.update(1);  // the 255th: ones 128 then halved, total 127
    EXPECT_EQ(c.ones, 64);
    EXPECT_EQ(c.total, 127);
    EXPECT_EQ(c.p(), static_cast<int>((64u * 262144 + 4096) / (64u * 127 + 2)));
}

TEST(CellsTest, HistogramBinsSumsAndHalving) {
    vxHistogram h;
    EXPECT_EQ(h.total, 512u);
    h.add(0);
    EXPECT_EQ(h.bins[256], 11u);
    h.add(-1);  // negative errors also feed the bin below
    EXPECT_EQ(h.bins[255], 11u);
    EXPECT_EQ(h.bins[254], 3u);
    h.add(-256);  // the most negative error has no bin below it
    EXPECT_EQ(h.bins[0], 11u);
    EXPECT_EQ(h.bins[511], 1u);
    EXPECT_EQ(h.total, 512u + 36);
    EXPECT_EQ(h.sum(0, 1), 11u);
    EXPECT_EQ(h.sum(-2, 1), 3u + 11 + 11);
    EXPECT_EQ(h.sum(255, 258), 1u + 11 + 1);  // wraps from bin 511 to bin 0
    for (;;) {  // until the total passes 100000 and the bins are halved
        const uint32_t before = h.total;
        h.add(5);
        if (h.total < before) break;
    }
    // Halved with rounding up: untouched bins stay 1, the sum is recounted.
    EXPECT_EQ(h.bins[100], 1u);
    uint32_t sum = 0;
    for (uint32_t b : h.bins) sum += b;
    EXPECT_EQ(h.total, sum);
    EXPECT_LT(h.total, 60000u);
}
