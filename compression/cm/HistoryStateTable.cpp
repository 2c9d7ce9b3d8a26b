/*
 * Derives each state's transitions, probability and priority from the bits of its own index, then
 * shares the one finished table with every caller.
 */
#include "compression/cm/HistoryStateTable.h"

namespace {

struct HistoryBuilder {
    vxHistoryStateTable t = {};
    HistoryBuilder() {
        for (uint32_t s = 0; s < 256; s++) {
            if (s < 128) {
                t.next[s][0] = static_cast<uint8_t>(2 * s);
                t.next[s][1] = static_cast<uint8_t>(2 * s + 1);
            } else {
                // Forcing bit 6 on before the doubling puts the guard back in bit 7: 0x85 becomes
                // 0xC5, then 0x8A.
                t.next[s][0] = static_cast<uint8_t>(((s | 0xC0) * 2) & 0xFF);
                t.next[s][1] = static_cast<uint8_t>(((2 * s) | 0x81) & 0xFF);
            }
            uint32_t ones = 1, zeros = 1;
            if (s >= 2) {
                (s & 1 ? ones : zeros) += 1024;
                uint32_t w = 128;
                // The loop stops at the guard one. State 5 gets ones 1025 and zeros 129, so prob
                // is 1026 * 4096 / 1156 = 3635.
                for (uint32_t d = s >> 1; d > 1; d >>= 1) {
                    (d & 1 ? ones : zeros) += w;
                    w = (w + 1) >> 1;
                }
            }
            t.prob[s] = static_cast<uint16_t>(((ones + 1) * 4096) / (ones + zeros + 2));
            t.priority[s] = 64 * (ones + zeros) + s;
        }
        // Doubling 0 would give 0 or 1, losing the first bit.
        t.next[0][0] = 2;
        t.next[0][1] = 3;
    }
};

}  // namespace

const vxHistoryStateTable& historyStateTable() {
    static const HistoryBuilder* built = new HistoryBuilder();
    return built->t;
}
