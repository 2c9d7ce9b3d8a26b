#include "foundation/Allocate.h"

#include <cstdlib>
#include <new>

#include "foundation/Exceptions.h"

void* allocate(size_t size, bool zeroFill) {
    void* p = zeroFill ? std::calloc((size + 7) / 8, 8) : std::malloc(size ? size : 1);
    if (!p) throw vxMemoryAllocException(static_cast<int>(size));
    return p;
}

// The program's global allocation operator: small blocks (below 16 KiB) come zero-filled,
// larger ones do not, and failures surface as vxMemoryAllocException.
void* operator new(size_t size) { return allocate(size, size < 16384); }
void* operator new[](size_t size) { return allocate(size, size < 16384); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
