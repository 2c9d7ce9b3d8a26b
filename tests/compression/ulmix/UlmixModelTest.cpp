// The Ulmix model's state machinery: memory plan, first prediction, ring reads, record
// detector, token-repeat bounds and the blend weights.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "compression/ulmix/UlmixBase.h"

namespace {

std::unique_ptr<vxUlmixBase> model() { return std::unique_ptr<vxUlmixBase>(new vxUlmixBase(1)); }

// Feeds bytes through the model (byte update, context selection, eight bits each).
void feed(vxUlmixBase& m, const std::vector<uint8_t>& bytes, int& previous) {
    for (uint8_t c : bytes) {
        m.startByte(previous);
        for (int b = 7; b >= 0; b--) {
            m.predict();
            m.update((c >> b) & 1);
        }
        previous = c;
    }
}

}  // namespace

TEST(UlmixModelTest, MemoryPlan) {
    struct Case {
        uint32_t budget, window, trees, nodes;
        int64_t rest;
    };
    for (const Case& c : {Case{0, 4194304, 8192, 73, 4194304}, Case{7500000, 4194304, 8192, 73, 4194304},
                          Case{256u << 20, 16106127, 32768, 70, 235266848}}) {
        const UlmixPlan p = UlmixPlan::of(c.budget);
        EXPECT_EQ(p.window, c.window) << c.budget;
        EXPECT_EQ(p.trees, c.trees) << c.budget;
        EXPECT_EQ(p.nodes, c.nodes) << c.budget;
        EXPECT_EQ(p.rest, c.rest) << c.budget;
        EXPECT_EQ(p.tableBytes[0], static_cast<size_t>(double(c.rest) * 0.44)) << c.budget;
        EXPECT_EQ(p.tableBytes[3], static_cast<size_t>(double(c.rest) * 0.08)) << c.budget;
    }
    auto m = model();
    EXPECT_EQ(m->shared[0].count, 1845493u / 80);
    EXPECT_EQ(m->shared[0].mask, 32767u);
    EXPECT_EQ(m->historyTables[0].count, 37u);
    EXPECT_EQ(m->historyTables[4].count, 625u);
}

TEST(UlmixModelTest, FirstPredictionComesFromTheInitialMapsAndBlend) {
    auto m = model();
    m->startByte(0);
    EXPECT_EQ(m->position, 1u);  // the leading zero byte
    EXPECT_EQ(m->recordLength, 3u);
    EXPECT_EQ(m->tokenHash, 0u);
    EXPECT_EQ(m->wordHash, 0u);
    // Mixer 2047 (all weights zero); refinement bucket 15 at 31/32: e1 1901, e2 = e3 = 2035;
    // blended exactly 2005 for a one, so 2091 for a zero.
    EXPECT_EQ(m->predict(), 2091);
    EXPECT_EQ(m->estimate[0], 1901);
    EXPECT_EQ(m->estimate[1], 2035);
    EXPECT_EQ(m->estimate[2], 2035);
    EXPECT_EQ(m->estimate[3], 2047);
}

TEST(UlmixModelTest, ReadsBeforeTheRingStartGiveIndexZero) {
    auto m = model();
    int previous = 0;
    feed(*m, {7, 8, 9}, previous);
    m->startByte(previous);  // history: 0 7 8 9, next index 4
    EXPECT_EQ(m->byteBack(1), 9);
    EXPECT_EQ(m->byteBack(4), 0);
    EXPECT_EQ(m->byteBack(5), m->history[0]);
    m->history[0] = 0x55;
    EXPECT_EQ(m->byteBack(1000), 0x55);
    // Right after the ring wraps the next index is 0: one byte back reads index 0 as well.
    m->position = m->lapBase + m->W - 1;
    m->byteUpdate(3);
    EXPECT_EQ(m->position - m->lapBase, 0u);
    EXPECT_EQ(m->byteBack(1), m->history[0]);
}

TEST(UlmixModelTest, RecordDetector) {
    // A byte's effect on the detector shows once the next byte starts, so each check feeds one
    // byte past the one it is about.
    auto m = model();
    int previous = 0;
    // Zeros at positions 0 (the leading byte), 4 and 8: two equal distances set R at once.
    feed(*m, {1, 2, 3, 0, 4, 5, 6, 0, 50}, previous);
    EXPECT_EQ(m->recordLength, 4u);
    EXPECT_EQ(m->recordVotes, 1u);
    // Four 'y's seven apart (three equal distances) do not outvote R = 4 yet: they become the
    // previous length; the fifth does.
    std::vector<uint8_t> run;
    uint8_t filler = 130;  // never 'y'
    for (int i = 0; i < 5; i++) {
        run.push_back('y');
        for (int k = 0; k < 6; k++) run.push_back(filler++);
    }
    feed(*m, std::vector<uint8_t>(run.begin(), run.begin() + 23), previous);
    EXPECT_EQ(m->recordLength, 4u);
    EXPECT_EQ(m->previousRecordLength, 7u);
    feed(*m, std::vector<uint8_t>(run.begin() + 23, run.begin() + 30), previous);
    EXPECT_EQ(m->recordLength, 7u);
    EXPECT_EQ(m->previousRecordLength, 4u);
}

TEST(UlmixModelTest, TokenRepeatCapsTheCurrentToken) {
    auto m = model();
    int previous = 0;
    feed(*m, std::vector<uint8_t>(100, 'q'), previous);
    m->startByte(previous);
    EXPECT_EQ(m->curLen, 63);
    EXPECT_EQ(m->curToken[63], 'q');
}

TEST(UlmixModelTest, BlendWeightsKeepTheirSumAndFloor) {
    auto m = model();
    int previous = 0;
    std::vector<uint8_t> data;
    uint32_t r = 5;
    for (int i = 0; i < 3000; i++) {
        r = r * 1664525u + 1013904223u;
        data.push_back(i < 1500 ? static_cast<uint8_t>("abcabd"[i % 6]) : static_cast<uint8_t>(r >> 24));
    }
    int lowest = 1 << 30;
    for (uint8_t c : data) {
        m->startByte(previous);
        for (int b = 7; b >= 0; b--) {
            const int p0 = m->predict();
            ASSERT_GE(p0, 1);
            ASSERT_LE(p0, 4095);
            m->update((c >> b) & 1);
            const int32_t* w = m->blendWeight;
            ASSERT_EQ(w[0] + w[1] + w[2] + w[3], 0x20000);
            for (int k = 0; k < 4; k++) lowest = std::min(lowest, static_cast<int>(w[k]));
        }
        previous = c;
    }
    EXPECT_GE(lowest, 256);
}
