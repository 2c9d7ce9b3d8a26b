// Slot tables and the two component kinds: bucket folding, deferred slot claims, the
// most-recently-used order, eviction and the second-nibble re-selection.
#include <gtest/gtest.h>

#include <cstring>

#include "compression/cm/NibbleModel.h"

namespace {

struct Fixture {
    vxEMHashing hashing;
    vxSlotTable table;
    const CmTables& t = cmTables();
    explicit Fixture(size_t bytes) { table.create(false, &vxAllocator::instance(), bytes, &hashing); }
    uint8_t* bucket(uint32_t hash) { return table.memory + table.bucketOffset(hash); }
};

// Codes the nibble `value` (4 bits, most significant first) through a component.
template <class Model, class Update>
void codeNibble(Model& m, int value, int firstBitCount, Update update) {
    int node = 1;
    for (int i = 3; i >= 0; i--) {
        const int bit = (value >> i) & 1;
        update(m, node, bit, firstBitCount + 3 - i);
        node = 2 * node + bit;
    }
}

}  // namespace

TEST(NibbleModelTest, BucketFoldingAndMask) {
    struct Case {
        size_t bytes;
        uint32_t count, mask, hash, offset;
    };
    for (const Case& c : {Case{37 * 80, 37, 63, 40, 3 * 80}, Case{37 * 80 + 79, 37, 63, 36, 36 * 80},
                          Case{80, 1, 0, 12345, 0}, Case{10, 1, 0, 7, 0}, Case{64 * 80, 64, 63, 64 + 5, 5 * 80}}) {
        Fixture f(c.bytes);
        EXPECT_EQ(f.table.count, c.count) << c.bytes;
        EXPECT_EQ(f.table.mask, c.mask) << c.bytes;
        EXPECT_EQ(f.table.bucketOffset(c.hash), c.offset) << c.bytes;
    }
    vxSlotTable small;
    vxEMHashing h;
    small.create(true, &vxAllocator::instance(), 20 * 5, &h);
    EXPECT_EQ(small.count, 5u);
    EXPECT_EQ(small.bucketOffset(6), 1u * 20);
}

TEST(NibbleModelTest, MissThenNibbleClaimsTheFrontSlotWithTheNibbleReplayedTwice) {
    Fixture f(64 * 80);
    vxNibbleModel m;
    m.create(&f.table, &f.hashing, f.t);
    const uint32_t hash = 7, check = 0xABCD;
    m.select(hash, check);
    EXPECT_EQ(m.slot, nullptr);
    EXPECT_EQ(m.position, -1);
    codeNibble(m, 0xA, 4, [&](vxNibbleModel& x, int node, int bit, int bc) {
        x.update<false>(node, bit, f.t);  // no inputs were taken from the map
        x.nibbleBoundary(bc, f.t);
    });
    uint8_t* b = f.bucket(hash);
    uint32_t word;
    std::memcpy(&word, b, 4);
    EXPECT_EQ(word, check);
    ASSERT_EQ(m.slot, b + 16);
    EXPECT_EQ(m.lastNibble, 16u + 0xA);
    // Path 1 -> 3 -> 6 -> 13 with bits 1, 0, 1, 0; each state moved twice from 0.
    const int path[4] = {1, 3, 6, 13}, bits[4] = {1, 0, 1, 0};
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(m.slot[path[i]], f.t.next[f.t.next[0][bits[i]]][bits[i]]) << path[i];
    EXPECT_EQ(m.slot[0], 0);  // the run byte starts empty
    EXPECT_EQ(m.slot[2], 0);
}

TEST(NibbleModelTest, HitsMoveToTheFrontAndMissesEvictByPriority) {
    Fixture f(64 * 80);
    const uint32_t hash = 9;
    uint8_t* b = f.bucket(hash);
    // Four occupied slots with checks 10..13; slot 3 has the lowest priority.
    for (int k = 0; k < 4; k++) {
        const uint32_t c = 10 + k;
        std::memcpy(b + 4 * k, &c, 4);
        std::memset(b + 16 + 16 * k, k == 3 ? 1 : 60, 16);
        b[16 + 16 * k] = static_cast<uint8_t>(k);  // tag in the run byte
    }
    vxNibbleModel m;
    m.create(&f.table, &f.hashing, f.t);
    m.select(hash, 12);
    ASSERT_EQ(m.position, 2);
    m.nibbleBoundary(7, f.t);  // hit at 2: moves to the front
    uint32_t order[4];
    std::memcpy(order, b, 16);
    EXPECT_EQ(order[0], 12u);
    EXPECT_EQ(order[1], 10u);
    EXPECT_EQ(order[2], 11u);
    EXPECT_EQ(order[3], 13u);
    EXPECT_EQ(b[16], 2);
    EXPECT_EQ(b[32], 0);

    m.select(hash, 99);  // a miss evicts the slot of lowest priority (position 3, check 13)
    ASSERT_EQ(m.slot, nullptr);
    m.lastNibble = 16;
    m.nibbleBoundary(7, f.t);
    std::memcpy(order, b, 16);
    EXPECT_EQ(order[0], 99u);
    EXPECT_EQ(order[1], 12u);
    EXPECT_EQ(order[2], 10u);
    EXPECT_EQ(order[3], 11u);
}

TEST(NibbleModelTest, SecondNibbleReselectsWithTheFirstHashedIn) {
    Fixture f(1024 * 80);
    vxNibbleModel m;
    m.create(&f.table, &f.hashing, f.t);
    m.select(0x12345678, 0x9ABCDEF0);
    codeNibble(m, 0x5, 0, [&](vxNibbleModel& x, int node, int bit, int bc) {
        x.update<false>(node, bit, f.t);  // no inputs were taken from the map
        x.nibbleBoundary(bc, f.t);
    });
    const uint32_t n = 16 + 5;
    EXPECT_EQ(m.hash, 0x12345678u ^ f.hashing.hash2(0, n, 0x78));
    EXPECT_EQ(m.check, 0x9ABCDEF0u ^ f.hashing.hash2(1, n, 0xF0));
    EXPECT_EQ(m.slot, nullptr);  // the second nibble's context is new
}

TEST(NibbleModelTest, HistoryModelReplaysTheNibbleAsSingleBits) {
    Fixture f(64 * 80);
    vxHistoryModel m;
    m.create(&f.table, &f.hashing);
    m.select(3, 77);
    const vxHistoryStateTable& h = historyStateTable();
    codeNibble(m, 0x6, 4, [&](vxHistoryModel& x, int node, int bit, int bc) {
        x.update(node, bit, h);
        x.nibbleBoundary(bc, h);
    });
    ASSERT_NE(m.slot, nullptr);
    EXPECT_EQ(m.slot[1], 2);  // bit 0
    EXPECT_EQ(m.slot[2], 3);  // bit 1
    EXPECT_EQ(m.slot[5], 3);  // bit 1
    EXPECT_EQ(m.slot[11], 2);  // bit 0
    // The next bit through node 1 moves the state on and adapts the private probability.
    m.select(3, 77);
    EXPECT_EQ(m.position, 0);
    const int before = m.prob[2];
    m.update(1, 1, h);
    EXPECT_EQ(m.slot[1], h.next[2][1]);
    EXPECT_EQ(m.prob[2], before + (((1 << 12) - before) >> 7));
}
