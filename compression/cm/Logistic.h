// The context-mixing kit's fixed tables: the logistic pair squash/stretch (12-bit
// probabilities against stretched values in -2047..2047), the bit-history state machine
// vxStateTable with its derived probability, stretched probability and priority per state,
// the 16*log2 table ilog, and the refinement stage's stretch (apmStretch, 0..1023) and
// initial curve.
//
// The tables are built once per process on first use and are read-only afterwards; codecs
// keep the pointer from cmTables() instead of calling it in their loops.
#pragma once

#include <cstdint>

// squash(d): the 12-bit probability of stretched value d, interpolated between 33 anchors.
inline int squash(int d) {
    static constexpr int16_t anchors[33] = {1,    2,    3,    6,    10,   16,   27,   45,   73,   120,  194,
                                            310,  488,  747,  1101, 1546, 2047, 2549, 2994, 3348, 3607, 3785,
                                            3901, 3975, 4022, 4050, 4068, 4079, 4085, 4089, 4092, 4093, 4094};
    if (d > 2047) return 4095;
    if (d < -2047) return 0;
    int w = d & 127;
    int i = (d >> 7) + 16;
    return (anchors[i] * (128 - w) + anchors[i + 1] * w + 64) >> 7;
}

struct vxStateEntry {
    uint8_t next0, next1;
    uint16_t k0, k1;
};

// The 256-state bit-history machine: next state after a zero and a one, and the weighted
// counts of zeros and ones the state stands for. State 0 is the empty history.
extern const vxStateEntry vxStateTable[256];

struct CmTables {
    int16_t stretch[4096];
    uint8_t ilog[65536];
    uint16_t stateP[256];   // 12-bit probability of a one
    int16_t stateSt[256];   // stretch(stateP)
    uint32_t statePri[256]; // replacement priority
    uint8_t next[256][2];   // vxStateTable transitions, indexed [state][bit]
    uint8_t next2[256][2];  // two transitions with the same bit
    uint16_t apmStretch[4097];
    // The run term of a nibble component by its run byte r (the last nibble completed in the
    // low 4 bits, repeats in the high 4) and the node of the nibble tree: while the bits so far
    // follow that nibble, a vote of +-16 * (repeats + 1) for its next bit, else 0.
    int16_t run[256][16];
    // A nibble slot claimed for nibble n (0..15): zero but for the nodes on n's path, each two
    // steps from state 0 with its bit.
    uint8_t freshSlot[16][16];
};

const CmTables& cmTables();

inline int stretch(int p) { return cmTables().stretch[p]; }

// Initial value of refinement array j (0..32): 16-bit probabilities of a one.
extern const uint16_t kRefinementCurve[33];

// 16-bit probability cell moving toward the bit by 1/64.
inline void updateCell16(uint16_t& p16, int bit) {
    int v = p16;
    v += ((bit << 16) - v) >> 6;
    p16 = static_cast<uint16_t>(v);
}

// Adaptive map entry (probability of a one times 32768) moving toward the bit by 1/128.
inline void updateMap(uint16_t& p, int bit) {
    int v = p;
    v += ((bit * 32768) - v) >> 7;
    p = static_cast<uint16_t>(v);
}
