// A lower bound on the Quelm decoders' time (codec ids 6 to 9): the part of each variant's work
// that no exact decoder of it can leave out, timed alone with the real access pattern, beside
// `zpaq x` of the same data packed with -m3 and -m4 (as in quelm_bench).
//
// Every literal the model looks up one bucket per hashed component and nibble (variant 3: 3
// components, 2: 9, 1: 17, 0: 28 without images; 20-byte buckets, 80-byte ones in variant 0,
// over the tables the budget gives), and every literal bit it mixes its inputs (16, 32 or 40
// words) under one or two chosen weight sets and trains them. Every byte of every token goes
// into the ring and into its context's position list. The benchmark decodes the data once
// with the real model (untimed) and records, per nibble, the bucket each component looks up,
// per literal bit the chosen weight sets, the input count and the bit, and per token its type,
// length and distance; it also keeps a ring of real input vectors. It then times, over tables,
// lists and a mixer of the real sizes:
//   lookups  per nibble: the check words of every component's bucket compared and the chosen
//            slot's node states read and written for each of the nibble's four bits, with every
//            bucket of the *next* nibble prefetched beforehand (an ideal lookahead that the
//            decoder, which learns the next nibble only when it is decoded, cannot have);
//   mixer    per literal bit: the dot products, for two sets the second mixer over their
//            outputs, and the training, at the widest vector width the machine offers (AVX2
//            when present, else SSE2);
//   tokens   per token: its bytes copied in the ring and inserted into the position lists;
//   floor    the three interleaved as the decoder would, token by token and nibble by nibble;
//   model    the floor plus the inputs computed from the slots' states (the kinds and count
//            of the real model: two with the adaptive map for the order components, one for
//            the others, the byte trees, the direct state table, the constant), the state
//            transitions and map steps after the bit, the refinement stage and the order hashes
//            of the literal's context (recomputed from the last bytes, as a decoder that hashes
//            only before literals would).
// Left out as if free: the arithmetic decoder and the token type, length and distance
// decisions, the word, token and record contexts and their hashing, slot claims, the byte
// update of copied bytes beyond the lists, and the kernel's first touch of the tables (shown
// apart as `faults`: fresh tables of the real sizes, one write to every page the recording
// touches). The floor is therefore below what any decoder can reach; a variant whose floor is
// already slower than its zpaq peer cannot meet its goal with this model.
//
// usage: quelm_floor_bench [CORPUS_DIR [BUDGET_MIB [ID]]]
//   CORPUS_DIR holds text.txt and x86.bin (default /tmp/corpus, built by make_corpus.sh);
//   BUDGET_MIB defaults to 64; ID (6..9) limits the run to one variant.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/BenchSupport.h"
#include "bench/support/FloorSupport.h"
#include "compression/cm/Logistic.h"
#include "compression/quelm/QuelmDecompressor.h"
#include "writer/quelm/QuelmEncoder.h"

namespace {

constexpr int kTables = 5;   // table1, table2, table3, the two private ones of variant 0
constexpr int kWidth = 48;   // padded mixer width
constexpr int kRing = 4096;  // recorded input vectors
constexpr int kMaxComponents = 32;

struct Token {
    uint8_t type;
    uint32_t length;
    uint32_t distance;
};

// What the model did: per nibble, `components` lookups (table id << 28 | bucket offset / 4);
// per literal bit the chosen weight sets, the input count and the bit.
struct Recording {
    int variant = 0;
    int components = 0;
    int orders = 0;  // the first `orders` components use the adaptive map
    int sets = 1;
    int contexts = 256;
    uint32_t window = 0;
    uint32_t listLength = 0;
    size_t tableBytes[kTables] = {};
    uint32_t bucketBytes = 20;
    std::vector<uint32_t> lookups;
    std::vector<uint16_t> selected;  // `sets` per bit
    std::vector<uint8_t> counts;     // per bit
    std::vector<uint8_t> bits;       // per bit
    std::vector<Token> tokens;
    std::vector<int16_t> inputs;     // kRing vectors of kWidth
};

// The components in use without images, in the mixer's order.
int componentsOf(vxQuelmBase& m, vxNibbleModel** out) {
    const QuelmVariant& K = *m.v;
    int n = 0;
    for (int i = 0; i < K.orderCount; i++) out[n++] = &m.order[i];
    if (m.variant <= 2) {
        for (int i = 0; i < K.groupV; i++) out[n++] = &m.groupV[i];
        for (int i = 0; i < K.groupW; i++) out[n++] = &m.groupW[i];
        for (int i = 0; i < K.groupU - 1; i++) out[n++] = &m.groupU[i];
    }
    return n;
}

// The decoder's coder, watching the model at every literal bit (the mixer holds its inputs
// between predict and update; token decisions come with an empty mixer).
struct RecordingCoder : QuelmDecoderCoder {
    RecordingCoder(ArithDecoder& d, vxQuelmBase& model, Recording& rec, size_t expectedBits)
        : QuelmDecoderCoder(d), m(model), r(rec) {
        n = componentsOf(m, components);
        for (int i = 0; i < n; i++) {
            const vxSlotTable* t = components[i]->table;
            ids[i] = t == &m.table1 ? 0 : t == &m.table2 ? 1 : t == &m.table3 ? 2 : t == &m.privateW7 ? 3 : 4;
        }
        every = expectedBits / kRing + 1;
    }
    int decide(uint32_t mid, int b) {
        const bool literal = m.mixer.count > 0;
        if (literal) {
            if (m.imageOn) std::fprintf(stderr, "image input in a recording: not modelled\n");
            if (m.bitCount == 0 || m.bitCount == 4)
                for (int i = 0; i < n; i++)
                    r.lookups.push_back(uint32_t(ids[i]) << 28 | components[i]->bucketOffset / 4);
            for (int s = 0; s < r.sets; s++) r.selected.push_back(static_cast<uint16_t>(m.mixer.selected[s]));
            r.counts.push_back(static_cast<uint8_t>(m.mixer.count));
            if (bitIndex++ % every == 0 && kept < kRing)
                std::memcpy(&r.inputs[kept++ * kWidth], m.mixer.input, sizeof(int16_t) * m.mixer.count);
        }
        const int bit = QuelmDecoderCoder::decide(mid, b);
        if (literal) r.bits.push_back(static_cast<uint8_t>(bit));
        return bit;
    }
    vxQuelmBase& m;
    Recording& r;
    vxNibbleModel* components[kMaxComponents] = {};
    int ids[kMaxComponents] = {};
    int n = 0;
    size_t every = 1, bitIndex = 0, kept = 0;
};

template <int V>
Recording record(const std::vector<uint8_t>& coded, size_t bytes, uint32_t budget, size_t literals) {
    Recording r;
    bench::BytesSource source(coded);
    ArithDecoder* decoder = new ArithDecoder(&source);
    std::unique_ptr<vxQuelmBase> m(new vxQuelmBase(V, budget));
    r.variant = V;
    r.orders = m->v->orderCount;
    r.sets = m->v->mixerSets;
    r.contexts = m->v->mixerContexts;
    r.window = m->W;
    r.listLength = m->positions.L;
    r.bucketBytes = m->table1.bucketBytes();
    const vxSlotTable* tables[kTables] = {&m->table1, &m->table2, &m->table3, &m->privateW7, &m->privateW8};
    for (int i = 0; i < kTables; i++) r.tableBytes[i] = size_t(tables[i]->count) * tables[i]->bucketBytes();
    r.inputs.resize(size_t(kRing) * kWidth + 16);
    {
        RecordingCoder coder(*decoder, *m, r, literals * 8);
        r.components = coder.n;
        r.lookups.reserve(literals * 2 * coder.n);
        r.selected.reserve(literals * 8 * r.sets);
        r.counts.reserve(literals * 8);
        r.bits.reserve(literals * 8);
        static const QuelmToken none;
        while (m->position < bytes) {
            const uint32_t before = m->position;
            const int type = m->codeToken<V>(coder, none);
            if (type == QuelmToken::Escape) continue;
            r.tokens.push_back(Token{static_cast<uint8_t>(type), m->position - before, type == 0 ? 0 : m->rep[0]});
        }
    }
    RefCounted::release(decoder);
    return r;
}

Recording recordOf(int variant, const std::vector<uint8_t>& coded, size_t bytes, uint32_t budget, size_t literals) {
    switch (variant) {
        case 0: return record<0>(coded, bytes, budget, literals);
        case 1: return record<1>(coded, bytes, budget, literals);
        case 2: return record<2>(coded, bytes, budget, literals);
        default: return record<3>(coded, bytes, budget, literals);
    }
}

// ---- the tables

using Tables = bench::FloorTables<kTables, 4>;
using Mixer = bench::FloorMixer<kWidth>;
size_t weightSets(const Recording& r) { return size_t(r.sets) * r.contexts; }

// The first touch of every page the recording's lookups reach, in fresh tables.
double faultSeconds(const Recording& r) {
    const double t0 = bench::cpuSeconds(RUSAGE_SELF);
    {
        Tables t(r.tableBytes, false);
        for (uint32_t code : r.lookups) t.bucket(code)[0] = 1;
    }
    return bench::cpuSeconds(RUSAGE_SELF) - t0;
}

// ---- the per-bit work of the components at its simplest

struct Components {
    uint16_t map[kMaxComponents][256];
    uint8_t* slots[kMaxComponents] = {};
    uint8_t tree0[256] = {};
    uint8_t tree1[65536] = {};
    std::vector<uint8_t> stateBytes = std::vector<uint8_t>(262144);
    std::vector<uint16_t> apm = std::vector<uint16_t>(33 * 1024, 32768);
    Components() {
        const CmTables& t = cmTables();
        for (auto& m : map)
            for (int s = 0; s < 256; s++) m[s] = static_cast<uint16_t>(t.stateP[s] * 8);
    }
};

enum class Part { lookups, mixer, tokens, floor, model };

struct Replay {
    const Recording& r;
    const Tables& t;
    Mixer& m;
    bool avx2;
    Part part;
    // ring and lists of the real sizes
    std::vector<uint8_t> ring;
    std::vector<uint32_t> lists;
    uint32_t listCount[256] = {};
    Replay(const Recording& rec, const Tables& tables, Mixer& mixer, bool wide, Part p)
        : r(rec), t(tables), m(mixer), avx2(wide), part(p), ring(rec.window), lists(size_t(rec.listLength) * 256) {}

    template <int S, bool Large>
    long run() {
        const bool look = part == Part::lookups || part >= Part::floor;
        const bool mix = part == Part::mixer || part >= Part::floor;
        const bool copy = part == Part::tokens || part >= Part::floor;
        const bool model = part == Part::model;
        const int nc = r.components;
        const CmTables& ct = cmTables();
        std::unique_ptr<Components> comps(model ? new Components() : nullptr);
        alignas(32) int16_t in[kWidth + 16] = {};
        long sink = 0;
        size_t g = 0;       // nibble
        uint32_t pos = 0;   // absolute position
        const uint32_t W = r.window, L = r.listLength;
        uint32_t h[9] = {};
        const size_t nibbles = r.lookups.size() / (nc ? nc : 1);
        if (look && nibbles) bench::prefetchBuckets<Large>(t, &r.lookups[0], nc);
        for (const Token& k : r.tokens) {
            if (k.type == 0) {
                int byte = 1;
                if (model) {
                    // the order hashes of the context, from the last bytes
                    uint32_t x = 0;
                    for (int o = 1; o <= 8; o++) {
                        const uint8_t c = ring[(pos - o) % W];
                        x = (x + uint32_t(c) * 0x9E3779B1u) ^ (x >> 7);
                        h[o] = x;
                    }
                    sink += h[2] ^ h[4];
                }
                for (int half = 0; half < 2; half++, g++) {
                    const uint32_t* codes = &r.lookups[g * nc];
                    if (look) {
                        if (g + 1 < nibbles) bench::prefetchBuckets<Large>(t, codes + nc, nc);
                        for (int c = 0; c < nc; c++) {
                            uint8_t* s = bench::findSlot<Large>(t.bucket(codes[c]), static_cast<uint32_t>(g));
                            if (model)
                                comps->slots[c] = s;
                            else {
                                int node = 1;
                                for (int i = 0; i < 4; i++) {
                                    const int bit = r.bits[4 * g + i];
                                    s[node] = static_cast<uint8_t>(s[node] + 1 + bit);
                                    node = 2 * node + bit;
                                }
                                sink += s[0];
                            }
                        }
                    }
                    int node = 1;
                    for (size_t i = 4 * g; i < 4 * g + 4; i++) {
                        const int bit = r.bits[i];
                        const int16_t* v = &r.inputs[(i % kRing) * kWidth];
                        int apmAt = 0;
                        if (model) {
                            int n = 0;
                            for (int c = 0; c < nc; c++) {
                                const uint8_t* s = comps->slots[c];
                                const int st = s[node];
                                const int run = ct.run[s[0]][node];
                                if (c < r.orders) in[n++] = static_cast<int16_t>(ct.stretch[comps->map[c][st] >> 3] + run);
                                in[n++] = static_cast<int16_t>(ct.stateSt[st] + run);
                                if (c == r.orders - 1) {
                                    in[n++] = ct.stateSt[comps->tree1[(pos & 0xFF00) | byte]];
                                    in[n++] = ct.stateSt[comps->tree0[byte]];
                                    in[n++] = 0;
                                }
                            }
                            if (r.variant <= 1) in[n++] = ct.stateSt[comps->stateBytes[(pos * 64 + i) & 0x3FFFF]];
                            while (n < r.counts[i]) in[n++] = 0;
                            v = in;
                        }
                        const int e = mix ? bench::mixBit<S, kWidth>(avx2, m, v, r.counts[i], &r.selected[S * i], bit) : 2048;
                        if (model) {
                            const int st = ct.apmStretch[e];
                            apmAt = (st >> 5) * 1024 + ((byte << 2) & 1023);
                            const int w = st & 31;
                            const int rr = (23 * (w * (comps->apm[apmAt + 1024] >> 4) + (32 - w) * (comps->apm[apmAt] >> 4)) +
                                            288 * e + 512) >> 11;
                            sink += rr;
                            updateCell16(comps->apm[apmAt], bit);
                            updateCell16(comps->apm[apmAt + 1024], bit);
                            for (int c = 0; c < nc; c++) {
                                uint8_t& st2 = comps->slots[c][node];
                                if (c < r.orders) updateMap(comps->map[c][st2], bit);
                                st2 = ct.next[st2][bit];
                            }
                            uint8_t& a = comps->tree1[(pos & 0xFF00) | byte];
                            a = ct.next[a][bit];
                            uint8_t& b0 = comps->tree0[byte];
                            b0 = ct.next[b0][bit];
                            if (r.variant <= 1) {
                                uint8_t& x = comps->stateBytes[(pos * 64 + i) & 0x3FFFF];
                                x = ct.next[x][bit];
                            }
                        } else {
                            sink += e;
                        }
                        node = 2 * node + bit;
                        byte = 2 * byte + bit;
                    }
                }
                if (copy) {
                    ring[pos % W] = static_cast<uint8_t>(byte);
                    const int ctx = ring[(pos - 1) % W];
                    lists[size_t(ctx) * L + listCount[ctx]++ % L] = pos;
                    pos++;
                }
            } else if (copy) {
                uint32_t from = (pos - k.distance) % W, to = pos % W;
                int ctx = ring[(pos - 1) % W];
                for (uint32_t n = 0; n < k.length; n++) {
                    const uint8_t b = ring[from];
                    if (++from == W) from = 0;
                    ring[to] = b;
                    if (++to == W) to = 0;
                    lists[size_t(ctx) * L + listCount[ctx]++ % L] = pos + n;
                    ctx = b;
                }
                pos += k.length;
            }
        }
        return sink + ring[pos % W];
    }
};

long replay(const Recording& r, const Tables& t, bool avx2, Part part) {
    Mixer m(weightSets(r));
    Replay p(r, t, m, avx2, part);
    const bool large = r.bucketBytes != 20;
    if (r.sets == 2) return large ? p.run<2, true>() : p.run<2, false>();
    return large ? p.run<1, true>() : p.run<1, false>();
}

struct Figures {
    double decoder = 0, lookups = 0, mixer = 0, tokens = 0, floor = 0, model = 0, faults = 0;
};

Figures measure(int id, const std::vector<uint8_t>& data, uint32_t budget, bool avx2) {
    Figures f;
    QuelmEncodeCounts counts;
    const std::vector<uint8_t> coded = quelmEncode(data.data(), data.size(), id, budget, {}, &counts);
    std::vector<uint8_t> out(data.size());
    f.decoder = bench::bestSeconds(3, RUSAGE_SELF, [&] {
        bench::BytesSource source(coded);
        vxQuelmDecompressor* d = new vxQuelmDecompressor(id - 6, &source, budget);
        d->decompress(out.data(), static_cast<uint32_t>(out.size()));
        d->release();
    });
    if (out != data) std::fprintf(stderr, "id %d: decoded bytes differ\n", id);

    const Recording r = recordOf(id - 6, coded, data.size(), budget, counts.literals);
    if (!(r.sets == 2 ? bench::kernelsAgree<2, kWidth>(avx2, weightSets(r), r.inputs, kRing, r.counts, r.selected, r.bits)
                      : bench::kernelsAgree<1, kWidth>(avx2, weightSets(r), r.inputs, kRing, r.counts, r.selected, r.bits)))
        std::fprintf(stderr, "id %d: the wide mixer kernel disagrees with the reference\n", id);
    f.faults = 1e30;
    for (int i = 0; i < 3; i++) {
        const double s = faultSeconds(r);
        if (s < f.faults) f.faults = s;
    }
    Tables t(r.tableBytes);
    long sink = 0;
    auto time = [&](Part part) { return bench::bestSeconds(3, RUSAGE_SELF, [&] { sink += replay(r, t, avx2, part); }); };
    f.lookups = time(Part::lookups);
    f.mixer = time(Part::mixer);
    f.tokens = time(Part::tokens);
    f.floor = time(Part::floor);
    f.model = time(Part::model);
    if (sink == 42) std::printf("\n");
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : "/tmp/corpus";
    const uint32_t budget = (argc > 2 ? static_cast<uint32_t>(std::atoi(argv[2])) : 64u) << 20;
    const int only = argc > 3 ? std::atoi(argv[3]) : 0;
    const bool avx2 = bench::haveAvx2();
    std::printf("Quelm floor, budget %u MiB, inputs from %s; mixer kernels: %s; CPU seconds, best of 3\n", budget >> 20,
                dir.c_str(), avx2 ? "AVX2" : "SSE2");
    std::printf("%-9s %2s %7s | %7s %7s %7s %7s %7s %7s | %6s %6s | %8s %8s %8s %8s %8s %8s\n", "input", "id", "decoder",
                "lookups", "mixer", "tokens", "floor", "model", "faults", "zpaq", "peer", "floor/z", "model/z", "dec/z",
                "z/floor", "z/model", "z/dec");
    for (const char* name : {"text.txt", "x86.bin"}) {
        const std::vector<uint8_t> data = bench::readAll(dir + "/" + name);
        if (data.empty()) {
            std::fprintf(stderr, "missing %s/%s (run make_corpus.sh)\n", dir.c_str(), name);
            return 1;
        }
        const double m3 = bench::zpaqDecodeSeconds(dir, name, "m3", "quelm_floor_scratch");
        const double m4 = bench::zpaqDecodeSeconds(dir, name, "m4", "quelm_floor_scratch");
        for (int id = 6; id <= 9; id++) {
            if (only && id != only) continue;
            const Figures f = measure(id, data, budget, avx2);
            const double z = id >= 8 ? m3 : m4;
            std::printf("%-9s %2d %7.3f | %7.3f %7.3f %7.3f %7.3f %7.3f %7.3f | %6.3f %6s | %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f\n",
                        name, id, f.decoder, f.lookups, f.mixer, f.tokens, f.floor, f.model, f.faults, z,
                        id >= 8 ? "-m3" : "-m4", f.floor / z, f.model / z, f.decoder / z, z / f.floor, z / f.model,
                        z / f.decoder);
            std::fflush(stdout);
        }
    }
    return 0;
}
