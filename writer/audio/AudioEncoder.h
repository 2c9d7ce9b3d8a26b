// Encoder twins of the order-0 and Laplace models and of the audio sample model, and a builder
// of whole type-21 blocks from PCM samples, for tests, tools and benchmarks.
//
// The encoders run the same model code as the decoders (compression/audio/) and mirror every
// decoding step with the range encoder, so a block built here decodes to the given bytes.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "compression/audio/LaplaceModel.h"
#include "compression/audio/Order0Model.h"
#include "writer/ArithEncoder.h"

class Order0Compressor : public Order0Base {
public:
    explicit Order0Compressor(RangeEncoder* encoder) : encoder(encoder) {}

    // Whether the next symbol can go through the escape (the decoder then reads an escape
    // decision, or has no frequencies at all).
    bool escapeOpen() const { return distinct != alphabetSize; }

    // Codes s (0..31); with forceEscape (and the escape open) through the escape even when
    // s has a frequency. Throws std::logic_error for a symbol the model cannot code.
    void encodeSymbol(int s, bool forceEscape = false);

    RangeEncoder* encoder = nullptr;
    int escapes = 0;  // symbols coded through the escape
};

class LaplaceCompressor : public LaplaceBase {
public:
    explicit LaplaceCompressor(RangeEncoder* encoder) : encoder(encoder) {}
    // Codes n (0..255) as n "go on" decisions and one "stop".
    void encodeSymbol(int n);

    RangeEncoder* encoder = nullptr;
};

// One fragment of a type-21 block: its header fields and its PCM bytes (as the decoder must
// produce them: interleaved frames, 16-bit samples little-endian).
struct AudioFragmentSpec {
    int width = 16;       // header byte 0 (1..8: 8-bit samples, 9..16: 16-bit, above: no output)
    bool isSigned = true;
    bool delta = false;
    int channels = 1;     // 1 or 2
    int nlmsGroups = 8;   // the NLMS order is 32 times this (1..255)
    std::vector<uint8_t> pcm;
};

struct AudioEncoderOptions {
    // Every n-th order-0 symbol goes through the escape while it is open (0: never); only
    // for exercising the decoder's escape path.
    int escapeEvery = 0;
    // Sample n (n >= 1) is moved by min(n, lift) whole sample periods (2^8 or 2^16), up and
    // down in turn. The decoder keeps only the low bits, so the bytes stay the same while the
    // coded values jump far outside the sample range (0: off); for exercising the long values
    // and the two-part remainders, which sample-range data rarely reaches.
    int lift = 0;
};

struct AudioEncoderStats {
    uint64_t samples = 0;
    uint64_t longValues = 0;       // escapes to a long value after symbol 31
    uint64_t splitLongValues = 0;  // long values of more than 16 bits
    uint64_t wideRemainders = 0;   // remainders read in two parts
    uint64_t order0Escapes = 0;
};

// The coded stream of one fragment (without its three header bytes).
std::vector<uint8_t> encodeAudioStream(const AudioFragmentSpec& fragment, const AudioEncoderOptions& options = {},
                                       AudioEncoderStats* stats = nullptr);

// A whole block: the u16 block type 21 (when withType), then per fragment its header and its
// coded stream. The decoder's data source reads the coded stream in windows of 65536 bytes and
// drops what it read ahead, so every stream but the last is padded to a whole number of
// windows, which puts the next fragment's header where reading stopped.
std::vector<uint8_t> buildAudioBlock(const std::vector<AudioFragmentSpec>& fragments,
                                     const AudioEncoderOptions& options = {}, bool withType = true);

// The three header bytes of a fragment.
void appendAudioHeader(std::vector<uint8_t>& out, const AudioFragmentSpec& fragment);
