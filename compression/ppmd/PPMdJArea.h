// Where the PPMd J model memory comes from. Kept in one place so that the codec memory
// allocator can take it over without touching the model.
#pragma once

#include <cstdint>

namespace ppmdj {

// Model memory limits of codec id 14: the header names 1 to 1024 MiB in whole MiB.
constexpr uint32_t kMinAreaSize = 1u << 20;
constexpr uint32_t kMaxAreaSize = 1u << 30;

// Returns `size` bytes (contents undefined) or throws vxMemoryAllocException; a size
// outside the limits above, or not a multiple of 4 (units must stay 32-bit aligned), is
// refused the same way without asking the system for anything.
uint8_t* allocateArea(uint32_t size);
void freeArea(uint8_t* area, uint32_t size);

}  // namespace ppmdj
