// Throughput of the transforming handlers against the plain compressed handler over the same
// codec: the ratio is what the transform costs on top of decoding.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "io/AbstractFile.h"
#include "io/vxFile.h"
#include "vx/HostInterface.h"
#include "vx/handlers/DecompressHandler.h"
#include "writer/transforms/BlockTransforms.h"

namespace {

using Bytes = std::vector<uint8_t>;

class Quiet final : public ProgressReporter {
public:
    void update(uint64_t) override {}
};

// Seconds to decode the block's one fragment of `length` bytes with the CRC on.
double decodeSeconds(const Bytes& block, uint64_t length) {
    // The block is copied into memory and rewound before the clock starts, so neither disk access
    // nor this setup counts. Creating and deleting the handler do count.
    vxFile* stream = newMemoryStream();
    stream->write(block.data(), static_cast<uint32_t>(block.size()));
    stream->flush();
    stream->seek(0, 0);
    Quiet progress;
    const auto t0 = std::chrono::steady_clock::now();
    vxVX_DecompressHandler* h = createDecompressHandler(3, stream, &progress);
    CrcState crc;
    crc.reset();
    h->decodeFragment(0, length, 0, &crc, nullptr);
    // The handler goes before the stream it was given, which is released outside the timed span.
    delete h;
    const auto t1 = std::chrono::steady_clock::now();
    RefCounted::release(stream);
    return std::chrono::duration<double>(t1 - t0).count();
}

// The fixed seed gives the same bytes on every run, so rows and runs stay comparable.
Bytes sample(size_t size) {
    Bytes b(size);
    uint32_t s = 1;
    for (size_t i = 0; i < size; i++) {
        s = s * 1103515245u + 12345u;
        const uint32_t r = (s >> 16) & 0xFF;
        // r picks the kind of byte: below 20 gives 0xE8, 20 to 29 gives 0x0F, 30 to 199 a value
        // that cycles with the position, and the rest r itself. For i = 0, r is 198, so the first
        // byte is 'a'.
        b[i] = static_cast<uint8_t>(r < 20 ? 0xE8 : r < 30 ? 0x0F : r < 200 ? (i % 40) + 'a' : r);
        if (i % 50 == 49) b[i] = '\n';
    }
    return b;
}

}  // namespace

int main() {
    const size_t size = 2u << 20;
    const Bytes data = sample(size);
    const vxw::StreamCodec codec = vxw::fastStreamCodec(15);
    struct Row {
        const char* name;
        // The transformed bytes before coding; main packs them into a plain block as the baseline
        // for block.
        Bytes decoded;
        Bytes block;
    };
    std::vector<Row> rows;
    const vxw::Span all{data.data(), data.size()};
    Bytes d;
    vxw::fastCodeForward32(all, d);
    rows.push_back({"fastcode32 (19)", d, vxw::fastCodeBlock(codec, {all})});
    // The row holds its own copy of d, so clearing it gives the next transform an empty vector.
    d.clear();
    vxw::fastCodeForward16(all, d);
    rows.push_back({"fastcode16 (20)", d, vxw::fastCode16Block(codec, {all})});
    d.clear();
    vxw::structuredForward(data.data(), data.size(), 24, 4, d);
    // The 24 and 4 must match the forward call above, or the two blocks would code different
    // streams.
    rows.push_back({"structured R24 G4 (11)", d, vxw::structuredBlock(codec, data.data(), data.size(), 24, 4)});
    d.clear();
    vxw::sortedWordForward(data.data(), data.size(), d);
    rows.push_back({"sorted words (16)", d, vxw::sortedWordBlock(codec, {all})});
    d.clear();
    vxw::xlsForward(data.data(), data.size(), d);
    rows.push_back({"xls (17)", d, vxw::xlsBlock(codec, {all})});
    d.clear();
    vxw::imagePrefix(1, d);
    d.insert(d.end(), data.begin(), data.end());
    rows.push_back({"image (18)", d, vxw::imageBlock(codec, {{all, 1, 0, 0}})});

    std::printf("%-24s %10s %10s %8s\n", "handler", "MB/s", "plain MB/s", "ratio");
    for (const Row& r : rows) {
        // Coding the transformed bytes, not the original sample, gives both handlers the same
        // codec work, which leaves the transform as the difference.
        const Bytes plain = vxw::singleStreamBlock(1, codec, r.decoded);
        double best = 1e9, bestPlain = 1e9;
        for (int k = 0; k < 3; k++) {
            best = std::min(best, decodeSeconds(r.block, size));
            // Each side is asked for its own output length, which can differ from size once a
            // transform has changed it.
            bestPlain = std::min(bestPlain, decodeSeconds(plain, r.decoded.size()));
        }
        const double mb = static_cast<double>(size) / (1 << 20);
        // Speeds count each side's own output, but the ratio compares times. With 2 MiB in 0.03 s
        // against 2.2 MiB in 0.02 s, the speeds differ by 1.65 while the ratio is 1.50.
        std::printf("%-24s %10.1f %10.1f %8.2f\n", r.name, mb / best, static_cast<double>(r.decoded.size()) / (1 << 20) / bestPlain,
                    best / bestPlain);
    }
    return 0;
}
