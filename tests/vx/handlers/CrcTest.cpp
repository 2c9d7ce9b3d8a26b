// The fragment CRC (CRC-32/BZIP2): its check value, and every update path (carry-less folding
// where the processor has it, the sliced tables, the byte loop) against a byte-at-a-time
// reference, over lengths, start offsets and splits that reach each path's edges.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "vx/handlers/DecompressHandler.h"

namespace {

uint32_t reference(const uint8_t* data, size_t count, uint32_t v = 0xFFFFFFFFu) {
    for (size_t i = 0; i < count; i++) v = (v << 8) ^ kCrcTable[(v >> 24) ^ data[i]];
    return v;
}

// Restores the folding switch when a test ends.
struct FoldingSwitch {
    bool saved = crcFoldingEnabled;
    ~FoldingSwitch() { crcFoldingEnabled = saved; }
};

}  // namespace

TEST(Crc, CheckValueOnBothPaths) {
    FoldingSwitch restore;
    const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    std::vector<uint8_t> repeated;
    for (int i = 0; i < 100; i++) repeated.insert(repeated.end(), digits, digits + 9);
    for (bool folding : {false, true}) {
        crcFoldingEnabled = folding && restore.saved;
        EXPECT_EQ(crc32Bzip2(digits, 9), 0xFC891918u);
        EXPECT_EQ(crc32Bzip2(repeated.data(), repeated.size()), ~reference(repeated.data(), repeated.size()));
    }
}

TEST(Crc, EveryPathMatchesTheByteLoop) {
    FoldingSwitch restore;
    std::mt19937 rng(7);
    std::vector<uint8_t> data(70000);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    const size_t lengths[] = {0, 1, 15, 16, 17, 63, 64, 65, 79, 80, 127, 128, 129, 4095, 4096, 4097, 65536, 69001};
    for (bool folding : {false, true}) {
        crcFoldingEnabled = folding && restore.saved;
        for (size_t start : {0, 1, 3, 8, 13}) {
            for (size_t length : lengths) {
                if (start + length > data.size()) continue;
                const uint8_t* p = data.data() + start;
                const uint32_t expected = reference(p, length);
                CrcState whole;
                whole.reset();
                whole.update(p, length);
                ASSERT_EQ(whole.value, expected) << "folding " << folding << " start " << start << " length " << length;
                // The same bytes in two updates: the register carries over between calls.
                for (size_t cut : {size_t(1), size_t(5), size_t(64), length / 2, length - length / 3}) {
                    if (cut > length) continue;
                    CrcState split;
                    split.reset();
                    split.update(p, cut);
                    split.update(p + cut, length - cut);
                    ASSERT_EQ(split.value, expected)
                        << "folding " << folding << " start " << start << " length " << length << " cut " << cut;
                }
            }
        }
    }
}
