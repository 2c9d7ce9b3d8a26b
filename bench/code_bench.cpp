// Extraction speed of an x86 code block (type 12) beside the same bytes in a compressed block
// (type 1) with the same codec, as a ratio in one run: what the code transform costs on top
// of the codec.
//
// Usage: code_bench [FILE ...]  (default: the 32-bit libraries under /usr/lib32, installed with
// gcc-multilib). The .text section of each 32-bit ELF file given, at its link address, is one
// fragment, until 4 MiB are gathered. Both blocks are extracted through the block-type factory
// with every fragment checked in memory (CRC, no file written); the best CPU time of several
// runs counts.
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "bench/support/BenchSupport.h"
#include "io/vxFile.h"
#include "vx/HostInterface.h"
#include "vx/handlers/DecompressHandler.h"
#include "writer/transforms/BlockTransforms.h"
#include "writer/transforms/code/CodeTransform.h"

namespace {

using Bytes = std::vector<uint8_t>;
using bench::readAll;

double bestSeconds(int runs, const std::function<void()>& f) { return bench::bestSeconds(runs, RUSAGE_SELF, f); }

uint32_t u32(const Bytes& b, size_t at) {
    return at + 4 <= b.size() ? static_cast<uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24) : 0;
}
uint16_t u16(const Bytes& b, size_t at) { return at + 2 <= b.size() ? static_cast<uint16_t>(b[at] | b[at + 1] << 8) : 0; }

struct Code {
    Bytes bytes;
    uint32_t address = 0;
};

// The .text section of a 32-bit x86 ELF file, or nothing.
Code textOf(const Bytes& elf) {
    Code c;
    if (elf.size() < 52 || std::memcmp(elf.data(), "\x7F" "ELF", 4) != 0 || elf[4] != 1 || u16(elf, 18) != 3) return c;
    const uint32_t shoff = u32(elf, 32);
    const uint16_t shentsize = u16(elf, 46), shnum = u16(elf, 48), shstrndx = u16(elf, 50);
    const size_t names = u32(elf, shoff + size_t(shstrndx) * shentsize + 16);
    for (uint16_t i = 0; i < shnum; i++) {
        const size_t h = shoff + size_t(i) * shentsize;
        const size_t name = names + u32(elf, h);
        if (name + 6 > elf.size() || std::memcmp(elf.data() + name, ".text", 6) != 0) continue;
        const uint32_t offset = u32(elf, h + 16), size = u32(elf, h + 20);
        if (size_t(offset) + size > elf.size()) return c;
        c.bytes.assign(elf.begin() + offset, elf.begin() + offset + size);
        c.address = u32(elf, h + 12);
        return c;
    }
    return c;
}

class QuietProgress final : public ProgressReporter {
public:
    void update(uint64_t) override {}
};

// Extracts a block with every fragment checked in memory; false when a CRC failed.
bool extractInMemory(const Bytes& block, const std::vector<Code>& fragments) {
    vxFile* stream = newMemoryStream();
    stream->write(block.data(), static_cast<uint32_t>(block.size()));
    stream->flush();
    stream->seek(0, 0);
    QuietProgress progress;
    vxVX_DecompressHandler* h = createDecompressHandler(3, stream, &progress);
    std::vector<uint64_t> done(fragments.size(), 0);
    std::vector<uint8_t> failed(fragments.size(), 0);
    for (size_t i = 0; i < fragments.size(); i++) {
        const Bytes& b = fragments[i].bytes;
        h->addFragment(vxString("unused"), vxString("code"), 0, b.size(), b.size(), static_cast<int>(i),
                       crc32Bzip2(b.data(), b.size()), kFragmentCheck);
    }
    int failCount = 0, doneCount = 0;
    volatile int cancel = 0;
    const bool crcFailed = h->extract(nullptr, 0, done.data(), failed.data(), &failCount, &doneCount, &cancel);
    delete h;
    RefCounted::release(stream);
    return !crcFailed;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> files;
    for (int i = 1; i < argc; i++) files.push_back(argv[i]);
    if (files.empty())
        files = {"/usr/lib32/libc.so.6", "/usr/lib32/libm.so.6", "/usr/lib32/libasan.so.8", "/usr/lib32/libgomp.so.1",
                 "/usr/lib32/libstdc++.so.6", "/usr/lib32/libubsan.so.1"};

    const size_t kTotal = 4u << 20;
    std::vector<Code> fragments;
    size_t total = 0;
    for (const std::string& path : files) {
        Code c = textOf(readAll(path));
        if (c.bytes.empty()) continue;
        if (total + c.bytes.size() > kTotal) c.bytes.resize(kTotal - total);
        total += c.bytes.size();
        std::printf("%-28s %9zu bytes of .text at 0x%08X\n", path.c_str(), c.bytes.size(), c.address);
        fragments.push_back(std::move(c));
        if (total == kTotal) break;
    }
    if (total < (1u << 20)) {
        std::fprintf(stderr, "need at least 1 MiB of 32-bit code (install gcc-multilib or name 32-bit ELF files)\n");
        return 1;
    }

    std::vector<vxw::CodeFragment> code;
    Bytes plain;
    for (const Code& c : fragments) {
        code.push_back({c.bytes.data(), c.bytes.size(), c.address});
        plain.insert(plain.end(), c.bytes.begin(), c.bytes.end());
    }
    std::printf("\n%-14s %10s %10s %8s %10s %10s\n", "codec", "type 1", "type 12", "coded", "type 1 s", "type 12 s");
    struct Named {
        const char* name;
        vxw::StreamCodec codec;
    };
    const Named codecs[] = {{"fast 11", vxw::fastStreamCodec(11, 8u << 20, 8)}, {"fast 12", vxw::fastStreamCodec(12, 8u << 20, 8)}};
    for (const Named& n : codecs) {
        vxw::CodeTransformCounts counts;
        const Bytes codeBlock = vxw::codeBlock(n.codec, code, &counts);
        const Bytes plainBlock = vxw::singleStreamBlock(1, n.codec, plain);
        if (!extractInMemory(codeBlock, fragments) || !extractInMemory(plainBlock, fragments)) {
            std::fprintf(stderr, "%s: a CRC check failed\n", n.name);
            return 1;
        }
        const double t1 = bestSeconds(5, [&] { extractInMemory(plainBlock, fragments); });
        const double t12 = bestSeconds(5, [&] { extractInMemory(codeBlock, fragments); });
        std::printf("%-14s %10zu %10zu %8.3f %10.3f %10.3f   type 12 / type 1 time: %.3f\n", n.name, plainBlock.size(),
                    codeBlock.size(), double(codeBlock.size()) / plainBlock.size(), t1, t12, t12 / t1);
    }
    return 0;
}
