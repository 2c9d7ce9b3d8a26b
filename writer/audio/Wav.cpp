/*
 * Writes and reads RIFF/WAVE byte images through shared little-endian helpers. makeWav puts a
 * fixed header in front of the samples, while parseWav walks the chunk list, keeps what the format
 * chunk says and fills the fragment when it reaches the data chunk.
 */
#include "writer/audio/Wav.h"

#include <cstring>

namespace {

void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
uint32_t get16(const uint8_t* p) { return p[0] | (uint32_t(p[1]) << 8); }
uint32_t get32(const uint8_t* p) { return get16(p) | (get16(p + 2) << 16); }

}  // namespace

std::vector<uint8_t> makeWav(const std::vector<uint8_t>& pcm, int channels, int bitsPerSample, uint32_t sampleRate) {
    std::vector<uint8_t> out;
    const uint32_t blockAlign = static_cast<uint32_t>(channels * bitsPerSample / 8);
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size leaves out its own 8 leading bytes: 100 bytes of PCM give 136 here and a file
    // of 144.
    put32(out, static_cast<uint32_t>(36 + pcm.size()));
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(out, 16);
    put16(out, 1);  // integer PCM
    put16(out, static_cast<uint32_t>(channels));
    put32(out, sampleRate);
    put32(out, sampleRate * blockAlign);
    put16(out, blockAlign);
    put16(out, static_cast<uint32_t>(bitsPerSample));
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    put32(out, static_cast<uint32_t>(pcm.size()));
    out.insert(out.end(), pcm.begin(), pcm.end());
    return out;
}

bool parseWav(const std::vector<uint8_t>& file, AudioFragmentSpec& fragment, uint32_t* sampleRate) {
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) || std::memcmp(file.data() + 8, "WAVE", 4))
        return false;
    int channels = 0, bits = 0;
    bool haveFormat = false;
    size_t at = 12;
    while (at + 8 <= file.size()) {
        const uint8_t* chunk = file.data() + at;
        const uint32_t size = get32(chunk + 4);
        const size_t body = at + 8;
        // Compared by subtraction so that a huge size cannot wrap; the loop condition already
        // keeps body within the file.
        if (size > file.size() - body) return false;
        if (!std::memcmp(chunk, "fmt ", 4) && size >= 16) {
            if (get16(chunk + 8) != 1) return false;
            channels = static_cast<int>(get16(chunk + 10));
            // Stored as soon as it is read, so the caller's value may change even if parsing fails
            // later.
            if (sampleRate) *sampleRate = get32(chunk + 12);
            bits = static_cast<int>(get16(chunk + 22));
            haveFormat = true;
        } else if (!std::memcmp(chunk, "data", 4)) {
            if (!haveFormat || (channels != 1 && channels != 2) || (bits != 8 && bits != 16)) return false;
            fragment.width = bits;
            fragment.isSigned = bits == 16;
            fragment.delta = false;
            fragment.channels = channels;
            fragment.pcm.assign(file.begin() + static_cast<long>(body), file.begin() + static_cast<long>(body + size));
            return true;
        }
        // Chunks start at even distances: a 5-byte body at 20 is followed by one pad byte, and the
        // next chunk is at 26.
        at = body + size + (size & 1);
    }
    return false;
}
