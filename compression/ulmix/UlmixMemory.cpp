// Construction of the Ulmix model: the memory plan and the initial values of every table.
#include <cstring>
#include <new>

#include "compression/ulmix/UlmixBase.h"

namespace {

// Budget the plan sets aside for the fixed tables (mixer, maps, state bytes) and the
// component objects, before the shared slot tables get the rest.
constexpr int64_t kFixedTables = 2906705;
constexpr int64_t kFixedComponents = 262144;
constexpr uint32_t kMinimumWindow = 4194304;
constexpr int64_t kMinimumRest = 4194304;

// Private table sizes of the history components (orders 1, 2, 3, 4, 8).
constexpr size_t kHistoryTableBytes[5] = {3000, 10000, 20000, 30000, 50000};

// 17 slots of 16 bytes: one for the first nibble and 16 for the second, chosen by the first.
constexpr size_t kDirectArea0 = 272;
// The same 17 slots for each of the 256 previous bytes: 17 * 4096 = 69632.
constexpr size_t kDirectArea1 = 69632;
// Must cover the highest index predict() forms, 131136 + 255 = 131391.
constexpr size_t kStateBytes = 131393;

// Initial counts of the second and third refinement maps.
constexpr uint8_t kCountCurve[33] = {100, 99, 98, 97, 95, 92, 80, 64, 44, 27, 17, 11, 7, 5, 4, 3, 3,
                                     2,   2,  1,  1,  1,  1,  1,  1,  1,  1,  0,  0, 0, 0, 0, 0};

}  // namespace

// Splits the budget. A budget of 100,000,000 gives a window of 6,000,000, 16384 trees of 52 nodes
// and a rest of 85,653,807 bytes for the shared tables. The minimums win over the budget, so a
// very small one is exceeded.
UlmixPlan UlmixPlan::of(uint32_t budget) {
    UlmixPlan p;
    const uint32_t w = static_cast<uint32_t>(double(budget) * 0.06);
    p.window = w > kMinimumWindow ? w : kMinimumWindow;
    p.trees = 1;
    // Doubling stops at the first power of two with at least one tree per 700 window bytes, which
    // leaves 50 to 100 nodes per tree.
    if (p.window > 700)
        while (uint64_t(p.trees) * 700 < p.window) p.trees *= 2;
    p.nodes = p.window / (7 * p.trees);
    // Signed 64-bit arithmetic, because a small budget makes the rest negative; the minimum then
    // replaces it. Trees are counted as 6 bytes per node plus 4 per tree.
    int64_t rest = int64_t(budget) - kFixedTables - kFixedComponents - int64_t(p.window) -
                   (6 * int64_t(p.nodes) + 4) * int64_t(p.trees);
    p.rest = rest > kMinimumRest ? rest : kMinimumRest;
    p.tableBytes[0] = static_cast<size_t>(double(p.rest) * 0.44);
    p.tableBytes[1] = static_cast<size_t>(double(p.rest) * 0.4);
    p.tableBytes[2] = static_cast<size_t>(double(p.rest) * 0.08);
    p.tableBytes[3] = static_cast<size_t>(double(p.rest) * 0.08);
    return p;
}

// Frees the storage in reverse order of taking it, without running destructors of objects placed
// in it.
vxUlmixBase::Blocks::~Blocks() {
    for (int i = count - 1; i >= 0; i--) allocator->free(blocks[i]);
}

// The constructor calls this seven times, and each call uses up one entry of blocks, so a new
// table also needs an entry there.
void* vxUlmixBase::Blocks::take(size_t bytes) {
    void* p = allocator->allocate(bytes, true);
    blocks[count++] = p;
    return p;
}

vxUlmixBase::vxUlmixBase(uint32_t budget, vxIAllocator* from) : allocator(from), blocks(from) {
    for (uint32_t& r : random) r = nextRandom();
    tables = &cmTables();
    historyTable = &historyStateTable();
    const CmTables& t = *tables;

    plan = UlmixPlan::of(budget);
    W = plan.window;
    history = static_cast<uint8_t*>(blocks.take(W));
    matchTrees.create(allocator, plan.trees, plan.nodes);

    for (int i = 0; i < 4; i++) shared[i].create(false, allocator, plan.tableBytes[i], this);
    for (int i = 0; i < 5; i++) historyTables[i].create(false, allocator, kHistoryTableBytes[i], this);

    // Orders 2, 3, 4 share table 1; orders 5, 6, 7, 8, 12 table 0.
    for (int i = 0; i < 8; i++) order[i].create(&shared[i < 3 ? 1 : 0], this, t);
    // Table 1 serves group A besides the three short orders, while groups B and C have a smaller
    // table each.
    for (vxNibbleModel& m : groupA) m.create(&shared[1], this, t);
    for (vxNibbleModel& m : groupB) m.create(&shared[3], this, t);
    for (vxNibbleModel& m : groupC) m.create(&shared[2], this, t);
    for (int i = 0; i < 5; i++) historyModels[i].create(&historyTables[i], this);
    {
        // Same sequence as the component loops in update(), which walks this list to prefetch.
        int k = 0;
        for (vxNibbleModel& m : order) hashedInOrder[k++] = &m;
        for (vxNibbleModel& m : groupA) hashedInOrder[k++] = &m;
        for (vxNibbleModel& m : groupB) hashedInOrder[k++] = &m;
        for (vxHistoryModel& m : historyModels) hashedInOrder[k++] = &m;
        for (vxNibbleModel& m : groupC) hashedInOrder[k++] = &m;
    }

    // One block cut into three: the slots of direct0, those of direct1, then the state bytes.
    uint8_t* direct = static_cast<uint8_t*>(blocks.take(kDirectArea0 + kDirectArea1 + kStateBytes));
    directArea0 = direct;
    directArea1 = direct + kDirectArea0;
    stateBytes = directArea1 + kDirectArea1;
    direct0.create(nullptr, this, t);
    direct1.create(nullptr, this, t);
    direct0.slot = directArea0;
    direct1.slot = directArea1;
    // Stored with three extra bits of precision, which predict() shifts out again.
    for (int s = 0; s < 256; s++) directMap[s] = static_cast<uint16_t>(t.stateP[s] * 8);

    followPair = static_cast<uint16_t*>(blocks.take(65536 * sizeof(uint16_t)));
    uint32_t* errors = static_cast<uint32_t*>(blocks.take(3 * 65536 * sizeof(uint32_t)));
    for (int i = 0; i < 3; i++) errMap[i] = errors + 65536 * i;
    histograms = static_cast<vxHistogram*>(blocks.take(48 * sizeof(vxHistogram)));
    for (int i = 0; i < 48; i++) new (&histograms[i]) vxHistogram();

    mixer.create(allocator, kInputs, kMixerContexts, kSelectors);
    apm1 = static_cast<uint16_t*>(blocks.take(33 * 1024 * sizeof(uint16_t)));
    for (int j = 0; j < 33; j++)
        for (int k = 0; k < 1024; k++) apm1[j * 1024 + k] = kRefinementCurve[j];
    apm2 = static_cast<vxCountCell*>(blocks.take(2 * 33 * 4096 * sizeof(vxCountCell)));
    apm3 = apm2 + 33 * 4096;
    for (int j = 0; j < 33; j++) {
        vxCountCell cell;
        // Bucket j starts with a ratio that climbs from 0 of 100 at j = 0, through 3 of 6 in the
        // middle, to 100 of 100 at j = 32. Bucket 20 gets 7 of 8. The small totals sit near the
        // middle.
        cell.ones = kCountCurve[32 - j];
        cell.total = static_cast<uint8_t>(kCountCurve[j] + kCountCurve[32 - j]);
        for (int k = 0; k < 4096; k++) apm2[j * 4096 + k] = apm3[j * 4096 + k] = cell;
    }
}

vxUlmixBase::~vxUlmixBase() = default;
