// Extraction speed of the text block (type 2) beside a compressed block (type 1) with the same
// codec on the same English text, as a ratio in one run: the cost of undoing the text
// transform on top of the codec.
//
// Usage: text_bench [CORPUS_DIR [ROW [COUNT]]]  (default /tmp/corpus; text.txt is built by
// make_corpus.sh). With ROW ("plain", "lines", "type1", "tokens" or "linestreams") that block is extracted once
// (or COUNT times) and nothing is timed: a run to be counted by a profiler (callgrind once, a
// sampling profiler over many extractions).
// Each block runs through the block-type factory and decodeFragment with the CRC on and no
// output file, several times; the best CPU time counts. Rows: plain text mode, line mode (the
// text's lines taken apart), the type-1 block, and the codec's own share of each text block:
// the plain block's tokens and the line block's three streams as type-1 blocks.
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

// A block to extract: its length and the CRC of its bytes.
struct Part {
    Bytes block;
    uint64_t length;
    uint32_t crc;
};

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
    // Likewise the line block's three streams (line ends, indentation, tokens), each as a
    // type-1 block, extracted one after the other: the codec's share of line mode.
    const vxw::TextStreams lineStreams = vxw::textStreams({{text, kTextAscii, true}});
    std::vector<Part> lineStreamParts;
    for (const Bytes* s : {&lineStreams.lineEnds, &lineStreams.indents, &lineStreams.tokens})
        lineStreamParts.push_back({vxw::singleStreamBlock(1, codec, *s), s->size(), crc32Bzip2(s->data(), s->size())});

    // Row: the blocks extracted in turn, each with its length and expected CRC.
    struct Row {
        const char* name;
        std::vector<const Part*> parts;
        double seconds;
        size_t size() const {
            size_t n = 0;
            for (const Part* p : parts) n += p->block.size();
            return n;
        }
        bool extract() const {
            bool same = true;
            for (const Part* p : parts) same &= extractBlock(p->block, p->length) == p->crc;
            return same;
        }
    };
    const Part plainPart{plain, text.size(), expected}, linesPart{lines, text.size(), expected},
        type1Part{compressed, text.size(), expected},
        tokensPart{tokensOnly, tokens.size(), crc32Bzip2(tokens.data(), tokens.size())};
    std::vector<const Part*> streamParts;
    for (const Part& p : lineStreamParts) streamParts.push_back(&p);
    Row rows[] = {{"type 2 plain", {&plainPart}, 0},
                  {"type 2 lines", {&linesPart}, 0},
                  {"type 1", {&type1Part}, 0},
                  {"tokens type 1", {&tokensPart}, 0},
                  {"line streams", streamParts, 0}};

    if (argc > 2) {
        const std::string only = argv[2];
        const char* names[] = {"plain", "lines", "type1", "tokens", "linestreams"};
        const Row* row = nullptr;
        for (int i = 0; i < 5; i++)
            if (only == names[i]) row = &rows[i];
        if (!row) {
            std::fprintf(stderr, "unknown row %s (plain, lines, type1, tokens, linestreams)\n", only.c_str());
            return 1;
        }
        const int count = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
        for (int i = 0; i < count; i++)
            if (!row->extract()) std::fprintf(stderr, "%s: CRC differs\n", only.c_str());
        return 0;
    }

    for (int round = 0; round < 7; round++) {
        // Rounds interleave the blocks, so that load on the machine falls on all of them alike.
        for (Row& r : rows) {
            if (round == 0 && !r.extract()) std::fprintf(stderr, "%s: CRC differs\n", r.name);
            const double s = bestSeconds(1, [&] { r.extract(); });
            if (round == 0 || s < r.seconds) r.seconds = s;
        }
    }
    std::printf("%zu bytes of English, codec 12; line mode: %s, %d lines, %d soft breaks\n", text.size(),
                report[0].lineModel ? "yes" : "no (plain fallback)", report[0].lines, report[0].softBreaks);
    std::printf("%-14s %10s %9s %10s %12s\n", "block", "size", "ratio", "MB/s", "time/type 1");
    for (const Row& r : rows)
        std::printf("%-14s %10zu %9.3f %10.1f %12.3f\n", r.name, r.size(), double(r.size()) / text.size(),
                    mb / r.seconds, r.seconds / rows[2].seconds);
    std::printf("text transform on top of the codec (plain): %.1f %% against the text's type-1 block, %.1f %% against "
                "the tokens' own\n",
                100 * (rows[0].seconds / rows[2].seconds - 1), 100 * (rows[0].seconds / rows[3].seconds - 1));
    std::printf("line mode on top of the codec: %.1f %% against the text's type-1 block, %.1f %% against its three "
                "streams' own\n",
                100 * (rows[1].seconds / rows[2].seconds - 1), 100 * (rows[1].seconds / rows[4].seconds - 1));
    return 0;
}
