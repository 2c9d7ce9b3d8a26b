/*
 * Checks the volume's trailer, then builds the output as stub, option block and archive data, and
 * patches the trailer in the copy. Bytes before the recorded data start are dropped, so a stub
 * already in front of the volume is not carried over. On failure `out` is left as it was.
 */
#include "writer/sfx/SfxJoin.h"

#include <cstring>

#include "cipher/sha.h"

namespace {

// The trailer record: tag 0xAC, length 32, the payload (data start u64, volume index u32,
// digest[20]), length again; then the 5-byte signature.
constexpr size_t kTrailerFromEnd = 46;
constexpr size_t kSignatureSize = 5;

uint64_t readU64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--) v = (v << 8) | p[i];
    return v;
}

}  // namespace

bool joinSelfExtractor(const std::vector<uint8_t>& stub, const std::vector<uint8_t>& optionBlock,
                       const std::vector<uint8_t>& volume, std::vector<uint8_t>& out, std::string& error) {
    if (volume.size() < kTrailerFromEnd + 13) {
        error = "too short for an archive volume";
        return false;
    }
    const uint8_t* trailer = volume.data() + volume.size() - kTrailerFromEnd;
    const uint8_t* signature = volume.data() + volume.size() - kSignatureSize;
    if (trailer[0] != 0xAC || signature[3] != 'V' || signature[4] != 'X') {
        error = "no archive trailer at the end of the file";
        return false;
    }
    uint64_t oldStart = readU64(trailer + 5);
    // This bound keeps the copy below within the volume and makes sure that it includes the whole
    // trailer.
    if (oldStart > volume.size() - kTrailerFromEnd) {
        error = "the trailer's data start lies beyond the file";
        return false;
    }
    out = stub;
    out.insert(out.end(), optionBlock.begin(), optionBlock.end());
    const uint64_t newStart = out.size();
    out.insert(out.end(), volume.begin() + static_cast<std::ptrdiff_t>(oldStart), volume.end());

    uint8_t* t = out.data() + out.size() - kTrailerFromEnd;
    // Stored low byte first: a stub of 1000 bytes and 20 option bytes give 1020, written as FC 03
    // and six zeros.
    for (int i = 0; i < 8; i++) t[5 + i] = static_cast<uint8_t>(newStart >> (8 * i));
    uint8_t* digest = t + 5 + 12;
    // The digest covers its own field as zeros and also the new data start, so both must be in
    // place before hashing. The stub and the option block are not covered.
    std::memset(digest, 0, 20);
    Sha1Context sha;
    sha1Init(&sha);
    sha1Update(&sha, out.data() + newStart, out.size() - newStart);
    uint8_t d[20];
    sha1Final(&sha, d);
    std::memcpy(digest, d, 20);
    return true;
}
