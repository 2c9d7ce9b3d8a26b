// Decoding speed and peak memory of the Ulmix codec (id 5) on 1 MiB of English text and 1 MiB
// of an x86 binary (the first MiB of text.txt and x86.bin from make_corpus.sh), with the
// budget an archiver would use (256 MiB), beside `zpaq x` of the same MiB packed with
// `zpaq a -m5`. Prints KB/s, the ratio of decoding times (ours / zpaq's) and the peak
// resident memory of both decoders. Times are CPU times (user + system) of the decoding
// process, which stay meaningful on a shared, loaded machine; wall times are printed beside.
//
// Usage: ulmix_bench [corpus folder, default /tmp/corpus] [budget in MiB, default 256]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/support/BenchSupport.h"
#include "compression/CodecFactory.h"
#include "io/vxFile.h"
#include "writer/ulmix/UlmixEncoder.h"

namespace {

constexpr size_t kSample = 1 << 20;

using bench::BytesSource;

struct Run {
    double seconds = -1;  // wall
    double cpu = -1;      // user + system, the child and its own children
    long peakKiB = 0;
    bool ok = false;
};

// The peak resident size of this process since the last reset (Linux /proc).
long peakResidentKiB() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    long kib = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmHWM:", 6) == 0) kib = std::atol(line + 6);
    std::fclose(f);
    return kib;
}

void resetPeak() {
    FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (f) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

// Runs `work` in a child process; returns its wall and CPU time and peak resident size (of
// the child alone for in-process work; of the peer program for a command).
template <class F>
Run inChild(F work, bool command = false) {
    Run r;
    int fds[2];
    if (pipe(fds) != 0) return r;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) return r;
    if (pid == 0) {
        close(fds[0]);
        resetPeak();  // the fork copies the parent's high-water mark
        const bool ok = work();
        const long peak = peakResidentKiB();
        if (write(fds[1], &peak, sizeof peak) != sizeof peak) _exit(2);
        _exit(ok ? 0 : 1);
    }
    close(fds[1]);
    int status = 0;
    struct rusage usage = {};
    long peak = 0;
    if (read(fds[0], &peak, sizeof peak) != sizeof peak) peak = 0;
    close(fds[0]);
    if (wait4(pid, &status, 0, &usage) != pid) return r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
    r.peakKiB = command ? usage.ru_maxrss : peak;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

void benchOne(const std::string& corpus, const std::string& name, uint32_t budget, const std::string& work) {
    std::vector<uint8_t> data = bench::readAll(corpus + "/" + name);
    if (data.size() < kSample) {
        std::printf("%-9s missing %s/%s (run make_corpus.sh)\n", name.c_str(), corpus.c_str(), name.c_str());
        return;
    }
    data.resize(kSample);
    const std::string sample = work + "/" + name;
    const std::string coded = sample + ".ulmix";
    bench::writeAll(sample, data);

    // Encoding (our twin) in a child so that its tables do not count toward the decoder's peak.
    Run enc = inChild([&] { return bench::writeAll(coded, ulmixEncode(data, budget)); });
    const std::vector<uint8_t> packed = enc.ok ? bench::readAll(coded) : std::vector<uint8_t>();
    if (packed.empty()) {
        std::printf("%-9s encoding failed\n", name.c_str());
        return;
    }

    Run dec = inChild([&] {
        BytesSource source(packed);
        CodecHeader h;
        h.codecId = 5;
        h.codecParam = budget;
        vxIDecompressor* d = createDecompressor(h, &source);
        std::vector<uint8_t> out(data.size());
        d->decompress(out.data(), static_cast<uint32_t>(out.size()));
        d->release();
        return out == data;
    });

    const std::string archive = sample + ".zpaq";
    const std::string extracted = work + "/x";
    std::string cmd = "rm -rf '" + archive + "' '" + extracted + "' && cd '" + work + "' && zpaq a '" + archive + "' '" +
                      name + "' -m5 >/dev/null 2>&1";
    const bool packedOk = std::system(cmd.c_str()) == 0;
    const std::vector<uint8_t> zpaqBytes = bench::readAll(archive);
    Run zp;
    if (packedOk) {
        const std::string x = "cd '" + work + "' && zpaq x '" + archive + "' -to '" + extracted + "' >/dev/null 2>&1";
        zp = inChild([&] { return std::system(x.c_str()) == 0; }, true);
    }

    const double kb = data.size() / 1024.0;
    std::printf("%-9s ulmix %7zu bytes, decode cpu %6.2f s = %6.1f KB/s (wall %6.2f s), peak %5ld MiB (%s); encode cpu %.2f s\n",
                name.c_str(), packed.size(), dec.cpu, kb / dec.cpu, dec.seconds, dec.peakKiB / 1024,
                dec.ok ? "exact" : "MISMATCH", enc.cpu);
    if (zp.ok)
        std::printf("%-9s zpaq  %7zu bytes, x      cpu %6.2f s = %6.1f KB/s (wall %6.2f s), peak %5ld MiB\n"
                    "%-9s ratio ulmix/zpaq: cpu %.2f, wall %.2f\n",
                    name.c_str(), zpaqBytes.size(), zp.cpu, kb / zp.cpu, zp.seconds, zp.peakKiB / 1024, name.c_str(),
                    dec.cpu / zp.cpu, dec.seconds / zp.seconds);
    else
        std::printf("%-9s zpaq not available\n", name.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    const std::string corpus = argc > 1 ? argv[1] : "/tmp/corpus";
    const uint32_t budget = (argc > 2 ? static_cast<uint32_t>(std::atoi(argv[2])) : 256u) << 20;
    char folder[] = "/tmp/ulmix_bench.XXXXXX";
    if (!mkdtemp(folder)) return 1;
    std::printf("Ulmix decode, budget %u MiB, 1 MiB samples from %s\n", budget >> 20, corpus.c_str());
    benchOne(corpus, "text.txt", budget, folder);
    benchOne(corpus, "x86.bin", budget, folder);
    const std::string clean = std::string("rm -rf '") + folder + "'";
    return std::system(clean.c_str()) == 0 ? 0 : 1;
}
