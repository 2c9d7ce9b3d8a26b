// Minimal RIFF/WAVE PCM support for feeding PCM into type-21 blocks: 8- or 16-bit integer
// samples, one or two channels.
#pragma once

#include <cstdint>
#include <vector>

#include "writer/audio/AudioEncoder.h"

// A canonical 44-byte-header WAV file around interleaved PCM bytes.
std::vector<uint8_t> makeWav(const std::vector<uint8_t>& pcm, int channels, int bitsPerSample, uint32_t sampleRate);

// The PCM data of a WAV file as a fragment (8-bit WAV data is unsigned, 16-bit signed);
// false when the file is not integer PCM of 8 or 16 bits with one or two channels.
bool parseWav(const std::vector<uint8_t>& file, AudioFragmentSpec& fragment, uint32_t* sampleRate = nullptr);
