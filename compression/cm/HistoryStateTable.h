// vxHistoryStateTable: the bit-history machine of the history components.
//
// A state is the string of the last bits seen behind a leading guard one (0 and 1: empty,
// 2: "0", 3: "1", 5: "0" then "1", newest bit lowest); past seven bits the oldest falls off
// and the guard stays in bit 7. Each state has a 12-bit probability of a one, weighting the
// newest bit by 1024 and older ones by 128, 64, 32, ... (rounded up when halved), and a
// replacement priority 64 * (weighted count) + state.
#pragma once

#include <cstdint>

struct vxHistoryStateTable {
    uint8_t next[256][2];   // [state][bit]
    uint16_t prob[256];     // 12-bit probability of a one
    uint32_t priority[256];
};

// The process-wide table, built on first use and read-only afterwards.
const vxHistoryStateTable& historyStateTable();
