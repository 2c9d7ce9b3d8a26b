// Decryption speed of every cipher (ECB, block by block, in place, as encrypted sections are
// read), with OpenSSL's table-driven AES-128-ECB decryption (AES-NI and vector paths off) as
// the yardstick. Prints MB/s per cipher and the ratio to OpenSSL. Both sides divide by the
// process's user CPU time (OpenSSL's default), so other load on the machine does not skew
// the ratio.
//
// Usage: cipher_bench [seconds per cipher, default 1]
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cipher/CipherFactory.h"

namespace {

double userSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) / 1e6;
}

const char* const kNames[8] = {"", "Square", "AES-128", "AES-192", "AES-256", "Twofish-128", "Twofish-192", "Twofish-256"};

double decryptMBps(int type, double seconds) {
    uint8_t key[32];
    for (int i = 0; i < 32; i++) key[i] = static_cast<uint8_t>(i * 13 + 1);
    std::unique_ptr<vxBlockCipher> cipher = createBlockCipher(type, key);
    std::vector<uint8_t> buffer(16384);  // the block size OpenSSL is run with
    for (size_t i = 0; i < buffer.size(); i++) buffer[i] = static_cast<uint8_t>(i * 7);
    const double start = userSeconds();
    uint64_t bytes = 0;
    double elapsed = 0;
    do {
        for (int rep = 0; rep < 16; rep++) {
            for (size_t off = 0; off < buffer.size(); off += 16) cipher->decryptBlock(buffer.data() + off);
            bytes += buffer.size();
        }
        elapsed = userSeconds() - start;
    } while (elapsed < seconds);
    volatile uint8_t sink = buffer[0];
    (void)sink;
    return static_cast<double>(bytes) / elapsed / 1e6;
}

// OpenSSL's figure in MB/s for 16 KiB buffers, or a negative value when it cannot be run.
double opensslMBps(double seconds) {
    char command[256];
    std::snprintf(command, sizeof command,
                  "OPENSSL_ia32cap=0 openssl speed -decrypt -evp aes-128-ecb -bytes 16384 -seconds %d -mr 2>/dev/null",
                  seconds < 1 ? 1 : static_cast<int>(seconds + 0.5));
    FILE* pipe = popen(command, "r");
    if (!pipe) return -1;
    char line[512];
    double bytesPerSecond = -1;
    // Machine-readable result line: "+F:<n>:<algorithm>:<bytes per second>".
    while (std::fgets(line, sizeof line, pipe)) {
        if (std::strncmp(line, "+F:", 3) != 0) continue;
        const char* last = std::strrchr(line, ':');
        if (last) bytesPerSecond = std::atof(last + 1);
    }
    pclose(pipe);
    return bytesPerSecond > 0 ? bytesPerSecond / 1e6 : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
    buildCipherTables();

    const double reference = opensslMBps(seconds);
    if (reference > 0)
        std::printf("%-12s %9.1f MB/s  (openssl speed -decrypt -evp aes-128-ecb, OPENSSL_ia32cap=0)\n", "openssl",
                    reference);
    else
        std::printf("openssl: not available, no ratio\n");

    std::printf("%-12s %9s  %s\n", "cipher", "MB/s", "openssl/ours");
    for (int type = 1; type <= 7; type++) {
        const double ours = decryptMBps(type, seconds);
        if (reference > 0)
            std::printf("%-12s %9.1f  %.2fx\n", kNames[type], ours, reference / ours);
        else
            std::printf("%-12s %9.1f\n", kNames[type], ours);
    }
    return 0;
}
