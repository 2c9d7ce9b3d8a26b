// Decode speed of the PPMd J codec (id 14) at order 6 with 16 MiB, beside 7-Zip's PPMd decoder
// on the same text.
//
// Usage: ppmd_bench [CORPUS_DIR]  (default /tmp/corpus, built by make_corpus.sh: text.txt and
// text.txt.ppmd.7z, PPMd o6 16m). The text is coded with the encoder twin, then decoded
// several times; the best time counts. The peer is timed as `7zz x` of the archive into a
// scratch folder, process start included. Times are CPU times (user + system), so that other
// load on the machine does not skew the ratio.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "bench/support/BenchSupport.h"
#include "compression/ppmd/vxPPMdJDecompressor.h"
#include "writer/ppmd/PPMdJEncoder.h"

namespace {

using bench::BytesSource;
using bench::bestSeconds;
using bench::readAll;

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : "/tmp/corpus";
    const std::string path = dir + "/text.txt";
    const std::vector<uint8_t> data = readAll(path);
    if (data.empty() || readAll(path + ".ppmd.7z").empty()) {
        std::fprintf(stderr, "missing %s or its .ppmd.7z (run make_corpus.sh %s)\n", path.c_str(), dir.c_str());
        return 1;
    }
    const int order = 6;
    const uint32_t memory = 16u << 20;
    const double mb = data.size() / 1e6;

    PPMdJEncoder encoder(order, memory);
    encoder.encode(data.data(), data.size());
    encoder.finish();
    const std::vector<uint8_t>& coded = encoder.output;

    std::vector<uint8_t> out(data.size());
    const double s = bestSeconds(5, RUSAGE_SELF, [&] {
        BytesSource src(coded);
        vxPPMdJDecompressor* d = new vxPPMdJDecompressor(order, &src, memory);
        d->decompress(out.data(), static_cast<uint32_t>(out.size()));
        static_cast<vxIDecompressor*>(d)->release();
    });
    if (out != data) std::fprintf(stderr, "decoded bytes differ\n");

    const std::string scratch = dir + "/ppmd_bench_out";
    const std::string command = "7zz x -y -bd -o'" + scratch + "' '" + path + ".ppmd.7z' > /dev/null";
    const double peer = bestSeconds(5, RUSAGE_CHILDREN, [&] {
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
    });
    std::system(("rm -rf '" + scratch + "'").c_str());

    const double vx = mb / s, sz = mb / peer;
    std::printf("%-10s %6s %10s %9s %10s %10s %8s\n", "input", "order", "coded", "ratio", "vx MB/s", "7zz MB/s",
                "vx/7zz");
    std::printf("%-10s %6d %10zu %9.3f %10.1f %10.1f %8.2f\n", "text.txt", order, coded.size(),
                double(coded.size()) / data.size(), vx, sz, vx / sz);
    return 0;
}
