// LocalArithmeticDecoder: an ArithmeticDecoder's state taken into a local object for a run of
// symbols, so that code, low, range and the read position stay in registers, and written back
// with store(). It decodes exactly as the decoder does: the rare cases (a renormalisation that
// reaches the end of the window or needs the bottom adjustment, totals out of range, direct
// bits) are handed to the decoder itself with the state written back around the call.
//
// Between construction and store() the decoder must not be used directly.
#pragma once

#include <cstdint>
#include <cstring>

#include "compression/ArithmeticDecoder.h"

// The audio decoder's per-sample steps are inlined whatever their size.
#define VX_AUDIO_INLINE inline __attribute__((always_inline))

class LocalArithmeticDecoder {
public:
    static constexpr uint32_t kMaxTotal = 65536;

    explicit LocalArithmeticDecoder(ArithmeticDecoder& from) : decoder(from) { load(); }
    LocalArithmeticDecoder(const LocalArithmeticDecoder&) = delete;
    LocalArithmeticDecoder& operator=(const LocalArithmeticDecoder&) = delete;

    VX_AUDIO_INLINE void store() {
        decoder.code = code;
        decoder.low = low;
        decoder.range = range;
        decoder.position = position;
    }

    VX_AUDIO_INLINE uint32_t decodeFreq(uint32_t total) {
        if (total - 1 >= kMaxTotal) {
            store();
            return decoder.decodeFreq(total);  // throws
        }
        range /= total;
        return (code - low) / range;
    }

    VX_AUDIO_INLINE void decodeUpdate(uint32_t cumulative, uint32_t frequency, uint32_t total) {
        if (frequency == 0 || uint64_t(cumulative) + frequency > total || total > kMaxTotal) {
            viaDecoder([&] { decoder.decodeUpdate(cumulative, frequency, total); });
            return;
        }
        low += range * cumulative;
        range *= frequency;
        normalize();
    }

    // A value uniform over [0, total) (total 1..65536).
    VX_AUDIO_INLINE uint32_t decodeUniform(uint32_t total) {
        const uint32_t v = decodeFreq(total);
        decodeUpdate(v, 1, total);
        return v;
    }

    VX_AUDIO_INLINE uint32_t decodeBits(uint32_t bits) {
        uint32_t v = 0;
        viaDecoder([&] { v = decoder.decodeBits(bits); });
        return v;
    }

    // The decoder's renormalisation. While the top bytes of low and low + range agree they are
    // shifted out; their count is that of the leading zero bytes of low ^ (low + range), as a
    // shift moves that difference along with both. When the range is then at least the bottom
    // value, that is all the loop does; otherwise the decoder runs it.
    VX_AUDIO_INLINE void normalize() {
        const uint32_t d = low ^ (low + range);
        const int bits = (__builtin_clz(d | 1) >> 3) << 3;  // 0, 8, 16 or 24
        const uint32_t r = range << bits;
        if (r >= ArithmeticDecoder::kBottom && available - position >= 4) {
            uint32_t next;
            std::memcpy(&next, window + position, 4);
            next = __builtin_bswap32(next);
            code = static_cast<uint32_t>((uint64_t(code) << bits) | (uint64_t(next) >> (32 - bits)));
            low <<= bits;
            range = r;
            position += bits >> 3;
            return;
        }
        viaDecoder([&] { decoder.normalize(); });
    }

    uint32_t code = 0;
    uint32_t low = 0;
    uint32_t range = 0;

private:
    VX_AUDIO_INLINE void load() {
        code = decoder.code;
        low = decoder.low;
        range = decoder.range;
        window = decoder.window;
        position = decoder.position;
        available = decoder.available;
    }
    template <class F>
    VX_AUDIO_INLINE void viaDecoder(F f) {
        store();
        f();
        load();
    }

    ArithmeticDecoder& decoder;
    const uint8_t* window = nullptr;
    int position = 0;
    int available = 0;
};
