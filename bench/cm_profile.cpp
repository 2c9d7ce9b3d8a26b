// A driver for profiling the context-mixing decoders under callgrind or perf: packs a file with
// the encoder twin, or decodes a packed one and checks it against the original, with nothing
// else in the process.
//
// Usage: cm_profile enc ID BUDGET_MIB INPUT PACKED      (ID 5 = Ulmix, 6..9 = Quelm variants)
//        cm_profile dec ID BUDGET_MIB PACKED ORIGINAL
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/support/BenchSupport.h"
#include "compression/CodecFactory.h"
#include "writer/quelm/QuelmEncoder.h"
#include "writer/ulmix/UlmixEncoder.h"

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: cm_profile enc|dec ID BUDGET_MIB IN OUT_OR_ORIGINAL\n");
        return 2;
    }
    const std::string mode = argv[1];
    const int id = std::atoi(argv[2]);
    const uint32_t budget = static_cast<uint32_t>(std::atoi(argv[3])) << 20;
    const std::vector<uint8_t> in = bench::readAll(argv[4]);
    if (mode == "enc") {
        const std::vector<uint8_t> packed =
            id == 5 ? ulmixEncode(in, budget) : quelmEncode(in.data(), in.size(), id, budget);
        FILE* f = std::fopen(argv[5], "wb");
        if (!f || std::fwrite(packed.data(), 1, packed.size(), f) != packed.size()) return 1;
        std::fclose(f);
        std::printf("%zu -> %zu bytes\n", in.size(), packed.size());
        return 0;
    }
    const std::vector<uint8_t> original = bench::readAll(argv[5]);
    bench::BytesSource source(in);
    CodecHeader h;
    h.codecId = id;
    h.codecParam = budget;
    vxIDecompressor* d = createDecompressor(h, &source);
    std::vector<uint8_t> out(original.size());
    const double t0 = bench::cpuSeconds(RUSAGE_SELF);
    d->decompress(out.data(), static_cast<uint32_t>(out.size()));
    const double s = bench::cpuSeconds(RUSAGE_SELF) - t0;
    d->release();
    for (size_t i = 0; i < out.size(); i++)
        if (out[i] != original[i]) {
            std::printf("differs at offset %zu\n", i);
            return 1;
        }
    std::printf("decoded %zu bytes in %.2f s cpu\n", out.size(), s);
    return 0;
}
