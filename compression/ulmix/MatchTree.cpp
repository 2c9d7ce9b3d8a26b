/*
 * Keeps T search trees in one allocation and rebuilds one tree around each inserted position while
 * measuring the longest shared context. create must run before insert, which walks down from the
 * old root and lets compareContexts give both the match length and the direction to go. rebase
 * must be given the same amount by which the caller lowers its own positions.
 */
#include "compression/ulmix/MatchTree.h"

#include <cstring>

void vxMatchTrees::create(vxIAllocator* from, uint32_t trees, uint32_t nodesPerTree) {
    release();
    allocator = from;
    T = trees;
    D = nodesPerTree;
    const size_t nodes = size_t(T) * D;
    memory = allocator->allocate(nodes * 6 + size_t(T) * sizeof(Header), true);
    positions = static_cast<uint32_t*>(memory);
    // The 32-bit positions come first and take the block's alignment; the byte-sized children and
    // headers after them can start at any offset.
    children = reinterpret_cast<uint8_t*>(positions + nodes);
    headers = reinterpret_cast<Header*>(children + 2 * nodes);
    std::memset(memory, 0xFF, nodes * 6);
    for (uint32_t t = 0; t < T; t++) headers[t] = Header{kNone, 0, 0};
}

void vxMatchTrees::release() {
    if (memory) allocator->free(memory);
    memory = nullptr;
}

void vxMatchTrees::rebase(uint32_t u) {
    const size_t nodes = size_t(T) * D;
    // Ids and links stay as they are, because the tree order depends on context bytes and not on
    // position numbers.
    for (size_t i = 0; i < nodes; i++) positions[i] = positions[i] < u ? 0 : positions[i] - u;
}

namespace {

// Compares the contexts (the bytes before) of ring positions of x and p, from `start` bytes
// back; returns the length of agreement and the sign of (x's byte - p's byte) at the first
// difference, 0 when they agree through 255 bytes.
int compareContexts(const uint8_t* history, uint32_t W, uint32_t lapBase, uint32_t x, uint32_t p, int start,
                    int& sign) {
    if (start >= vxMatchTrees::kMaxLength) {
        sign = 1;
        return vxMatchTrees::kMaxLength;
    }
    int64_t a = int64_t(x) - int64_t(lapBase);
    int64_t b = int64_t(p) - int64_t(lapBase);
    // A negative offset belongs to the previous lap: with W 1000 and lapBase 3000, position 2950
    // gives -50 and so index 950.
    if (a < 0) a += W;
    if (b < 0) b += W;
    // From index 256 up, 255 bytes back still ends at index 1 or later, so this loop needs no wrap
    // test.
    if (a > 255 && b > 255) {
        for (int i = start; i < vxMatchTrees::kMaxLength; i++) {
            const int d = int(history[a - i - 1]) - int(history[b - i - 1]);
            if (d != 0) {
                sign = d;
                return i;
            }
        }
        sign = 0;
        return vxMatchTrees::kMaxLength;
    }
    // Near the ring start the count begins at `start` but the bytes from the newest, stepping
    // back across index 0 to the end of the ring.
    if (a == 0) a = W;
    if (b == 0) b = W;
    for (int i = start; i < vxMatchTrees::kMaxLength; i++) {
        if (a < 1 || b < 1 || a > int64_t(W) || b > int64_t(W)) break;  // positions outside the ring
        const int d = int(history[a - 1]) - int(history[b - 1]);
        if (d != 0) {
            sign = d;
            return i;
        }
        if (--a == 0) a = W;
        if (--b == 0) b = W;
    }
    sign = 0;
    return vxMatchTrees::kMaxLength;
}

}  // namespace

uint32_t vxMatchTrees::insert(uint32_t tree, uint32_t p, const uint8_t* history, uint32_t W, uint32_t lapBase,
                              uint32_t* ages) {
    Header& h = headers[tree];
    uint32_t* pos = positions + size_t(tree) * D;
    uint8_t* kids = children + size_t(tree) * D * 2;
    const int d = static_cast<int>(D);

    // Id 255 would read as kNone, so ids restart here. With D 100 and idBase 200, id 230 becomes
    // 30 and keeps slot 30, while id 150 becomes kNone and its node is cut off.
    if (h.nextId == 255) {
        const int base = h.idBase;
        auto renumber = [base](uint8_t x) -> uint8_t {
            if (x >= base && x - base < 255 - base) return static_cast<uint8_t>(x - base);
            return kNone;
        };
        h.root = renumber(h.root);
        for (uint32_t i = 0; i < 2 * D; i++) kids[i] = renumber(kids[i]);
        h.nextId = static_cast<uint8_t>(255 - base);
        h.idBase = 0;
    }

    auto slotOf = [&](int id) {
        int k = (id - h.idBase) % d;
        if (k < 0) k += d;
        return k;
    };

    const int newId = h.nextId;
    const int newSlot = slotOf(newId);
    int x = h.root;
    pos[newSlot] = p;
    h.root = static_cast<uint8_t>(newId);
    // The pending links: where the next smaller and greater nodes hang.
    uint8_t* smallerLink = &kids[2 * newSlot];
    uint8_t* greaterLink = &kids[2 * newSlot + 1];
    int lenSmaller = 0, lenGreater = 0, start = 0;
    uint32_t best = 0;
    bool exact = false;

    while (x != kNone) {
        // The slot of id newId - D now holds the new node, so this test must precede slotOf.
        // Children are older than their parent, so stopping loses no live node.
        if (x + d <= newId) break;  // evicted
        const int xs = slotOf(x);
        if (uint64_t(p) >= uint64_t(pos[xs]) + W - 255) break;  // too far back for the ring
        int sign = 0;
        const int n = compareContexts(history, W, lapBase, pos[xs], p, start, sign);
        if (uint32_t(n) > best) {
            // With best 4, n 7, newId 20 and x 17, entries 5 to 7 become 2; entries above the
            // final result keep old values.
            if (ages)
                for (int k = static_cast<int>(best) + 1; k <= n; k++) ages[k] = static_cast<uint32_t>(newId - x - 1);
            best = static_cast<uint32_t>(n);
        }
        if (sign == 0) {
            kids[2 * newSlot] = kids[2 * xs];
            kids[2 * newSlot + 1] = kids[2 * xs + 1];
            exact = true;
            break;
        }
        // A smaller node keeps its smaller subtree and hangs on the smaller side; its greater
        // child may lie on either side of p, so the walk goes there and that link becomes the next
        // to fill.
        if (sign < 0) {
            *smallerLink = static_cast<uint8_t>(x);
            smallerLink = &kids[2 * xs + 1];
            x = *smallerLink;
            if (n > lenSmaller) lenSmaller = n;
        } else {
            *greaterLink = static_cast<uint8_t>(x);
            greaterLink = &kids[2 * xs];
            x = *greaterLink;
            if (n > lenGreater) lenGreater = n;
        }
        // Whatever remains lies between the two bounds in byte order, so it shares the shorter of
        // their matches: lengths 5 and 3 let the next comparison skip 3 bytes.
        start = lenSmaller < lenGreater ? lenSmaller : lenGreater;
    }
    // Closing both open ends drops links to evicted nodes and the stale child ids left in the
    // reused slot.
    if (!exact) {
        *smallerLink = kNone;
        *greaterLink = kNone;
    }
    h.nextId = static_cast<uint8_t>(h.nextId + 1);
    if (h.nextId - h.idBase == d) h.idBase = static_cast<uint8_t>(h.idBase + d);
    return best;
}
