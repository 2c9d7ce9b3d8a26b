// One side stream of a code block, decoded whole into memory before the pass that reads it.
// The readers yield 0 at the end: a u16 or u32 of which fewer bytes are left reads as 0 and
// consumes nothing, as the buffered stream readers do.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/Allocate.h"

namespace x86code {

class SideStream {
public:
    SideStream() = default;
    SideStream(const SideStream&) = delete;
    SideStream& operator=(const SideStream&) = delete;
    ~SideStream() { std::free(data); }

    uint8_t readU8() { return pos < size ? data[pos++] : 0; }
    uint16_t readU16LE() {
        if (size - pos < 2) return 0;
        const uint16_t v = static_cast<uint16_t>(data[pos] | data[pos + 1] << 8);
        pos += 2;
        return v;
    }
    uint16_t readU16BE() {
        if (size - pos < 2) return 0;
        const uint16_t v = static_cast<uint16_t>(data[pos] << 8 | data[pos + 1]);
        pos += 2;
        return v;
    }
    uint32_t readU32BE() {
        if (size - pos < 4) return 0;
        const uint32_t v = static_cast<uint32_t>(data[pos]) << 24 | static_cast<uint32_t>(data[pos + 1]) << 16 |
                           static_cast<uint32_t>(data[pos + 2]) << 8 | data[pos + 3];
        pos += 4;
        return v;
    }

    // Room for `n` more bytes at data + size; the caller then adds n to size.
    uint8_t* reserve(uint32_t n) {
        if (capacity - size < n) {
            uint32_t grown = capacity < 4096 ? 4096 : capacity;
            while (grown - size < n) grown = grown > 0x7FFFFFFFu ? 0xFFFFFFFFu : grown * 2;
            auto* fresh = static_cast<uint8_t*>(allocate(grown, false));
            if (size) std::memcpy(fresh, data, size);
            std::free(data);
            data = fresh;
            capacity = grown;
        }
        return data + size;
    }
    void clear() {
        std::free(data);
        data = nullptr;
        size = capacity = pos = 0;
    }

    uint8_t* data = nullptr;
    uint32_t size = 0;
    uint32_t capacity = 0;
    uint32_t pos = 0;
};

}  // namespace x86code
