// The archive's variable-length big-endian integers. The number of leading one bits of the
// first byte says how many bytes follow; missing bytes read as 0 (the stream readers yield 0
// at the end of the data).
#pragma once

#include <cstdint>
#include <vector>

// 32-bit form: 0xxxxxxx, 10xxxxxx +1, 110xxxxx +2, 1110xxxx +3, 1111xxxx +4 (the first
// byte's low bits are ignored in the last form).
template <class Reader>
uint32_t readVarU32(Reader& in) {
    uint32_t b0 = in.readU8();
    if (b0 < 0x80) return b0;
    if (b0 < 0xC0) return ((b0 & 0x3F) << 8) | in.readU8();
    if (b0 < 0xE0) {
        uint32_t v = (b0 & 0x1F) << 16;
        v |= static_cast<uint32_t>(in.readU8()) << 8;
        return v | in.readU8();
    }
    if (b0 < 0xF0) {
        uint32_t v = (b0 & 0x0F) << 24;
        v |= static_cast<uint32_t>(in.readU8()) << 16;
        v |= static_cast<uint32_t>(in.readU8()) << 8;
        return v | in.readU8();
    }
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) v = (v << 8) | in.readU8();
    return v;
}

// 64-bit form: n leading one bits (0 to 8), then n bytes; the value is the first byte's
// remaining 7 - n low bits followed by the n bytes, most significant first.
template <class Reader>
uint64_t readVarU64(Reader& in) {
    uint32_t b0 = in.readU8();
    int n = 0;
    while (n < 8 && (b0 & (0x80u >> n))) n++;
    uint64_t v = n >= 7 ? 0 : (b0 & ((1u << (7 - n)) - 1));
    for (int i = 0; i < n; i++) v = (v << 8) | in.readU8();
    return v;
}

// Writers of the shortest form, for the test-side archive writer and the option block.
inline void writeVarU32(std::vector<uint8_t>& out, uint32_t v) {
    if (v < 0x80) {
        out.push_back(static_cast<uint8_t>(v));
    } else if (v < 0x4000) {
        out.push_back(static_cast<uint8_t>(0x80 | (v >> 8)));
        out.push_back(static_cast<uint8_t>(v));
    } else if (v < 0x200000) {
        out.push_back(static_cast<uint8_t>(0xC0 | (v >> 16)));
        out.push_back(static_cast<uint8_t>(v >> 8));
        out.push_back(static_cast<uint8_t>(v));
    } else if (v < 0x10000000) {
        out.push_back(static_cast<uint8_t>(0xE0 | (v >> 24)));
        out.push_back(static_cast<uint8_t>(v >> 16));
        out.push_back(static_cast<uint8_t>(v >> 8));
        out.push_back(static_cast<uint8_t>(v));
    } else {
        out.push_back(0xF0);
        for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
    }
}

inline void writeVarU64(std::vector<uint8_t>& out, uint64_t v) {
    // With n bytes following, 7n + 7 value bits fit (56 for n = 7), and all 64 for n = 8.
    int n = 0;
    while (n < 7 && (v >> (7 * n + 7)) != 0) n++;
    if (n == 7 && (v >> 56) != 0) n = 8;
    uint8_t first = static_cast<uint8_t>((0xFF00u >> n) & 0xFF);
    if (n < 7) first = static_cast<uint8_t>(first | (v >> (8 * n)));
    out.push_back(first);
    for (int i = n - 1; i >= 0; i--) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
