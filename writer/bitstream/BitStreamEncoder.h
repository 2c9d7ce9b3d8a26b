// The encoder twin of the bit-stream codec (ids 3 and 4): the same model as the decoder,
// driving a range encoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Codes `size` bytes with history parameter N (0..28) and the given bit order (least-significant
// first is codec id 3). The result is the coded stream without codec header. Throws
// std::runtime_error in the rare case the model gives a zero bit no probability at all.
std::vector<uint8_t> encodeBitStream(const uint8_t* data, size_t size, int historyBits, bool lsbFirst);
