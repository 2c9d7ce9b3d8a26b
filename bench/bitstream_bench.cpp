// Bit-stream codec decode speed (N = 12 and 20) on the 4 MiB text of the benchmark corpus,
// beside `zpaq x` of the same text packed with -m3, as ratios in one run.
//
// usage: bitstream_bench [CORPUS_DIR [WORK_DIR]]
//   CORPUS_DIR holds text.txt (/work/shared/bench/make_corpus.sh DIR; default /tmp/corpus);
//   WORK_DIR (default /tmp/vx-bitstream-bench) keeps the coded streams and the zpaq archive
//   between runs, since coding them once takes longer than the measurement.
// Times are process CPU times (best of three), so other load on the machine matters less.
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "compression/CodecFactory.h"
#include "compression/bitstream/BitStreamModel.h"
#include "foundation/Exceptions.h"
#include "writer/bitstream/BitStreamEncoder.h"
#include "bench/support/BenchSupport.h"

namespace {

using bench::BytesSource;
using bench::cpuSeconds;

// Best CPU time of three decodes; checks the output.
double timeDecode(const std::vector<uint8_t>& coded, int bits, const std::vector<uint8_t>& expected) {
    double best = 1e30;
    std::vector<uint8_t> out(expected.size());
    for (int run = 0; run < 3; run++) {
        CodecHeader h;
        h.codecId = 3;
        h.bitStreamParam = bits;
        BytesSource source(coded);
        const double t0 = cpuSeconds(RUSAGE_SELF);
        vxIDecompressor* d = createDecompressor(h, &source);
        d->decompress(out.data(), static_cast<uint32_t>(out.size()));
        d->release();
        const double t = cpuSeconds(RUSAGE_SELF) - t0;
        if (out != expected) {
            std::fprintf(stderr, "N = %d: decoded bytes differ\n", bits);
            std::exit(1);
        }
        if (t < best) best = t;
    }
    return best;
}

// Best CPU time of three `zpaq x` runs (children's CPU time).
double timeZpaq(const std::string& archive, const std::string& folder) {
    double best = 1e30;
    for (int run = 0; run < 3; run++) {
        const std::string command =
            "rm -rf '" + folder + "' && zpaq x '" + archive + "' -to '" + folder + "' >/dev/null 2>&1";
        const double t0 = cpuSeconds(RUSAGE_CHILDREN);
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "zpaq x failed\n");
            std::exit(1);
        }
        const double t = cpuSeconds(RUSAGE_CHILDREN) - t0;
        if (t < best) best = t;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string corpus = argc > 1 ? argv[1] : "/tmp/corpus";
    const std::string work = argc > 2 ? argv[2] : "/tmp/vx-bitstream-bench";
    const std::vector<uint8_t> text = bench::readAll(corpus + "/text.txt");
    if (text.empty()) {
        std::fprintf(stderr, "no %s/text.txt: run /work/shared/bench/make_corpus.sh %s\n", corpus.c_str(),
                     corpus.c_str());
        return 1;
    }
    mkdir(work.c_str(), 0755);
    bitStreamTables();

    const std::string zpaqArchive = work + "/text-m3.zpaq";
    if (!bench::zpaqPacked(corpus, "text.txt", zpaqArchive, "m3")) return 1;
    struct stat st{};
    stat(zpaqArchive.c_str(), &st);
    const double zpaqTime = timeZpaq(zpaqArchive, work + "/zpaq-out");
    const double mib = text.size() / 1048576.0;
    std::printf("text: %zu bytes\n", text.size());
    std::printf("zpaq x (-m3):       %8lld bytes  %6.3f s CPU  %6.2f MiB/s\n", static_cast<long long>(st.st_size),
                zpaqTime, mib / zpaqTime);

    for (int bits : {12, 20}) {
        const std::string codedPath = work + "/text-n" + std::to_string(bits) + ".bits";
        std::vector<uint8_t> coded = bench::readAll(codedPath);
        if (coded.empty()) {
            coded = encodeBitStream(text.data(), text.size(), bits, true);
            bench::writeAll(codedPath, coded);
        }
        try {
            const double t = timeDecode(coded, bits, text);
            std::printf("bit-stream N = %-2d:  %8zu bytes  %6.3f s CPU  %6.2f MiB/s  speed vs zpaq -m3: %.2fx\n", bits,
                        coded.size(), t, mib / t, zpaqTime / t);
        } catch (const vxRuntimeException& e) {
            std::fprintf(stderr, "N = %d: %s (stale %s?)\n", bits, e.utf8().c_str(), codedPath.c_str());
            return 1;
        }
    }
    return 0;
}
