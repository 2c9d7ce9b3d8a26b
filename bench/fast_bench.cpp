// Decode speed of the fast codec (ids 11 and 12) beside xz and gzip on the same inputs.
//
// Usage: fast_bench [CORPUS_DIR [ROUNDS]]  (default /tmp/corpus, built by make_corpus.sh:
// text.txt and x86.bin with their .xz and .gz copies; 9 rounds). Each input is coded once
// with the encoder twin; then every round decodes it once with each id and runs `xz -dc` and
// `gzip -dc` into /dev/null once, so that all four see the same load on a shared machine, and
// the best time of each over the rounds counts. Times are CPU times (user + system): ours
// covers the decoder from construction to the last byte, the peers' covers the whole process
// (start-up, reading the packed file and the integrity check included).
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/BenchSupport.h"
#include "compression/fast/FastDecompressor.h"
#include "writer/FastEncoder.h"

namespace {

using bench::BytesSource;
using bench::cpuSeconds;
using bench::readAll;

double timeDecode(const std::vector<uint8_t>& coded, uint32_t param, int id, std::vector<uint8_t>& out) {
    const double t0 = cpuSeconds(RUSAGE_SELF);
    BytesSource src(coded);
    FastDecompressor* d = new FastDecompressor(&src, param, 8, id != 12, false);
    d->decompress(out.data(), static_cast<uint32_t>(out.size()));
    d->release();
    return cpuSeconds(RUSAGE_SELF) - t0;
}

double timePeer(const std::string& command) {
    const double t0 = cpuSeconds(RUSAGE_CHILDREN);
    if (std::system((command + " > /dev/null").c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
    return cpuSeconds(RUSAGE_CHILDREN) - t0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : "/tmp/corpus";
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
    const uint32_t param = 8u << 20;
    std::printf("%-10s %4s %10s %9s %10s %10s %10s %8s %8s\n", "input", "id", "coded", "ratio", "vx MB/s", "xz MB/s",
                "gzip MB/s", "vx/xz", "vx/gzip");
    for (const char* name : {"text.txt", "x86.bin"}) {
        const std::string path = dir + "/" + name;
        const std::vector<uint8_t> data = readAll(path);
        if (data.empty()) {
            std::fprintf(stderr, "missing %s (run make_corpus.sh %s)\n", path.c_str(), dir.c_str());
            return 1;
        }
        const int ids[2] = {11, 12};
        std::vector<uint8_t> coded[2];
        for (int k = 0; k < 2; k++) coded[k] = FastEncoder::encode(data.data(), data.size(), param, 8, ids[k]);
        std::vector<uint8_t> out(data.size());
        double best[2] = {1e30, 1e30}, xz = 1e30, gz = 1e30;
        for (int r = 0; r < rounds; r++) {
            for (int k = 0; k < 2; k++) {
                const double s = timeDecode(coded[k], param, ids[k], out);
                if (out != data) std::fprintf(stderr, "%s id %d: decoded bytes differ\n", name, ids[k]);
                if (s < best[k]) best[k] = s;
            }
            const double x = timePeer("xz -dc '" + path + ".xz'");
            const double g = timePeer("gzip -dc '" + path + ".gz'");
            if (x < xz) xz = x;
            if (g < gz) gz = g;
        }
        const double mb = data.size() / 1e6;
        for (int k = 0; k < 2; k++) {
            const double vx = mb / best[k];
            std::printf("%-10s %4d %10zu %9.3f %10.1f %10.1f %10.1f %8.2f %8.2f\n", name, ids[k], coded[k].size(),
                        double(coded[k].size()) / data.size(), vx, mb / xz, mb / gz, vx / (mb / xz), vx / (mb / gz));
        }
    }
    return 0;
}
