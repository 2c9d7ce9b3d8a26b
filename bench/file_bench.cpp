// Sequential read speed of vxFile against `cat FILE > /dev/null` on the same file, after one
// warm-up pass so that both read from the page cache.
//
//   file_bench [SIZE_MIB]      (default 256)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/RefCounted.h"
#include "io/vxFile.h"
#include "platform/Platform.h"

namespace {

double seconds(const std::chrono::steady_clock::time_point& start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Opening and releasing the file fall inside the timed span, since cat pays for both too;
// allocating the buffer does not. total restarts from zero on each call.
double timeVxFile(const vxString& path, uint32_t piece, uint64_t& total) {
    std::vector<uint8_t> buffer(piece);
    auto start = std::chrono::steady_clock::now();
    vxFile* f = openDiskStream(path, 0);
    total = 0;
    for (;;) {
        uint32_t n = f->read(buffer.data(), piece);
        total += n;
        // A short read ends the loop. When the size is a multiple of piece, that takes one extra
        // read of zero bytes: 256 MiB in 1 MiB pieces makes 257 reads.
        if (n < piece) break;
    }
    RefCounted::release(f);
    return seconds(start);
}

double timeCommand(const std::string& command) {
    auto start = std::chrono::steady_clock::now();
    // The negative value marks a failed command, and the c > 0 test in main keeps it out of the
    // minimum.
    if (std::system(command.c_str()) != 0) return -1;
    return seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
    std::string native = "/tmp/vx_file_bench.bin";
    {
        FILE* out = std::fopen(native.c_str(), "wb");
        std::vector<uint8_t> block(1 << 20);
        // Keeps bits 24 to 31 of the product: i = 1 gives 0x9E, i = 2 gives 0x3C.
        for (size_t i = 0; i < block.size(); i++) block[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
        for (uint64_t i = 0; i < mib; i++) std::fwrite(block.data(), 1, block.size(), out);
        std::fclose(out);
    }
    // Must name the same file as native above, or the two sides would be timed on different data.
    vxString path("\\tmp\\vx_file_bench.bin");
    uint64_t total = 0;
    timeVxFile(path, 1 << 20, total);  // warm the page cache
    std::string cat = "cat " + native + " > /dev/null";
    timeCommand(cat);

    double tCat = 1e9, tBig = 1e9, tSmall = 1e9;
    for (int round = 0; round < 3; round++) {
        double c = timeCommand(cat);
        if (c > 0 && c < tCat) tCat = c;
        double b = timeVxFile(path, 1 << 20, total);
        if (b < tBig) tBig = b;
        double s = timeVxFile(path, 4096, total);
        if (s < tSmall) tSmall = s;
    }
    // total holds what the last 4 KiB pass read, so speeds rest on bytes delivered. The ratios
    // divide our time by cat's: above 1 means slower than cat.
    double mb = static_cast<double>(total) / (1 << 20);
    std::printf("file: %llu MiB, best of 3\n", static_cast<unsigned long long>(mib));
    std::printf("cat > /dev/null        %8.1f MiB/s\n", mb / tCat);
    std::printf("vxFile, 1 MiB reads    %8.1f MiB/s  ratio to cat %.2fx time\n", mb / tBig, tBig / tCat);
    std::printf("vxFile, 4 KiB reads    %8.1f MiB/s  ratio to cat %.2fx time\n", mb / tSmall, tSmall / tCat);
    std::remove(native.c_str());
    return 0;
}
