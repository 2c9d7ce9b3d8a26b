// Decode speed of the Quelm codecs (ids 6 to 9) beside zpaq's -m3 and -m4 on the same inputs.
//
// Usage: quelm_bench [CORPUS_DIR] [BUDGET_MIB] [ID]  (an id limits the run to one variant; default /tmp/corpus, built by make_corpus.sh:
// text.txt and x86.bin; budget 64 MiB). Each input is coded with the encoder twin, then
// decoded a few times; the best time counts. The peers are packed here with `zpaq a -m3` and
// `-m4` when their archives are missing, and timed as `zpaq x` into a scratch folder, process
// start included. Times are CPU times (user + system, all threads), so that other load on the
// machine does not skew the ratios. The goal: variants 2 and 3 decode faster than zpaq -m3,
// variants 0 and 1 faster than zpaq -m4 (a ratio above 1).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/BenchSupport.h"
#include "compression/quelm/QuelmDecompressor.h"
#include "writer/quelm/QuelmEncoder.h"

namespace {

using bench::BytesSource;
using bench::bestSeconds;
using bench::readAll;

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : "/tmp/corpus";
    const uint32_t budget = (argc > 2 ? static_cast<uint32_t>(std::atoi(argv[2])) : 64u) << 20;
    const int only = argc > 3 ? std::atoi(argv[3]) : 0;
    std::printf("budget %u MiB; times are CPU seconds of the best run\n", budget >> 20);
    std::printf("%-9s %3s %9s %7s %9s %8s %8s %8s %9s %9s\n", "input", "id", "coded", "ratio", "literals", "quelm s",
                "m3 s", "m4 s", "m3/quelm", "m4/quelm");
    for (const char* name : {"text.txt", "x86.bin"}) {
        const std::string path = dir + "/" + name;
        const std::vector<uint8_t> data = readAll(path);
        if (data.empty()) {
            std::fprintf(stderr, "missing %s (run make_corpus.sh %s)\n", path.c_str(), dir.c_str());
            return 1;
        }
        const double m3 = bench::zpaqDecodeSeconds(dir, name, "m3", "quelm_bench_scratch");
        const double m4 = bench::zpaqDecodeSeconds(dir, name, "m4", "quelm_bench_scratch");
        for (int id = 6; id <= 9; id++) {
            if (only && id != only) continue;
            QuelmEncodeCounts counts;
            const std::vector<uint8_t> coded = quelmEncode(data.data(), data.size(), id, budget, {}, &counts);
            std::vector<uint8_t> out(data.size());
            const double s = bestSeconds(3, RUSAGE_SELF, [&] {
                BytesSource src(coded);
                vxQuelmDecompressor* d = new vxQuelmDecompressor(id - 6, &src, budget);
                d->decompress(out.data(), static_cast<uint32_t>(out.size()));
                d->release();
            });
            if (out != data) std::fprintf(stderr, "%s id %d: decoded bytes differ\n", name, id);
            std::printf("%-9s %3d %9zu %7.3f %9u %8.3f %8.3f %8.3f %9.2f %9.2f\n", name, id, coded.size(),
                        double(coded.size()) / data.size(), counts.literals, s, m3, m4, m3 / s, m4 / s);
            std::fflush(stdout);
        }
    }
    return 0;
}
