// What the benchmarks share: reading the corpus, a byte source over memory, and CPU-time
// measurement of our code and of a peer program run through the shell, and packing the corpus
// with a peer once.
#pragma once

#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "io/vxFile.h"

namespace bench {

inline std::vector<uint8_t> readAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline bool writeAll(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// Coded bytes from memory, in windows of up to 64 KiB as the archive's data source gives them.
class BytesSource final : public vxIDataSource {
public:
    explicit BytesSource(const std::vector<uint8_t>& b) : bytes(b) {}
    const uint8_t* fetch(int& count) override {
        const size_t left = bytes.size() - start;
        count = static_cast<int>(left < 65536 ? left : 65536);
        return bytes.data() + start;
    }
    void consume(int n) override { start += static_cast<size_t>(n); }
    const std::vector<uint8_t>& bytes;
    size_t start = 0;
};

// User + system CPU seconds of this process (RUSAGE_SELF) or of its finished children.
inline double cpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Best CPU time of f over several runs; CPU time, not wall time, so that a loaded machine
// moves the figures less.
inline double bestSeconds(int runs, int who, const std::function<void()>& f) {
    double best = 1e30;
    for (int i = 0; i < runs; i++) {
        const double t0 = cpuSeconds(who);
        f();
        const double s = cpuSeconds(who) - t0;
        if (s < best) best = s;
    }
    return best;
}

// Best CPU time of a shell command (its output discarded).
inline double peerSeconds(const std::string& command, int runs = 5) {
    return bestSeconds(runs, RUSAGE_CHILDREN, [&] {
        if (std::system((command + " > /dev/null").c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
    });
}

// `archive` holding DIR/NAME packed by `zpaq a` with `method` (e.g. "m3"); packs it only when the
// file does not exist yet, since packing takes longer than the measurements. False when zpaq fails.
inline bool zpaqPacked(const std::string& dir, const std::string& name, const std::string& archive,
                       const std::string& method) {
    struct stat st{};
    if (stat(archive.c_str(), &st) == 0) return true;
    const std::string command =
        "cd '" + dir + "' && zpaq a '" + archive + "' '" + name + "' -" + method + " > /dev/null 2>&1";
    if (std::system(command.c_str()) == 0) return true;
    std::fprintf(stderr, "zpaq a -%s failed (is zpaq installed?)\n", method.c_str());
    return false;
}

// Best CPU time of `zpaq x` of DIR/NAME packed with `method` (packed first when missing), into the
// scratch folder DIR/SCRATCH; negative when zpaq fails.
inline double zpaqDecodeSeconds(const std::string& dir, const std::string& name, const std::string& method,
                                const std::string& scratchName) {
    const std::string archive = dir + "/" + name + "." + method + ".zpaq";
    if (!zpaqPacked(dir, name, archive, method)) return -1;
    const std::string scratch = dir + "/" + scratchName;
    auto run = [](const std::string& command) {
        if (std::system((command + " > /dev/null 2>&1").c_str()) == 0) return true;
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        return false;
    };
    bool ok = true;
    const double s = bestSeconds(3, RUSAGE_CHILDREN, [&] {
        ok = run("rm -rf '" + scratch + "' && zpaq x '" + archive + "' -to '" + scratch + "' -force") && ok;
    });
    run("rm -rf '" + scratch + "'");
    return ok ? s : -1;
}

// Whether the processor runs AVX2 code (the wide forms the floor benchmarks time).
inline bool haveAvx2() {
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

}  // namespace bench
