/*
 * Gets the model's memory as system pages and gives it back; a bad size is refused before the
 * system is asked, with the same exception as a failed request.
 */
#include "compression/ppmd/PPMdJArea.h"

#include "foundation/Exceptions.h"
#include "platform/Platform.h"

namespace ppmdj {

uint8_t* allocateArea(uint32_t size) {
    if (size < kMinAreaSize || size > kMaxAreaSize || (size & 3) != 0)
        throw vxMemoryAllocException(static_cast<int>(size));
    void* p = platform::allocatePages(size);
    if (!p) throw vxMemoryAllocException(static_cast<int>(size));
    return static_cast<uint8_t*>(p);
}

void freeArea(uint8_t* area, uint32_t size) { platform::freePages(area, size); }

}  // namespace ppmdj
