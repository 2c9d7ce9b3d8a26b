#include "compression/fast/FastModel.h"

#include <algorithm>

FastModel::FastModel(uint32_t param, int fastParam, bool withLists, bool withExternal) {
    lists = withLists ? 1 : 0;
    external = withExternal ? 1 : 0;
    contextBits = fastParam;
    contextShift = (8 - fastParam) & 31;
    tables = &cmTables();

    uint64_t window;
    if (lists) {
        L = std::min<uint32_t>(param >> 11, kMaxListEntries);
        // No list entries at all cannot code a match: such a header is damaged.
        if (L == 0) throwDataError("compression/FastDecompressor", 2);
        window = uint64_t(param) + 0x4000 - 1024 * uint64_t(L);
    } else {
        window = uint64_t(param) + 0x4000;
    }
    window &= ~uint64_t(15);
    W = static_cast<uint32_t>(std::min<uint64_t>(window, kMaxWindow));
    slots.build(lists ? L : W, lists ? DistanceSlots::Growth::Lists : DistanceSlots::Growth::Plain);

    // The lists first: the allocator cuts its pieces from the top of its range, so the lists
    // (typically a whole number of 2 MiB pages) and the ring under them both begin on large-page
    // boundaries and are touched through few, large pages.
    if (lists) positions.create(L);
    ringMemory.bytes = static_cast<uint8_t*>(codecAllocate(W));
    ring = ringMemory.bytes;
    if (external) mixer.create(*tables);

    auto fill = [](uint16_t* p, size_t n) { std::fill(p, p + n, uint16_t(1024)); };
    fill(typeProbs, 256);
    for (LengthCoder* lc : {&lengths, &repLengths}) {
        lc->choice = lc->choice2 = 1024;
        fill(&lc->low[0][0], 8);
        fill(&lc->mid[0][0], 32);
        fill(lc->high, 4096);
    }
    fill(shortDist, 16);
    fill(&repIndex[0][0], 32);
    fill(&slotProbs[0][0], 4 * 256);
    fill(&slotExtra[0][0], 6 * 8);
    fill(literal0, 256);
    fill(matched0, 512);
    fill(&residualProbs[0][0], 8 * 16);
    residualSign = 1024;
}

int FastModel::predictHere() { return image.predict(ring, W, position - lapBase, position, pixelBytes, imageWidth); }

void FastModel::advance() {
    lapBase += W;
    if (position >= (1u << 30) && lapBase > W) {
        const uint32_t u = lapBase - W;
        if (lists) positions.rebase(u);
        position -= u;
        readPos -= u;
        lapBase = W;
        image.errOffset = (image.errOffset + u) & 0xFFFF;
    }
}

void FastModel::take(uint8_t* out, uint32_t count) {
    uint32_t from = ringIndex(readPos);
    readPos += count;
    while (count > 0) {
        const uint32_t n = std::min(count, W - from);
        std::memcpy(out, ring + from, n);
        out += n;
        count -= n;
        from = 0;
    }
}
