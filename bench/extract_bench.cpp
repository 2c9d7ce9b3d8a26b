// Extraction speed against `cp -r` of the same tree (a stored archive of 200 MiB of files),
// and the peak memory of opening an archive of 100,000 entries. Figures are ratios in one run.
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "bench/support/BenchSupport.h"
#include "foundation/Messages.h"
#include "io/vxFile.h"
#include "platform/Platform.h"
#include "vx/HostInterface.h"
#include "vx/VXArchive.h"
#include "writer/container/ArchiveWriter.h"

namespace {

class QuietReporter : public ProgressReporter {
public:
    void update(uint64_t) override {}
};

class Host : public vxArchiveSystemInterface {
public:
    Host() : log(newMemoryStream()) {}
    ~Host() override { RefCounted::release(log); }
    int askPassword(vxString&, bool) override { return kCancelled; }
    bool askVolume(vxString&) override { return false; }
    ProgressReporter* progress() override { return &reporter; }
    vxFile* logStream() override { return log; }
    int askOverwrite(const vxString&) override { return kNo; }
    QuietReporter reporter;
    vxFile* log;
};

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

int shell(const std::string& command) { return std::system(command.c_str()); }

vxString native(const std::string& path) { return vxString(platform::fromUtf8(path)); }

}  // namespace

int main(int argc, char** argv) {
    loadMessages();
    const std::string root = (argc > 1 ? std::string(argv[1]) : std::string("/tmp")) + "/vx_extract_bench";
    shell("rm -rf " + root + " && mkdir -p " + root + "/tree");

    // 200 MiB in 200 files of 1 MiB, written both as a tree and as a stored archive.
    constexpr int kFiles = 200;
    constexpr size_t kFileSize = 1 << 20;
    std::mt19937 rng(1);
    vxw::ArchiveWriter w;
    for (int i = 0; i < kFiles; i++) {
        vxw::Bytes data(kFileSize);
        for (auto& b : data) b = static_cast<uint8_t>(rng());
        const std::string name = "dir" + std::to_string(i % 10) + "\\file" + std::to_string(i) + ".bin";
        w.addFile(name, data);
        std::string path = root + "/tree/" + name;
        for (auto& c : path)
            if (c == '\\') c = '/';
        shell("mkdir -p " + path.substr(0, path.find_last_of('/')));
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
    }
    w.packFiles(0, 16u << 20);
    w.writeFiles(root + "/stored.vx");
    w.entries.clear();
    w.blocks.clear();

    // Like with like: both sides read a tree or an archive that is in the page cache (just
    // written, then synced), write into the same file system, and end with a sync so that
    // writing their bytes to the disk counts for both. The two alternate over a few rounds
    // and the best round of each counts, so that a burst of load on the machine moves the
    // ratio less. CPU time (ours against cp's) is reported beside the wall time.
    shell("sync");
    constexpr int kRounds = 3;
    double copy = 1e30, extract = 1e30, copyCpu = 1e30, extractCpu = 1e30;
    bool ok = true;
    Host host;
    vxVX_ArchiveHandler handler(3);
    for (int round = 0; round < kRounds; round++) {
        shell("rm -rf " + root + "/copy " + root + "/out && sync");
        double cpu0 = bench::cpuSeconds(RUSAGE_CHILDREN);
        auto t0 = std::chrono::steady_clock::now();
        shell("cp -r " + root + "/tree " + root + "/copy");
        const double copyCpuRound = bench::cpuSeconds(RUSAGE_CHILDREN) - cpu0;
        shell("sync");
        copy = std::min(copy, seconds(t0));
        copyCpu = std::min(copyCpu, copyCpuRound);

        cpu0 = bench::cpuSeconds(RUSAGE_SELF);
        t0 = std::chrono::steady_clock::now();
        auto* archive = static_cast<vxVX_Archive*>(handler.open(native(root + "/stored.vx"), &host));
        ok = archive->extract(0, nullptr, native(root + "/out"), kExtractStripRoot | kExtractOverwrite, &host,
                              nullptr) && ok;
        RefCounted::release(archive);
        const double extractCpuRound = bench::cpuSeconds(RUSAGE_SELF) - cpu0;
        shell("sync");
        extract = std::min(extract, seconds(t0));
        extractCpu = std::min(extractCpu, extractCpuRound);
    }
    std::printf("extract 200 MiB stored: %.3f s, cp -r: %.3f s, ratio %.2f (target <= 1.5)%s\n", extract, copy,
                extract / copy, ok ? "" : "  [EXTRACTION FAILED]");
    std::printf("  CPU time: extract %.3f s, cp -r %.3f s, ratio %.2f (best of %d rounds each)\n", extractCpu,
                copyCpu, extractCpu / copyCpu, kRounds);

    // 100,000 entries (empty files in 1,000 folders): peak memory of opening, measured in a
    // child process so that the run above does not count.
    {
        vxw::ArchiveWriter many;
        for (int i = 0; i < 100000; i++)
            many.addFile("folder" + std::to_string(i / 100) + "\\entry" + std::to_string(i) + ".txt", vxw::Bytes());
        many.packFiles(0, 1 << 20);
        many.writeFiles(root + "/many.vx");
    }
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        struct rusage before;
        getrusage(RUSAGE_SELF, &before);
        Host h;
        auto* a = static_cast<vxVX_Archive*>(handler.open(native(root + "/many.vx"), &h));
        struct rusage after;
        getrusage(RUSAGE_SELF, &after);
        std::printf("open 100,000 entries: %d entries, peak RSS %.1f MiB (process before opening %.1f MiB)\n",
                    a->entryCount, after.ru_maxrss / 1024.0, before.ru_maxrss / 1024.0);
        RefCounted::release(a);
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    shell("rm -rf " + root);
    return 0;
}
