// Extraction speed of the text block (type 2) beside a compressed block (type 1) with the same
// codec on the same English text, as a ratio in one run: the cost of undoing the text
// transform on top of the codec.
//
// Usage: text_bench [CORPUS_DIR [ROW [COUNT]]]  (default /tmp/corpus; text.txt is built by
// make_corpus.sh). With ROW ("plain", "lines", "type1" or "tokens") that block is extracted once
// (or COUNT times) and nothing is timed: a run to be counted by a profiler (callgrind once, a
// sampling profiler over many extractions).
// Each block runs through the block-type factory and decodeFragment with the CRC on and no
// output file, several times; the best CPU time counts. Rows: plain text mode, line mode (the
// text's lines taken apart), and the type-1 block.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "bench/support/BenchSupport.h"
#include "io/vxFile.h"
#include "vx/handlers/DecompressHandler.h"
#include "vx/handlers/text/TextEncoding.h"
#include "writer/transforms/BlockTransforms.h"
#include "writer/transforms/text/TextTransform.h"

namespace {

using Bytes = std::vector<uint8_t>;
using bench::readAll;

double bestSeconds(int runs, const std::function<void()>& f) { return bench::bestSeconds(runs, RUSAGE_SELF, f); }

// Decodes the block's one fragment; returns its CRC.
uint32_t extractBlock(const Bytes& block, uint64_t length) {
    vxFile stream(new MemoryFile());
    stream.write(block.data(), static_cast<uint32_t>(block.size()));
    stream.flush();
    stream.seek(0, 0);
    vxVX_DecompressHandler* h = createDecompressHandler(3, &stream, nullptr);
    CrcState crc;
    crc.reset();
    h->decodeFragment(0, length, 0, &crc, nullptr);
    delete h;
    return crc.result();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : "/tmp/corpus";
    const Bytes text = readAll(dir + "/text.txt");
    if (text.empty()) {
        std::fprintf(stderr, "missing %s/text.txt (run make_corpus.sh %s)\n", dir.c_str(), dir.c_str());
        return 1;
    }
    const vxw::StreamCodec codec = vxw::fastStreamCodec(12, 8u << 20, 8);
    const uint32_t expected = crc32Bzip2(text.data(), text.size());
    const double mb = text.size() / 1e6;

    std::vector<vxw::TextFragmentReport> report;
    const Bytes plain = vxw::textBlock(codec, 2, {{text, kTextAscii, false}});
    const Bytes lines = vxw::textBlock(codec, 2, {{text, kTextAscii, true}}, vxw::TextBlockOptions(), &report);
    const Bytes compressed = vxw::singleStreamBlock(1, codec, text);
    // The plain block's token stream alone, as a type-1 block: the codec's share of the work.
    const Bytes tokens = vxw::textTokens({{text, kTextAscii, false}});
    const Bytes tokensOnly = vxw::singleStreamBlock(1, codec, tokens);

    if (argc > 2) {
        const std::string only = argv[2];
        const Bytes* block = only == "plain" ? &plain : only == "lines" ? &lines : only == "type1" ? &compressed
                           : only == "tokens" ? &tokensOnly : nullptr;
        if (!block) {
            std::fprintf(stderr, "unknown row %s (plain, lines, type1, tokens)\n", only.c_str());
            return 1;
        }
        const uint64_t length = block == &tokensOnly ? tokens.size() : text.size();
        const int count = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
        for (int i = 0; i < count; i++) {
            const uint32_t crc = extractBlock(*block, length);
            if (block != &tokensOnly && crc != expected) std::fprintf(stderr, "%s: CRC differs\n", only.c_str());
        }
        return 0;
    }

    struct Row {
        const char* name;
        const Bytes* block;
        double seconds;
    };
    Row rows[] = {{"type 2 plain", &plain, 0}, {"type 2 lines", &lines, 0}, {"type 1", &compressed, 0},
                  {"tokens type 1", &tokensOnly, 0}};
    for (int round = 0; round < 7; round++) {
        // Rounds interleave the blocks, so that load on the machine falls on all of them alike.
        for (Row& r : rows) {
            const uint64_t length = &r == &rows[3] ? tokens.size() : text.size();
            if (round == 0 && &r != &rows[3] && extractBlock(*r.block, length) != expected)
                std::fprintf(stderr, "%s: CRC differs\n", r.name);
            const double s = bestSeconds(1, [&] { extractBlock(*r.block, length); });
            if (round == 0 || s < r.seconds) r.seconds = s;
        }
    }
    std::printf("%zu bytes of English, codec 12; line mode: %s, %d lines, %d soft breaks\n", text.size(),
                report[0].lineModel ? "yes" : "no (plain fallback)", report[0].lines, report[0].softBreaks);
    std::printf("%-14s %10s %9s %10s %12s\n", "block", "size", "ratio", "MB/s", "time/type 1");
    for (const Row& r : rows)
        std::printf("%-14s %10zu %9.3f %10.1f %12.3f\n", r.name, r.block->size(), double(r.block->size()) / text.size(),
                    mb / r.seconds, r.seconds / rows[2].seconds);
    std::printf("text transform on top of the codec (plain): %.1f %% against the text's type-1 block, %.1f %% against "
                "the tokens' own\n",
                100 * (rows[0].seconds / rows[2].seconds - 1), 100 * (rows[0].seconds / rows[3].seconds - 1));
    std::printf("line mode on top of the codec: %.1f %% against the text's type-1 block\n",
                100 * (rows[1].seconds / rows[2].seconds - 1));
    return 0;
}
