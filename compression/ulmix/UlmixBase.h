// vxUlmixBase: the model of the Ulmix codec (id 5), shared by the decoder and its encoder
// twin.
//
// A bitwise context-mixing model. Before each byte `startByte`(previous byte) runs the byte
// update (history, token and order hashes, match trees) and selects, for every context
// component, the slot it uses for the next eight bits. For each bit `predict` gathers the
// mixer inputs (152 with the image model on, 147 otherwise) in a fixed order, mixes them under
// four selector contexts, refines the mix with three adaptive probability maps and blends the
// four estimates; it returns the 12-bit probability of a zero (1..4095). `update`(bit) then
// trains everything. The coder (ArithDecoder or its encoder twin) stays outside: the caller
// splits its interval at x1 + p0 * ((x2 - x1) / 4096) and passes the bit back.
//
// The files of this folder: UlmixMemory.cpp (construction and memory plan), UlmixContexts.cpp
// (byte update, context selection, record detector, image and token-repeat models),
// MatchTree.cpp (the match trees), UlmixPredict.cpp (the per-bit cycle) and
// UlmixDecompressor.cpp (the vxIDecompressor with the in-stream escape).
#pragma once

#include <cstddef>
#include <cstdint>

#include "compression/Allocator.h"
#include "compression/cm/Cells.h"
#include "compression/cm/EMHashing.h"
#include "compression/cm/HistoryStateTable.h"
#include "compression/cm/Logistic.h"
#include "compression/cm/Mixer.h"
#include "compression/cm/NibbleModel.h"
#include "compression/cm/SlotTable.h"
#include "compression/ulmix/MatchTree.h"

// Character classes of the word model: 0 controls, space and 127; 1 punctuation; 2 digits;
// 3 letters and bytes from 128.
inline int ulmixCharClass(int c) {
    if (c <= 32 || c == 127) return 0;
    if (c >= '0' && c <= '9') return 2;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 128) return 3;
    return 1;
}

// The sizes the memory budget M (bytes) gives.
struct UlmixPlan {
    uint32_t window = 0;     // W, history bytes
    uint32_t trees = 0;      // T
    uint32_t nodes = 0;      // D, nodes per tree
    int64_t rest = 0;        // B, the budget left for the shared slot tables
    size_t tableBytes[4] = {};  // S0..S3

    static UlmixPlan of(uint32_t budget);
};

class vxUlmixBase : public vxEMHashing {
public:
    static constexpr int kInputs = 152;
    static constexpr int kMixerContexts = 2048;
    static constexpr int kSelectors = 4;
    static constexpr int kHashedComponents = 8 + 18 + 22 + 5 + 15;

    explicit vxUlmixBase(uint32_t budget, vxIAllocator* allocator = &vxAllocator::instance());
    ~vxUlmixBase();
    vxUlmixBase(const vxUlmixBase&) = delete;
    vxUlmixBase& operator=(const vxUlmixBase&) = delete;

    // Byte update with the byte just coded (0 before the first) and context selection.
    void startByte(int c) {
        byteUpdate(c);
        selectContexts();
    }
    // The 12-bit probability that the next bit is a zero (1..4095).
    int predict();
    void update(int bit);
    // The in-stream escape: image width (0 switches the image inputs off) and pixel bytes.
    void setImage(int width, int bytes) {
        imageWidth = width;
        pixelBytes = bytes;
    }

    void byteUpdate(int c);
    void selectContexts();

    // The byte k back from the next byte (reads before ring index 0 give index 0).
    uint8_t byteBack(int64_t k) const {
        int64_t i = int64_t(position - lapBase) - k;
        if (i < 0) return history[0];
        if (i >= int64_t(W)) i -= W;
        return history[i];
    }

    // ---- memory
    class Blocks {
    public:
        explicit Blocks(vxIAllocator* a) : allocator(a) {}
        ~Blocks();
        Blocks(const Blocks&) = delete;
        Blocks& operator=(const Blocks&) = delete;
        void* take(size_t bytes);

    private:
        vxIAllocator* allocator;
        void* blocks[16] = {};
        int count = 0;
    };
    vxIAllocator* allocator = nullptr;
    Blocks blocks;
    UlmixPlan plan;
    const CmTables* tables = nullptr;
    const vxHistoryStateTable* historyTable = nullptr;

    // ---- history
    uint32_t random[16] = {};
    uint32_t W = 0;
    uint8_t* history = nullptr;
    uint32_t position = 0;
    uint32_t lapBase = 0;
    uint8_t recent[17] = {};
    uint32_t lastPos[8][256] = {};
    uint8_t isText = 0;
    uint16_t bits16 = 0;

    // ---- token hashes: current pair and five earlier ones (index 1..5)
    uint32_t wordHash = 0, wordCheck = 0, word[6] = {}, wordChecks[6] = {};
    uint32_t gapHash = 0, gapCheck = 0, gap[6] = {}, gapChecks[6] = {};
    uint32_t tokenHash = 0, tokenCheck = 0, token[6] = {}, tokenChecks[6] = {};
    uint8_t inWord = 0;
    uint32_t wordLength = 0;
    uint32_t tokenLength = 0;

    uint32_t orderHash[28] = {};
    uint32_t orderCheck[28] = {};

    uint32_t followByte[256] = {};
    uint16_t* followPair = nullptr;  // 65536

    // ---- record detector
    uint32_t recordLength = 3;
    uint32_t previousRecordLength = 3;
    uint32_t recordVotes = 0;
    uint32_t previousVotes = 0;
    uint32_t recordHistory[9] = {};
    int imageWidth = 0;
    int pixelBytes = 1;
    int channel = 0;

    // ---- image model
    int predGap = 128, predChannelA = 128, predChannelB = 128, predMed = 128, predBlend = 128;
    int texture = 0;
    int energy = 0;
    uint32_t* errMap[3] = {};  // 65536 squared errors each
    uint32_t errOffset = 0;
    uint32_t errRun[3] = {};
    int32_t biasSum[2048] = {};
    int32_t biasCount[2048] = {};
    vxHistogram* histograms = nullptr;  // 48

    // ---- token-repeat model
    uint8_t curToken[64] = {}, spaceToken[64] = {}, lineToken[64] = {};
    int curLen = 0, spaceLen = 0, lineLen = 0;
    int spaceAgree = 0, lineAgree = 0;
    uint8_t repeatOff = 1;
    uint8_t useSpaceList = 0;
    int repeatBias = 1;

    // ---- match model
    vxMatchTrees matchTrees;
    uint32_t matchAges[256] = {};
    uint32_t treeIndex = 0;
    uint32_t treeMatchLength = 0;
    uint32_t followPos = 0;
    uint32_t followLength = 0;
    uint8_t matchFlag = 0;

    // ---- context components
    vxSlotTable shared[4];
    vxSlotTable historyTables[5];
    vxNibbleModel order[8];   // orders 2, 3, 4, 5, 6, 7, 8, 12
    vxNibbleModel direct1;    // order 1
    vxNibbleModel direct0;    // order 0
    vxNibbleModel groupA[18];
    vxNibbleModel groupB[22];
    vxNibbleModel groupC[15];
    vxHistoryModel historyModels[5];  // orders 1, 2, 3, 4, 8
    vxSlotUser* hashedInOrder[kHashedComponents] = {};  // the hashed ones in update order
    uint8_t* directArea0 = nullptr;   // 17 slots
    uint8_t* directArea1 = nullptr;   // 4352 slots
    uint8_t* stateBytes = nullptr;    // 131393
    uint16_t directMap[256] = {};
    int longestOrder = 0;

    // ---- per bit
    int bitCount = 0;
    int partial = 1;
    int node = 1;

    // ---- mixing, refinement and blend
    vxMixer mixer;
    uint16_t* apm1 = nullptr;     // 33 x 1024
    vxCountCell* apm2 = nullptr;  // 33 x 4096
    vxCountCell* apm3 = nullptr;  // 33 x 4096
    int32_t blendWeight[4] = {0x8000, 0xB000, 0x5000, 0x8000};
    uint32_t blendSeed = 0;
    int estimate[4] = {};  // e1..e4
    int P1 = 0;
    int bucket = 0;        // j
    int c1ctx = 0, c2ctx = 0, c3ctx = 0;
    uint32_t X0 = 0, X1 = 0;
    uint32_t recordA = 0, recordB = 0;  // the bytes one and two records up, for X0 and X1

private:
    void setSelectors();
    void detectRecord();
    void imageBookkeeping();
    void imagePredictions();
    void tokenRepeat();
    void renormalise();
    uint32_t agePosition(uint32_t age) const;
    // A bucket's first cache line holds its check words and is fetched ahead of the lookup
    // (vxSlotTable::prefetchCheckLine); the second is needed only when the slot found, or one
    // the nibble's end moves, reaches into it, or for a miss (whose slot claim weighs slots
    // 1..3).
    static void prefetchRestIfNeeded(const vxSlotUser& c) {
#if defined(__GNUC__)
        const uint8_t* b = c.table->memory + c.bucketOffset;
        if (!c.slot || (reinterpret_cast<uintptr_t>(b) & 63) + 32 + 16 * c.position > 64) __builtin_prefetch(b + 79);
#else
        (void)c;
#endif
    }
};
