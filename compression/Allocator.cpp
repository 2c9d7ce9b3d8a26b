/*
 * Serves page-rounded requests from one reserved address range, with the heap as fallback.
 * allocate moves a piece from freeBlocks to usedBlocks and free moves it back, so between calls
 * the two lists together cover the reservation. An entry in usedBlocks is the only record that a
 * pointer came from the range. Both methods hold the same lock, which has to be recursive because
 * allocate calls free when a commit fails.
 */
#include "compression/Allocator.h"

#include <cstdlib>
#include <cstring>

#include "foundation/Exceptions.h"
#include "platform/Platform.h"

namespace {
int requestForException(size_t need) { return need > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(need); }
}  // namespace

vxAllocator& vxAllocator::instance() {
    static vxAllocator global;
    return global;
}

vxAllocator::vxAllocator(size_t largest, size_t smallest) : largest(largest), smallest(smallest) {
    pageSize = platform::pageSize();
}

vxAllocator::~vxAllocator() {
    if (reserved) platform::releasePages(reserved, reservedBytes);
}

void vxAllocator::reserve() {
    // Set before the attempt, so a failed reservation is not retried and later requests go
    // straight to the heap path.
    reserveTried = true;
    if (sizeof(void*) < 8 && largest > kLargestReservation) largest = kLargestReservation;
    for (size_t s = largest; s >= smallest && s > 0; s -= kReservationStep) {
        void* p = platform::reservePages(s);
        if (p) {
            reserved = static_cast<uint8_t*>(p);
            reservedBytes = s;
            freeBlocks.push(Block{reserved, s});
            return;
        }
        // s is unsigned, so subtracting a whole step from less than one would wrap to a huge size.
        if (s < kReservationStep) break;
    }
}

void* vxAllocator::allocate(size_t size, bool zeroFill) {
    LockGuard guard(lock);
    if (!reserveTried) reserve();
    // With 4096-byte pages, a request for 5000 bytes becomes 8192; a request for 0 still gets one
    // page, and so an address of its own.
    size_t need = (size + pageSize - 1) / pageSize * pageSize;
    if (need == 0) need = pageSize;

    int best = -1;
    for (int i = 0; i < freeBlocks.size(); i++) {
        if (freeBlocks[i].size >= need && (best < 0 || freeBlocks[i].size < freeBlocks[best].size)) best = i;
    }
    if (best < 0) {
        // The limit applies to the rounded size, so one byte less than 16 MiB is refused too.
        if (need >= kHeapLimit) throw vxMemoryAllocException(requestForException(need));
        void* p = zeroFill ? std::calloc(1, need) : std::malloc(need);
        if (!p) throw vxMemoryAllocException(requestForException(need));
        return p;
    }

    Block& b = freeBlocks[best];
    uint8_t* piece;
    // Cutting from the top leaves the block's address alone, so the list stays sorted: 1 MiB out
    // of 100 MiB at A returns A + 99 MiB.
    if (b.size > need) {
        b.size -= need;
        piece = b.address + b.size;
    } else {
        piece = b.address;
        std::memmove(&freeBlocks[best], &freeBlocks[best] + 1,
                     sizeof(Block) * static_cast<size_t>(freeBlocks.count - best - 1));
        freeBlocks.count--;
    }
    if (!platform::commitPages(piece, need)) {
        // Give the piece back so that the lists stay as they were.
        usedBlocks.push(Block{piece, need});
        // free must find the piece in usedBlocks, or it would pass a reserved address to
        // std::free.
        free(piece);
        throw vxMemoryAllocException(requestForException(need));
    }
    usedBlocks.push(Block{piece, need});
    return piece;
}

void vxAllocator::free(void* pointer) {
    if (!pointer) return;
    LockGuard guard(lock);
    uint8_t* p = static_cast<uint8_t*>(pointer);
    int used = -1;
    for (int i = 0; i < usedBlocks.size(); i++) {
        if (usedBlocks[i].address == p) {
            used = i;
            break;
        }
    }
    if (used < 0) {
        std::free(pointer);
        return;
    }
    // Copied because the memmove overwrites this entry.
    Block piece = usedBlocks[used];
    std::memmove(&usedBlocks[used], &usedBlocks[used] + 1,
                 sizeof(Block) * static_cast<size_t>(usedBlocks.count - used - 1));
    usedBlocks.count--;
    platform::decommitPages(piece.address, piece.size);

    int i = 0;
    while (i < freeBlocks.size() && freeBlocks[i].address < piece.address) i++;
    uint8_t* end = piece.address + piece.size;
    bool nextTouches = i < freeBlocks.size() && freeBlocks[i].address == end;
    // Merges with the lower neighbour, the upper one or both: releasing pages 4 to 7 between free
    // pages 0 to 3 and 8 to 11 leaves one block of 12.
    if (i > 0 && freeBlocks[i - 1].address + freeBlocks[i - 1].size == piece.address) {
        freeBlocks[i - 1].size += piece.size;
        if (nextTouches) {
            freeBlocks[i - 1].size += freeBlocks[i].size;
            std::memmove(&freeBlocks[i], &freeBlocks[i] + 1,
                         sizeof(Block) * static_cast<size_t>(freeBlocks.count - i - 1));
            freeBlocks.count--;
        }
    } else if (nextTouches) {
        freeBlocks[i].address = piece.address;
        freeBlocks[i].size += piece.size;
    } else {
        freeBlocks.insertAt(i, piece);
    }
}
