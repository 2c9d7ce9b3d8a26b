// Decode speed of type-21 audio blocks, as a multiple of real time, beside `flac -d` on the
// same samples in the same run.
//
// The signal is 60 s (by default) of 44.1 kHz 16-bit stereo: a few tones with slowly moving
// amplitudes plus noise. It is coded as one block at NLMS group counts 1 and 8 (the two ends
// the archiver uses most), decoded through the block handler with CRC checks and no output
// file, and written as a WAV file that `flac` compresses and then decodes (best of 3 each).
//
//   audio_bench [SECONDS]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <time.h>

#include "io/vxFile.h"
#include "vx/handlers/AudioDecompressHandler.h"
#include "writer/audio/AudioEncoder.h"
#include "writer/audio/Wav.h"

namespace {

constexpr uint32_t kRate = 44100;

double seconds(const std::chrono::steady_clock::time_point& start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// CPU seconds of this thread, and of the finished child processes: the machine may be shared,
// so speeds are given in CPU time (wall time beside it).
double threadCpu() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + ts.tv_nsec * 1e-9;
}
double childrenCpu() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

struct Timing {
    double cpu = 1e9;
    double wall = 1e9;
    void keep(double c, double w) {
        if (c < cpu) cpu = c;
        if (w < wall) wall = w;
    }
};

std::vector<uint8_t> makeSignal(double duration) {
    const size_t frames = static_cast<size_t>(duration * kRate);
    std::vector<uint8_t> pcm(frames * 4);
    std::mt19937 rng(2024);
    std::normal_distribution<double> noise(0.0, 300.0);
    const double pi2 = 6.283185307179586;
    for (size_t n = 0; n < frames; n++) {
        const double t = double(n) / kRate;
        const double a = 0.5 + 0.5 * std::sin(pi2 * 0.2 * t);
        const double tone = 6000 * std::sin(pi2 * 220 * t) + 3000 * a * std::sin(pi2 * 660.5 * t) +
                            1500 * std::sin(pi2 * 1234.5 * t + std::sin(pi2 * 3 * t));
        for (int c = 0; c < 2; c++) {
            double v = tone * (c ? 0.8 : 1.0) + 2000 * std::sin(pi2 * (c ? 97.0 : 131.0) * t) + noise(rng);
            v = v > 32767 ? 32767 : v < -32768 ? -32768 : v;
            const auto s = static_cast<uint16_t>(static_cast<int16_t>(std::lrint(v)));
            pcm[4 * n + 2 * c] = static_cast<uint8_t>(s);
            pcm[4 * n + 2 * c + 1] = static_cast<uint8_t>(s >> 8);
        }
    }
    return pcm;
}

// Time to decode the whole fragment (best of `rounds`); false when the CRC differs.
bool timeDecode(const std::vector<uint8_t>& block, uint64_t length, uint32_t expectedCrc, int rounds, Timing& best) {
    for (int r = 0; r < rounds; r++) {
        vxFile* in = newMemoryStream();
        in->write(block.data(), static_cast<uint32_t>(block.size()));
        in->flush();
        in->seek(0, 0);
        const auto start = std::chrono::steady_clock::now();
        const double cpu = threadCpu();
        std::unique_ptr<vxVX_DecompressHandler> handler(createDecompressHandler(3, in, nullptr));
        CrcState crc;
        crc.reset();
        handler->decodeFragment(0, length, 0, &crc, nullptr);
        const double c = threadCpu() - cpu;
        const double t = seconds(start);
        handler.reset();
        RefCounted::release(in);
        if (crc.result() != expectedCrc) return false;
        best.keep(c, t);
    }
    return true;
}

bool timeCommand(const std::string& command, int rounds, Timing& best) {
    for (int r = 0; r < rounds; r++) {
        const auto start = std::chrono::steady_clock::now();
        const double cpu = childrenCpu();
        if (std::system(command.c_str()) != 0) return false;
        best.keep(childrenCpu() - cpu, seconds(start));
    }
    return true;
}

long fileSize(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return -1;
    std::fseek(f, 0, SEEK_END);
    const long n = std::ftell(f);
    std::fclose(f);
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    const double duration = argc > 1 ? std::atof(argv[1]) : 60.0;
    const std::vector<uint8_t> pcm = makeSignal(duration);
    const uint32_t crc = crc32Bzip2(pcm.data(), pcm.size());
    std::printf("signal: %.0f s of 44.1 kHz 16-bit stereo (tones and noise), %zu bytes\n", duration, pcm.size());

    const std::string wav = "/tmp/vx_audio_bench.wav";
    const std::string flac = "/tmp/vx_audio_bench.flac";
    {
        const std::vector<uint8_t> file = makeWav(pcm, 2, 16, kRate);
        FILE* out = std::fopen(wav.c_str(), "wb");
        if (!out) return 1;
        std::fwrite(file.data(), 1, file.size(), out);
        std::fclose(out);
    }
    Timing flacEncode, tFlac;
    if (!timeCommand("flac -s -f -o " + flac + " " + wav, 1, flacEncode) ||
        !timeCommand("flac -d -s -f -o /tmp/vx_audio_bench.out.wav " + flac, 3, tFlac)) {
        std::printf("flac failed\n");
        return 1;
    }
    const long flacBytes = fileSize(flac);
    std::printf("                 CPU s   x real time   wall s   x real time   size\n");
    std::printf("flac -d:        %7.3f  %9.1f   %7.3f  %9.1f    %ld bytes (%.1f%%)\n", tFlac.cpu,
                duration / tFlac.cpu, tFlac.wall, duration / tFlac.wall, flacBytes, 100.0 * flacBytes / pcm.size());

    for (int groups : {1, 8}) {
        AudioFragmentSpec f;
        f.width = 16;
        f.channels = 2;
        f.nlmsGroups = groups;
        f.pcm = pcm;
        const auto startEncode = std::chrono::steady_clock::now();
        const std::vector<uint8_t> block = buildAudioBlock({f});
        const double tEncode = seconds(startEncode);
        Timing t;
        if (!timeDecode(block, pcm.size(), crc, 3, t)) {
            std::printf("f = %d: decoded bytes differ\n", groups);
            return 1;
        }
        std::printf("type 21, f = %d: %7.3f  %9.1f   %7.3f  %9.1f    %zu bytes (%.1f%%)\n", groups, t.cpu,
                    duration / t.cpu, t.wall, duration / t.wall, block.size(), 100.0 * block.size() / pcm.size());
        std::printf("                 %.2fx flac's decode speed (CPU), encode %.2f s\n", tFlac.cpu / t.cpu, tEncode);
    }
    std::remove(wav.c_str());
    std::remove(flac.c_str());
    std::remove("/tmp/vx_audio_bench.out.wav");
    return 0;
}
