// The one allocation wrapper: a failing request throws vxMemoryAllocException instead of
// returning null. Memory from `allocate` is released with `std::free`.
#pragma once

#include <cstddef>

// With zeroFill the block is rounded up to a multiple of 8 bytes and cleared.
void* allocate(size_t size, bool zeroFill);
