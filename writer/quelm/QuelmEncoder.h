// The encoder twin of the Quelm codecs (ids 6 to 9), for tests and tools: the same model as
// vxQuelmDecompressor with the binary encoder of ArithEncoder.h and a greedy parser (the
// longest repeat or list match of at least minMatch bytes, else a literal).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// An escape before byte `at` (0 = before the first byte): image width 0..32767 (0 switches
// the image predictor off) and the two-bit mode (0 meaning 4 bytes per pixel).
struct QuelmEscape {
    uint32_t at = 0;
    int width = 0;
    int mode = 0;
};

// Token counts of one encoding, for tests that check what a stream exercises.
struct QuelmEncodeCounts {
    uint32_t literals = 0;
    uint32_t matches = 0;
    uint32_t repeats = 0;
    uint32_t escapes = 0;
    uint32_t repIndex[4] = {};
    uint32_t longestListIndex = 0;
};

// Codes `data` with codec id 6..9 (variant = id - 6) and memory budget `budget`; escapes
// must be sorted by `at`.
std::vector<uint8_t> quelmEncode(const uint8_t* data, size_t size, int codecId, uint32_t budget,
                                 const std::vector<QuelmEscape>& escapes = {}, QuelmEncodeCounts* counts = nullptr);
