// Decode speed of the fast codec (ids 11 and 12) beside xz and gzip on the same inputs.
//
// Usage: fast_bench [CORPUS_DIR]  (default /tmp/corpus, built by make_corpus.sh: text.txt and
// x86.bin with their .xz and .gz copies). Each input is coded with the encoder twin, then
// decoded several times; the best time counts. The peers are timed as `xz -dc` and
// `gzip -dc` into /dev/null, process start included. Times are CPU times (user + system), so
// that other load on the machine does not skew the ratios.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "bench/support/BenchSupport.h"
#include "compression/fast/FastDecompressor.h"
#include "writer/FastEncoder.h"

namespace {

using bench::BytesSource;
using bench::bestSeconds;
using bench::peerSeconds;
using bench::readAll;

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : "/tmp/corpus";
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
        const double mb = data.size() / 1e6;
        const double xz = mb / peerSeconds("xz -dc '" + path + ".xz'");
        const double gz = mb / peerSeconds("gzip -dc '" + path + ".gz'");
        for (int id : {11, 12}) {
            const std::vector<uint8_t> coded = FastEncoder::encode(data.data(), data.size(), param, 8, id);
            std::vector<uint8_t> out(data.size());
            const double s = bestSeconds(7, RUSAGE_SELF, [&] {
                BytesSource src(coded);
                FastDecompressor* d = new FastDecompressor(&src, param, 8, id != 12, false);
                d->decompress(out.data(), static_cast<uint32_t>(out.size()));
                d->release();
            });
            if (out != data) std::fprintf(stderr, "%s id %d: decoded bytes differ\n", name, id);
            const double vx = mb / s;
            std::printf("%-10s %4d %10zu %9.3f %10.1f %10.1f %10.1f %8.2f %8.2f\n", name, id, coded.size(),
                        double(coded.size()) / data.size(), vx, xz, gz, vx / xz, vx / gz);
        }
    }
    return 0;
}
