// The small adaptive cells of the context-mixing codecs.
//
// vxCountCell: a byte pair (ones, total) whose 12-bit probability of a one is
//   (ones * 2^18 + 4096) / (64 * total + 2); at a total of 255 both counts are halved.
// 16-bit cell: see updateCell16 in Logistic.h (a probability of a one times 65536, moving
//   1/64 of the way toward each bit).
// vxHistogram: 512 bins of signed 9-bit errors (bin 256 is an error of 0) with a running total;
//   an error adds 10 to its bin and 2 more to the bin below it when negative (except -256),
//   the total grows by 12 in every case, and past 100000 all bins are halved rounding up.
#pragma once

#include <cstdint>

struct vxCountCell {
    uint8_t ones = 0;
    uint8_t total = 0;

    int p() const { return static_cast<int>((uint32_t(ones) * 262144u + 4096u) / (64u * total + 2u)); }
    void update(int bit) {
        const int before = total;
        ones = static_cast<uint8_t>(ones + bit);
        total = static_cast<uint8_t>(total + 1);
        if (before == 254) {
            ones = static_cast<uint8_t>(ones >> 1);
            total = 127;
        }
    }
};

struct vxHistogram {
    uint32_t total = 512;
    uint32_t bins[512];

    vxHistogram() {
        for (uint32_t& b : bins) b = 1;
    }

    void add(int error) {
        const int low = error & 0x1FF;
        const int index = ((low ^ 0x100) - 0x100) + 256;
        bins[index] += 10;
        if (low > 256) bins[index - 1] += 2;
        total += 12;
        if (total > 100000) {
            uint32_t sum = 0;
            for (uint32_t& b : bins) {
                b = (b + 1) >> 1;
                sum += b;
            }
            total = sum;
        }
    }

    // Bins of the errors from..to-1, wrapping modulo 512.
    uint32_t sum(int from, int to) const {
        uint32_t s = 0;
        for (int k = from + 256; k <= to + 255; k++) s += bins[k & 0x1FF];
        return s;
    }
};
