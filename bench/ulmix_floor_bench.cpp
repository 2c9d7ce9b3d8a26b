// A lower bound on the Ulmix decoder's time (codec id 5): the part of its work per bit that no
// implementation of the model can leave out, timed alone with the real access pattern, beside
// `zpaq x` of the same data packed with -m5.
//
// Every byte the model looks up one bucket per hashed component and nibble (68 components,
// two nibbles; buckets of 80 bytes over the 256 MiB budget), and every bit it mixes its inputs
// (147, or 152 with the image model) under four chosen weight sets and trains those four sets.
// The benchmark runs the real model over the data once (untimed) and records, per nibble, the
// bucket each component looks up and, per bit, the four weight sets chosen; it also keeps a
// ring of real input vectors. It then times, over tables and a mixer of the real sizes:
//   lookups  per nibble: the four check words of every component's bucket compared and the
//            chosen slot's node states read and written for each of the nibble's four bits,
//            with every bucket of the *next* nibble prefetched beforehand (an ideal lookahead
//            that the decoder, which learns the next nibble only when it is decoded, cannot
//            have; both cache lines of each bucket: fetching only the lines the model reads
//            measured slower here);
//   mixer    per bit: the four dot products, the second mixer over the four outputs, and the
//            training of the four sets and of the second mixer, at the widest vector width the
//            machine offers (AVX2 when present, else SSE2);
//   both     the two interleaved as the decoder would, nibble by nibble.
// Left out as if free: computing the 147 inputs from the slots, the state and map updates,
// slot claims, context hashing, the refinement stages, the match and image models and the
// arithmetic decoder. The result is therefore well below what any decoder can reach; if even
// it exceeds 1.5x zpaq's time, the goal cannot be met with this model.
//
// usage: ulmix_floor_bench [CORPUS_DIR [BYTES [BUDGET_MIB]]]
//   CORPUS_DIR holds text.txt and x86.bin (default /tmp/corpus); BYTES (default 1048576) is the
//   sample length taken from the start of each; BUDGET_MIB defaults to 256.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/BenchSupport.h"
#include "bench/support/FloorSupport.h"
#include "compression/CodecFactory.h"
#include "compression/cm/Logistic.h"
#include "compression/ulmix/UlmixBase.h"
#include "writer/ulmix/UlmixEncoder.h"

namespace {

using bench::cpuSeconds;

constexpr int kComponents = vxUlmixBase::kHashedComponents;  // 68
constexpr int kTables = 9;                                    // 4 shared, 5 private
constexpr int kWidth = 152;                                   // padded mixer width
constexpr int kRing = 4096;                                   // recorded input vectors

// What the model did: per nibble, kComponents lookups (table id << 28 | bucket offset / 16);
// per bit, the four chosen weight sets, the input count and the bit.
struct Recording {
    size_t tableBytes[kTables] = {};
    std::vector<uint32_t> lookups;
    std::vector<uint16_t> sets;   // 4 per bit
    std::vector<uint8_t> counts;  // per bit
    std::vector<uint8_t> bits;    // per bit
    std::vector<int16_t> inputs;  // kRing vectors of kWidth
};

void recordLookups(const vxUlmixBase& m, const vxSlotTable* const* tables, std::vector<uint32_t>& out) {
    auto one = [&](const vxSlotUser& c) {
        int id = 0;
        while (tables[id] != c.table) id++;
        out.push_back(static_cast<uint32_t>(id) << 28 | c.bucketOffset / 16);
    };
    for (const vxNibbleModel& c : m.order) one(c);
    for (const vxNibbleModel& c : m.groupA) one(c);
    for (const vxNibbleModel& c : m.groupB) one(c);
    for (const vxHistoryModel& c : m.historyModels) one(c);
    for (const vxNibbleModel& c : m.groupC) one(c);
}

Recording record(const std::vector<uint8_t>& data, uint32_t budget) {
    Recording r;
    std::unique_ptr<vxUlmixBase> m(new vxUlmixBase(budget));
    const vxSlotTable* tables[kTables];
    for (int i = 0; i < 4; i++) tables[i] = &m->shared[i];
    for (int i = 0; i < 5; i++) tables[4 + i] = &m->historyTables[i];
    for (int i = 0; i < kTables; i++) r.tableBytes[i] = size_t(tables[i]->count) * tables[i]->bucketBytes();
    const size_t n = data.size();
    r.lookups.reserve(n * 2 * kComponents);
    r.sets.reserve(n * 32);
    r.counts.reserve(n * 8);
    r.bits.reserve(n * 8);
    r.inputs.resize(size_t(kRing) * kWidth + 16);  // the wide loads may read past the last
    const size_t every = n * 8 / kRing + 1;
    int previous = 0;
    size_t bitIndex = 0, kept = 0;
    for (size_t i = 0; i < n; i++) {
        m->startByte(previous);
        recordLookups(*m, tables, r.lookups);
        for (int b = 0; b < 8; b++) {
            m->predict();
            for (int s = 0; s < 4; s++) r.sets.push_back(static_cast<uint16_t>(m->mixer.selected[s]));
            r.counts.push_back(static_cast<uint8_t>(m->mixer.count));
            if (bitIndex++ % every == 0 && kept < kRing)
                std::memcpy(&r.inputs[kept++ * kWidth], m->mixer.input, sizeof(int16_t) * m->mixer.count);
            const int bit = (data[i] >> (7 - b)) & 1;
            r.bits.push_back(static_cast<uint8_t>(bit));
            m->update(bit);
            if (b == 3) recordLookups(*m, tables, r.lookups);
        }
        previous = data[i];
    }
    return r;
}

// ---- the lookups

using Tables = bench::FloorTables<kTables, 16>;
using Mixer = bench::FloorMixer<kWidth>;
constexpr size_t kWeightSets = size_t(4) * 2048;

// One nibble's lookups: each component's slot, then the four node states along the nibble's
// path, each read and written back.
inline uint32_t lookUpNibble(const Tables& t, const uint32_t* codes, const uint8_t* bits, uint32_t key) {
    uint32_t sink = 0;
    for (int c = 0; c < kComponents; c++) {
        uint8_t* slot = bench::findSlot<true>(t.bucket(codes[c]), key);
        int node = 1;
        for (int i = 0; i < 4; i++) {
            const int bit = bits[i];
            slot[node] = static_cast<uint8_t>(slot[node] + 1 + bit);
            node = 2 * node + bit;
        }
        sink += slot[0];
    }
    return sink;
}

// ---- the replays

// The per-bit work of the components at its simplest: each component's inputs read from its
// slot's node state through the fixed tables (as many inputs, of the same kinds, as the model
// gives the mixer), and after the bit the state's transition and, for the components with an
// adaptive map, the map's step. The 11 inputs of the match, token-repeat and direct state
// models and the image inputs are left at zero.
struct Components {
    uint16_t map[kComponents + 2][256];
    uint8_t direct[2][16] = {};
    uint8_t* slots[kComponents + 2] = {};
    Components() {
        const CmTables& t = cmTables();
        for (auto& m : map)
            for (int s = 0; s < 256; s++) m[s] = static_cast<uint16_t>(t.stateP[s] * 8);
    }
};

// Input kinds by component, in the mixer's order: 8 order (3 inputs, map), 2 direct (3, map),
// group A 18 (2), group B 17 (2) + 5 (2, map), history 5 (2), group C 15 (1). `order` lists
// them in that order as indexes into `slots` (the direct ones are 68 and 69).
struct Kind {
    uint8_t inputs;
    bool usesMap;
};

inline void componentInputs(Components& c, const Kind* kinds, int node, int16_t* in, int count) {
    const CmTables& t = cmTables();
    int k = 0;
    for (int i = 0; i < kComponents + 2; i++) {
        const int s = c.slots[i][node];
        const int a = c.map[i][s] >> 3;
        switch (kinds[i].inputs) {
            case 3:
                in[k++] = static_cast<int16_t>(t.stretch[a]);
                in[k++] = static_cast<int16_t>((a - 2048) >> 2);
                in[k++] = t.stateSt[s];
                break;
            case 2:
                in[k++] = static_cast<int16_t>(kinds[i].usesMap ? t.stretch[a] : t.stateSt[s]);
                in[k++] = static_cast<int16_t>(kinds[i].usesMap ? t.stateSt[s] : (t.stateP[s] - 2048) >> 2);
                break;
            default: in[k++] = t.stateSt[s]; break;
        }
        if (i == 9) in[k++] = 0;  // the constant after the direct components
    }
    while (k < count) in[k++] = 0;
}

inline void componentUpdates(Components& c, const Kind* kinds, int node, int bit) {
    const CmTables& t = cmTables();
    for (int i = 0; i < kComponents + 2; i++) {
        uint8_t& s = c.slots[i][node];
        if (kinds[i].usesMap) {
            uint16_t& a = c.map[i][s];
            a = static_cast<uint16_t>(a + (((bit << 15) - a) >> 7));
        }
        s = t.next[s][bit];
    }
}

enum class Part { lookups, mixer, both, model };

long replay(const Recording& r, const Tables& t, Mixer& m, bool avx2, Part part) {
    const size_t nibbles = r.lookups.size() / kComponents;
    long sink = 0;
    const bool look = part != Part::mixer, mix = part != Part::lookups, model = part == Part::model;
    // Slots in the mixer's order: orders (lookups 0..7), direct (68, 69), A (8..25), B
    // (26..47), history (48..52), C (53..67).
    Kind kinds[kComponents + 2];
    int order[kComponents + 2];
    {
        int k = 0;
        for (int i = 0; i < 8; i++) order[k] = i, kinds[k++] = Kind{3, true};
        for (int i = 0; i < 2; i++) order[k] = 68 + i, kinds[k++] = Kind{3, true};
        for (int i = 0; i < 18; i++) order[k] = 8 + i, kinds[k++] = Kind{2, false};
        for (int i = 0; i < 22; i++) order[k] = 26 + i, kinds[k++] = Kind{2, i >= 17};
        for (int i = 0; i < 5; i++) order[k] = 48 + i, kinds[k++] = Kind{2, false};
        for (int i = 0; i < 15; i++) order[k] = 53 + i, kinds[k++] = Kind{1, false};
    }
    std::unique_ptr<Components> comps(model ? new Components() : nullptr);
    alignas(32) int16_t in[kWidth + 16] = {};
    if (look) bench::prefetchBuckets<true>(t, &r.lookups[0], kComponents);
    for (size_t g = 0; g < nibbles; g++) {
        const uint32_t* codes = &r.lookups[g * kComponents];
        if (look) {
            if (g + 1 < nibbles) bench::prefetchBuckets<true>(t, codes + kComponents, kComponents);
            if (model) {
                for (int i = 0; i < kComponents + 2; i++) {
                    const int c = order[i];
                    comps->slots[i] = c < kComponents ? bench::findSlot<true>(t.bucket(codes[c]), static_cast<uint32_t>(g))
                                                      : comps->direct[c - kComponents];
                }
            } else {
                sink += lookUpNibble(t, codes, &r.bits[4 * g], static_cast<uint32_t>(g));
            }
        }
        if (mix) {
            int node = 1;
            for (size_t i = 4 * g; i < 4 * g + 4; i++) {
                const int16_t* v = &r.inputs[(i % kRing) * kWidth];
                if (model) {
                    componentInputs(*comps, kinds, node, in, r.counts[i]);
                    v = in;
                }
                sink += bench::mixBit<4, kWidth>(avx2, m, v, r.counts[i], &r.sets[4 * i], r.bits[i]);
                if (model) componentUpdates(*comps, kinds, node, r.bits[i]);
                node = 2 * node + r.bits[i];
            }
        }
    }
    return sink;
}

struct Figures {
    double decoder = 0, lookups = 0, mixer = 0, both = 0, bothKit = 0, model = 0, zpaq = 0;
};

Figures measure(const std::string& work, const std::string& name, const std::vector<uint8_t>& data, uint32_t budget) {
    Figures f;
    // The real decoder, for scale.
    const std::vector<uint8_t> coded = ulmixEncode(data, budget);
    std::vector<uint8_t> out(data.size());
    f.decoder = bench::bestSeconds(2, RUSAGE_SELF, [&] {
        bench::BytesSource source(coded);
        CodecHeader h;
        h.codecId = 5;
        h.codecParam = budget;
        vxIDecompressor* d = createDecompressor(h, &source);
        d->decompress(out.data(), static_cast<uint32_t>(out.size()));
        d->release();
    });
    if (out != data) std::fprintf(stderr, "%s: decoded bytes differ\n", name.c_str());

    const Recording r = record(data, budget);
    const bool avx2 = bench::haveAvx2();
    if (!bench::kernelsAgree<4, kWidth>(avx2, kWeightSets, r.inputs, kRing, r.counts, r.sets, r.bits))
        std::fprintf(stderr, "%s: the wide mixer kernel disagrees with the kit's\n", name.c_str());
    {
        Tables t(r.tableBytes);
        long sink = 0;
        auto best = [&](Part part, bool wide) {
            return bench::bestSeconds(3, RUSAGE_SELF, [&] {
                Mixer m(kWeightSets);
                sink += replay(r, t, m, wide, part);
            });
        };
        f.lookups = best(Part::lookups, avx2);
        f.mixer = best(Part::mixer, avx2);
        f.both = best(Part::both, avx2);
        f.bothKit = best(Part::both, false);
        f.model = best(Part::model, avx2);
        if (sink == 42) std::printf("\n");
    }

    const std::string archive = work + "/" + name + ".zpaq";
    std::remove(archive.c_str());
    if (bench::zpaqPacked(work, name, archive, "m5"))
        f.zpaq = bench::peerSeconds("rm -rf '" + work + "/x' && zpaq x '" + archive + "' -to '" + work + "/x' 2>/dev/null", 3);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string corpus = argc > 1 ? argv[1] : "/tmp/corpus";
    const size_t bytes = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1048576;
    const uint32_t budget = (argc > 3 ? static_cast<uint32_t>(std::atoi(argv[3])) : 256u) << 20;
    char work[] = "/tmp/ulmix_floor.XXXXXX";
    if (!mkdtemp(work)) return 1;
    std::printf("Ulmix floor, budget %u MiB, %zu-byte samples from %s; mixer kernels: %s; CPU seconds, best of 3\n",
                budget >> 20, bytes, corpus.c_str(), bench::haveAvx2() ? "AVX2" : "SSE2");
    for (const char* name : {"text.txt", "x86.bin"}) {
        std::vector<uint8_t> data = bench::readAll(corpus + "/" + name);
        if (data.size() < bytes) {
            std::printf("%-9s missing or short: run make_corpus.sh\n", name);
            continue;
        }
        data.resize(bytes);
        bench::writeAll(std::string(work) + "/" + name, data);
        const Figures f = measure(work, name, data, budget);
        std::printf("%-9s decoder %6.2f s | floor: lookups %5.2f s, mixer %5.2f s, both %5.2f s (kit's mixer %5.2f s); "
                    "with component inputs and updates %5.2f s\n",
                    name, f.decoder, f.lookups, f.mixer, f.both, f.bothKit, f.model);
        if (f.zpaq > 0)
            std::printf("%-9s zpaq x -m5 %5.2f s, goal (1.5x) %5.2f s; / zpaq: decoder %.2f, lookups + mixer %.2f, "
                        "with inputs and updates %.2f\n",
                        name, f.zpaq, 1.5 * f.zpaq, f.decoder / f.zpaq, f.both / f.zpaq, f.model / f.zpaq);
    }
    const std::string clean = std::string("rm -rf '") + work + "'";
    return std::system(clean.c_str()) == 0 ? 0 : 1;
}
