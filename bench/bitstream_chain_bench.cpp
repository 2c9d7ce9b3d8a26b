// The speed bound of the bit-stream decoder (codec ids 3 and 4): the latency of the serial
// part of one bit's prediction, measured alone with real inputs.
//
// Each bit's probability comes from a chain that cannot be split: a running log-odds a goes
// through every used order (longest first), each step being
//     la = logAdd(a, 0); a = logAdd(x0, a - la + 200) - logAdd(x1, -la + 200)
// with (x0, x1) the order's estimate plus its weight, and after the last order through the
// match blend and the conversion to a 12-bit probability; the next bit's chain needs this
// bit, that is this probability. Everything else (loading entries, costing counts, learning)
// can overlap with the chain.
//
// The benchmark decodes the text with the real decoder while recording every bit's chain
// inputs (the base log-odds, (x0, x1) per order and the two match terms), checks that a replay
// of the chain gives the decoder's probabilities, and times the replay with each bit's chain
// made to wait for the previous bit's probability. It also times a loop of dependent adds to
// turn seconds into cycles. The result is the MiB/s that the chain alone allows, beside
// the full decoder and `zpaq x` of the text packed with -m3.
//
// usage: bitstream_chain_bench [CORPUS_DIR [WORK_DIR [BYTES]]]
//   CORPUS_DIR holds text.txt (default /tmp/corpus); WORK_DIR (default /tmp/vx-bitstream-bench)
//   keeps the zpaq archive; BYTES (default 1048576) is the length of text used.
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <string>
#include <vector>

#include "bench/support/BenchSupport.h"
#include "compression/ArithmeticDecoder.h"
#include "compression/bitstream/BitStreamModel.h"
#include "writer/bitstream/BitStreamEncoder.h"

namespace {

using bench::cpuSeconds;

// The recorded inputs of every bit: base log-odds, then (x0, x1) per order, then the match
// terms (g0 + w, g1 + w); `stride` ints a bit. `p` holds the decoder's probabilities.
struct Recording {
    int orders = 0;
    int stride = 0;
    std::vector<int> in;
    std::vector<int> p;
};

const BitStreamTables& T() { return bitStreamTables(); }

int log2Of(int x) { return T().log2Of[x]; }

// The estimate (c0, c1) of a count pair, from the model's state (as the decoder costs it).
void costOf(const BitStreamModel& m, int k0, int k1, int& c0, int& c1) {
    if (k0 != 0 && k1 != 0) {
        const int s = log2Of(k0 + k1 + 3) + 2048;
        c0 = log2Of(2 * k0 + 3) - s;
        c1 = log2Of(2 * k1 + 3) - s;
        return;
    }
    const BitStreamModel::WeightPair& a = m.oneSided[k0 == 0 ? (k1 < 31 ? k1 : 31) : 32 + (k0 < 31 ? k0 : 31)];
    const int s = log2Of(a.a0 + a.a1);
    c0 = log2Of(a.a0) - s;
    c1 = log2Of(a.a1) - s;
}

// Records the inputs of the bits of bytes [from, size) while decoding the whole text.
template <int N>
Recording record(const std::vector<uint8_t>& coded, const std::vector<uint8_t>& text, size_t from) {
    constexpr BitStreamModel::OrderList list = BitStreamModel::ordersBelow(N);
    Recording r;
    r.orders = list.count;
    r.stride = list.count + 3;
    bench::BytesSource source(coded);
    ArithmeticDecoder* d = new ArithmeticDecoder(&source);
    BitStreamModel m(N);
    struct Coder {
        ArithmeticDecoder& d;
        Recording& r;
        bool keep;
        int operator()(int p) {
            if (keep) r.p.push_back(p);
            return d.decodeBit(static_cast<uint32_t>(p), 12);
        }
    } coder{*d, r, false};
    const uint32_t mask = static_cast<uint32_t>((uint64_t(1) << N) - 1);
    for (size_t n = 0; n < text.size(); n++) {
        coder.keep = n >= from;
        m.beginByte();
        int v = 0;
        for (int b = 0; b < 8; b++) {
            if (coder.keep) {
                const uint32_t h = m.history;
                int c0, c1;
                costOf(m, m.baseCounts[h & mask].k0, m.baseCounts[h & mask].k1, c0, c1);
                r.in.push_back(c0 - c1);
                for (int k = 0; k < list.count; k++) {
                    const int i = list.order[k];
                    const BitStreamModel::Entry& e = m.orderTables[i][h & ((1u << i) - 1)];
                    costOf(m, e.k0, e.k1, c0, c1);
                    r.in.push_back(c0 + e.w);
                    r.in.push_back(c1 + e.w);
                }
                int bit = 1, index = b;
                if (m.matchPosition != -1) {
                    bit = (m.historyBuffer[m.matchPosition] >> b) & 1;
                    index = b | ((m.matchLength < 31 ? m.matchLength : 31) << 3);
                }
                const BitStreamModel::Entry& e = m.matchTable[index];
                costOf(m, e.k0, e.k1, c0, c1);
                r.in.push_back((bit ? c0 : c1) + e.w);
                r.in.push_back((bit ? c1 : c0) + e.w);
            }
            v |= m.codeBit(b, coder) << b;
        }
        m.endByte(v);
        if (v != text[n]) {
            std::fprintf(stderr, "N = %d: decoded bytes differ at %zu\n", N, n);
            std::exit(1);
        }
    }
    RefCounted::release(d);
    return r;
}

// The chain, written for the shortest critical path: per order two rounds of
// (index of |d| -> correction lookup), with everything else beside them.
inline uint32_t logAddIndex(int d) {
    const int up = d + 2;
    const int down = 2 - d;
    const uint32_t j = static_cast<uint32_t>(up > down ? up : down) >> 2;
    return j < static_cast<uint32_t>(BitStreamTables::kLogAddZero) ? j : BitStreamTables::kLogAddZero;
}


// Compiler barrier: a block holding it is not turned into a conditional move.
#if defined(__GNUC__)
#define CHAIN_KEEP_BRANCH() asm volatile("")
#else
#define CHAIN_KEEP_BRANCH() (void)0
#endif

// The index and min(d, 0) of logAdd's correction for a difference d, in two forms: without
// branches (sign masks; the rare clamp as a branch), and with a branch on the sign of d,
// which is almost always negative past the first orders.
template <bool kBranchOnSign>
inline uint32_t indexOf(int d, int& low) {
    uint32_t j;
    if (kBranchOnSign) {
        if (d < 0) {
            j = static_cast<uint32_t>(2 - d) >> 2;
            low = d;
        } else {
            CHAIN_KEEP_BRANCH();
            j = static_cast<uint32_t>(d + 2) >> 2;
            low = 0;
        }
    } else {
        const int s = d >> 31;
        j = static_cast<uint32_t>(((d ^ s) - s) + 2) >> 2;
        low = d & s;
    }
    if (j > static_cast<uint32_t>(BitStreamTables::kLogAddZero)) {
        CHAIN_KEEP_BRANCH();
        j = BitStreamTables::kLogAddZero;
    }
    return j;
}

template <bool kBranchOnSign>
inline int logAddOf(const uint16_t* corr, int a, int b) {
    int low;
    const uint32_t j = indexOf<kBranchOnSign>(a - b, low);
    return a - low + corr[j];
}

// Replays the chain of every recorded bit; bit t + 1 starts from bit t's probability (a
// dependency the compiler cannot see through: p >> 12 is 0). Returns a checksum; `check`
// compares each probability with the decoder's.
template <int K, bool kBranchOnSign>
long replay(const Recording& r, bool check) {
    const BitStreamTables& t = T();
    const uint16_t* corr = t.logAddCorrection;
    const size_t bits = r.p.size();
    const int* in = r.in.data();
    long sum = 0;
    int p = 0;
    for (size_t n = 0; n < bits; n++, in += K * 2 + 3) {
        int a = in[0] + (p >> 12);
        for (int k = 0; k < K; k++) {
            const int x0 = in[1 + 2 * k], x1 = in[2 + 2 * k];
            // la = logAdd(a, 0) = max(a, 0) + ca; d0, d1: the differences of the two logAdds.
            int neg;
            const int ca = corr[indexOf<false>(a, neg)];
            const int pos = a - neg;
            const int d0 = (x0 - 200 - neg) + ca;
            const int d1 = (x1 - 200 + pos) + ca;
            int low0, low1;
            const uint32_t j0 = indexOf<kBranchOnSign>(d0, low0);
            const uint32_t j1 = indexOf<kBranchOnSign>(d1, low1);
            a = ((x0 - low0) - (x1 - low1)) + (corr[j0] - corr[j1]);
        }
        const int la = logAddOf<false>(corr, a, 0);
        const int l0 = a - la, l1 = -la;
        const int g0 = in[1 + 2 * K], g1 = in[2 + 2 * K];
        const int tt = logAddOf<false>(corr, g0, l0 + 1000) - logAddOf<false>(corr, g1, l1 + 1000);
        const int q = tt - logAddOf<false>(corr, tt, 0);
        int k = ((-2049 - q) >> 11) + 1;
        k = k < 0 ? 0 : k;
        p = t.expTable[-q - (k << 11)] >> (k < 12 ? k : 12);
        if (check && p != r.p[n]) {
            std::fprintf(stderr, "replay differs from the decoder at bit %zu\n", n);
            std::exit(1);
        }
        sum += p;
    }
    return sum;
}

template <int K>
void stats(const Recording& r) {
    const BitStreamTables& t = T();
    const uint16_t* corr = t.logAddCorrection;
    const int* in = r.in.data();
    long negA[32] = {}, negD0[32] = {}, negD1[32] = {}, clampA[32] = {}, clampD[32] = {};
    long flipA[32] = {}, flipD0[32] = {}, flipD1[32] = {};
    int lastA[32] = {}, lastD0[32] = {}, lastD1[32] = {};
    const size_t bits = r.p.size();
    for (size_t n = 0; n < bits; n++, in += K * 2 + 3) {
        int a = in[0];
        for (int k = 0; k < K; k++) {
            const int x0 = in[1 + 2 * k], x1 = in[2 + 2 * k];
            const int pos = a > 0 ? a : 0;
            const int neg = a - pos;
            const int ca = corr[logAddIndex(a)];
            const int d0 = (x0 - 200 - neg) + ca;
            const int d1 = (x1 - 200 + pos) + ca;
            negA[k] += a < 0; negD0[k] += d0 < 0; negD1[k] += d1 < 0;
            flipA[k] += (a < 0) != lastA[k]; lastA[k] = a < 0;
            flipD0[k] += (d0 < 0) != lastD0[k]; lastD0[k] = d0 < 0;
            flipD1[k] += (d1 < 0) != lastD1[k]; lastD1[k] = d1 < 0;
            clampA[k] += std::abs(a) + 2 >= 4 * 6415;
            clampD[k] += (std::abs(d0) + 2 >= 4 * 6415) + (std::abs(d1) + 2 >= 4 * 6415);
            const int top = (x0 - (d0 < 0 ? d0 : 0)) - (x1 - (d1 < 0 ? d1 : 0));
            a = top + (corr[logAddIndex(d0)] - corr[logAddIndex(d1)]);
        }
    }
    for (int k = 0; k < K; k++)
        std::printf("order#%d: a<0 %.3f (flips %.3f)  d0<0 %.3f (%.3f)  d1<0 %.3f (%.3f)  clampA %.4f clampD %.4f\n", k,
                    negA[k] / double(bits), flipA[k] / double(bits), negD0[k] / double(bits), flipD0[k] / double(bits),
                    negD1[k] / double(bits), flipD1[k] / double(bits), clampA[k] / double(bits), clampD[k] / (2.0 * bits));
}

// Seconds per dependent add (one cycle each).
double secondsPerCycle() {
    double best = 1e30;
    for (int run = 0; run < 5; run++) {
        uint64_t x = 0;
        const long n = 50000000;
        const double t0 = cpuSeconds(RUSAGE_SELF);
        for (long i = 0; i < n; i++) {
#if defined(__x86_64__)
            asm volatile("add $1,%0\n\tadd $1,%0\n\tadd $1,%0\n\tadd $1,%0\n\tadd $1,%0\n\tadd $1,%0\n\tadd $1,%0\n\tadd $1,%0"
                         : "+r"(x));
#else
            x += 8;
#endif
        }
        const double s = (cpuSeconds(RUSAGE_SELF) - t0) / (n * 8.0);
        if (x && s < best) best = s;
    }
    return best;
}

struct Result {
    int orders;
    double chainNsPerBit;
    double decodeNsPerBit;
};

template <int N>
Result measure(const std::vector<uint8_t>& text) {
    const std::vector<uint8_t> coded = encodeBitStream(text.data(), text.size(), N, true);
    // Bits of the second half, after the model has learnt the first.
    const Recording r = record<N>(coded, text, text.size() / 2);
    constexpr int K = BitStreamModel::ordersBelow(N).count;
    replay<K, false>(r, true);
    replay<K, true>(r, true);
    if (std::getenv("CHAIN_STATS")) stats<K>(r);
    long sink = 0;
    const double chainFree = bench::bestSeconds(5, RUSAGE_SELF, [&] { sink += replay<K, false>(r, false); });
    const double chainSign = bench::bestSeconds(5, RUSAGE_SELF, [&] { sink += replay<K, true>(r, false); });
    std::printf("N = %d: chain without branches %.1f ns/bit, with a branch on the sign %.1f ns/bit\n", N,
                chainFree * 1e9 / static_cast<double>(r.p.size()), chainSign * 1e9 / static_cast<double>(r.p.size()));
    const double chain = chainFree < chainSign ? chainFree : chainSign;
    std::vector<uint8_t> out(text.size());
    const double full = bench::bestSeconds(3, RUSAGE_SELF, [&] {
        bench::BytesSource source(coded);
        ArithmeticDecoder* d = new ArithmeticDecoder(&source);
        BitStreamModel m(N);
        struct Coder {
            ArithmeticDecoder& d;
            int operator()(int p) { return d.decodeBit(static_cast<uint32_t>(p), 12); }
        } coder{*d};
        for (size_t n = 0; n < text.size(); n++) {
            m.beginByte();
            int v = 0;
            for (int b = 0; b < 8; b++) v |= m.codeBit(b, coder) << b;
            m.endByte(v);
            out[n] = static_cast<uint8_t>(v);
        }
        RefCounted::release(d);
    });
    if (out != text || sink == 42) std::fprintf(stderr, "N = %d: decoded bytes differ\n", N);
    return Result{K, chain * 1e9 / static_cast<double>(r.p.size()), full * 1e9 / (text.size() * 8.0)};
}

}  // namespace

int main(int argc, char** argv) {
    const std::string corpus = argc > 1 ? argv[1] : "/tmp/corpus";
    const std::string work = argc > 2 ? argv[2] : "/tmp/vx-bitstream-bench";
    const size_t bytes = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 1048576;
    std::vector<uint8_t> text = bench::readAll(corpus + "/text.txt");
    if (text.empty()) {
        std::fprintf(stderr, "no %s/text.txt: run /work/shared/bench/make_corpus.sh %s\n", corpus.c_str(),
                     corpus.c_str());
        return 1;
    }
    if (text.size() > bytes) text.resize(bytes);
    mkdir(work.c_str(), 0755);
    bitStreamTables();

    // zpaq -m3 on the whole text, as bitstream_bench measures it.
    const std::string zpaqArchive = work + "/text-m3.zpaq";
    if (!bench::zpaqPacked(corpus, "text.txt", zpaqArchive, "m3")) return 1;
    const std::vector<uint8_t> whole = bench::readAll(corpus + "/text.txt");
    const double zpaq = bench::peerSeconds("rm -rf '" + work + "/zpaq-out' && zpaq x '" + zpaqArchive + "' -to '" +
                                               work + "/zpaq-out' 2>&1",
                                           3);
    const double zpaqMiB = whole.size() / 1048576.0 / zpaq;

    const double cycle = secondsPerCycle();
    std::printf("clock: %.2f GHz (dependent adds, CPU time)\n", 1e-9 / cycle);
    std::printf("zpaq x (-m3): %.2f MiB/s\n", zpaqMiB);
    const Result r12 = measure<12>(text);
    const Result r20 = measure<20>(text);
    for (const Result& r : {r12, r20}) {
        const double chainCycles = r.chainNsPerBit * 1e-9 / cycle;
        const double chainMiB = 1e9 / (r.chainNsPerBit * 8.0) / 1048576.0;
        const double fullMiB = 1e9 / (r.decodeNsPerBit * 8.0) / 1048576.0;
        std::printf("%2d orders: chain alone %6.1f ns/bit = %5.0f cycles/bit -> at most %5.2f MiB/s (%.2fx zpaq); "
                    "decoder %6.1f ns/bit = %5.2f MiB/s\n",
                    r.orders, r.chainNsPerBit, chainCycles, chainMiB, chainMiB / zpaqMiB, r.decodeNsPerBit, fullMiB);
    }
    const double perOrder = (r20.chainNsPerBit - r12.chainNsPerBit) / (r20.orders - r12.orders);
    const double fixed = r12.chainNsPerBit - perOrder * r12.orders;
    std::printf("chain, fitted through both: %.1f cycles per order + %.1f cycles per bit (rough: the orders differ)\n",
                perOrder * 1e-9 / cycle, fixed * 1e-9 / cycle);
    const double zpaqBitNs = 1e9 / (zpaqMiB * 1048576.0 * 8.0);
    std::printf("zpaq's speed leaves %.1f ns = %.0f cycles per bit: the chain alone needs %.1fx that at N = 12, "
                "%.1fx at N = 20\n",
                zpaqBitNs, zpaqBitNs * 1e-9 / cycle, r12.chainNsPerBit / zpaqBitNs, r20.chainNsPerBit / zpaqBitNs);
    return 0;
}
