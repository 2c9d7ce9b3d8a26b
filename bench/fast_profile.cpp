// One decode of the fast codec, for profilers: `fast_profile encode IN OUT ID` codes a file with
// the encoder twin; `fast_profile decode CODED SIZE ID` decodes it once and prints a checksum
// of the bytes; `fast_profile tokens CODED SIZE ID` decodes it token by token and prints how
// many tokens of each type it holds and the bytes they make.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/BenchSupport.h"
#include "compression/fast/FastDecompressor.h"
#include "writer/FastEncoder.h"

namespace {

int countTokens(const std::vector<uint8_t>& coded, uint32_t size, uint32_t param, int id) {
    bench::BytesSource src(coded);
    ArithDecoder* decoder = new ArithDecoder(&src);
    FastModel* model = new FastModel(param, 8, id != 12, false);
    long tokens[6] = {}, bytes[6] = {}, matchedLiterals = 0;
    {
        FastRangeDecoder coder(*decoder);
        static const FastToken none;
        while (model->position < size) {
            const uint32_t before = model->position;
            const bool matched = (model->typeHistory & 3) != 0 && model->rep[0] != 0;
            const int type = model->codeToken(coder, none);
            if (type == FastToken::Literal && matched) matchedLiterals++;
            tokens[type]++;
            bytes[type] += model->position - before;
        }
    }
    static const char* const names[6] = {"literal", "short", "repeat", "match", "image", "escape"};
    for (int k = 0; k < 6; k++) std::printf("%-8s %9ld tokens %9ld bytes\n", names[k], tokens[k], bytes[k]);
    std::printf("matched literals %ld\n", matchedLiterals);
    delete model;
    RefCounted::release(decoder);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: fast_profile encode IN OUT ID | decode CODED SIZE ID | tokens CODED SIZE ID\n");
        return 2;
    }
    const std::string mode = argv[1];
    const int id = std::atoi(argv[4]);
    const uint32_t param = 8u << 20;
    const std::vector<uint8_t> in = bench::readAll(argv[2]);
    if (mode == "encode") {
        const std::vector<uint8_t> coded = FastEncoder::encode(in.data(), in.size(), param, 8, id);
        FILE* f = std::fopen(argv[3], "wb");
        if (!f || std::fwrite(coded.data(), 1, coded.size(), f) != coded.size()) return 1;
        std::fclose(f);
        return 0;
    }
    const uint32_t size = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
    if (mode == "tokens") return countTokens(in, size, param, id);
    std::vector<uint8_t> out(size);
    bench::BytesSource src(in);
    FastDecompressor* d = new FastDecompressor(&src, param, 8, id != 12, false);
    d->decompress(out.data(), static_cast<uint32_t>(out.size()));
    d->release();
    unsigned sum = 0;
    for (uint8_t b : out) sum = sum * 31 + b;
    std::printf("%08x\n", sum);
    return 0;
}
