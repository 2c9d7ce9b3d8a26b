// The encoder twin of the Ulmix codec (id 5), for tests and tools: the same model as
// vxUlmixDecompressor, with the binary encoder of ArithEncoder.h and escapes placed at chosen
// byte boundaries.
#pragma once

#include <cstdint>
#include <vector>

// An escape before byte `at` (0 = before the first byte): image width 0..32767 (0 switches
// the image inputs off) and pixel bytes 0..3.
struct UlmixEscape {
    uint32_t at = 0;
    int width = 0;
    int pixelBytes = 0;
};

// Codes `data` with memory budget `budget`; escapes must be sorted by `at`.
std::vector<uint8_t> ulmixEncode(const std::vector<uint8_t>& data, uint32_t budget,
                                 const std::vector<UlmixEscape>& escapes = {});
