// A data source over bytes in memory with a chosen window size, for codec tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "io/vxFile.h"

class MemorySource final : public vxIDataSource {
public:
    explicit MemorySource(std::vector<uint8_t> bytes, int windowSize = 65536)
        : data(std::move(bytes)), windowSize(windowSize), window(static_cast<size_t>(windowSize)) {}

    const uint8_t* fetch(int& out) override {
        if (count < windowSize) {
            size_t n = std::min<size_t>(static_cast<size_t>(windowSize - count), data.size() - next);
            if (n) std::memcpy(window.data() + count, data.data() + next, n);
            next += n;
            count += static_cast<int>(n);
            out = count;
        }
        return window.data();
    }
    void consume(int n) override {
        if (n <= 0) return;
        n = std::min(n, count);
        std::memmove(window.data(), window.data() + n, static_cast<size_t>(count - n));
        count -= n;
        consumed += static_cast<size_t>(n);
    }

    std::vector<uint8_t> data;
    int windowSize;
    std::vector<uint8_t> window;
    size_t next = 0;  // bytes moved into the window so far
    int count = 0;
    size_t consumed = 0;  // bytes handed back
};
