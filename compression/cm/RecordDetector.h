// The record detector that both context-mixing codecs run after each byte: when the byte
// just seen recurs at a steady distance d (its last four positions equally spaced), d is a
// candidate record length; the candidate that collects more votes over the last nine steady
// distances than the current length replaces it (unless it is a multiple of a long current
// length), and the loser is kept as the previous record length.
//
// The model supplies `recent`, `lastPos` (positions of each byte value, most recent first)
// and the five record fields; both codecs keep them under the same names.
#pragma once

#include <cstdint>

template <class Model>
void detectRecordLength(Model& m) {
    const int c = m.recent[0];
    const uint32_t p0 = m.lastPos[0][c], p1 = m.lastPos[1][c], p2 = m.lastPos[2][c], p3 = m.lastPos[3][c];
    const uint32_t d = p0 - p1, e = p1 - p2;
    uint32_t& R = m.recordLength;
    if (d > 3 && d == e && e == p2 - p3 && c != 0) {
        m.recordVotes = d == R ? 1 : 0;
        uint32_t C = 1;
        for (int k = 8; k >= 1; k--) {
            m.recordHistory[k] = m.recordHistory[k - 1];
            C += m.recordHistory[k] == d ? 1 : 0;
            m.recordVotes += m.recordHistory[k] == R ? 1 : 0;
        }
        m.recordHistory[0] = d;
        if (m.recordVotes == 0) m.recordVotes = 1;
        if (C > m.recordVotes) {
            if (!(d >= R && R >= 31 && d % R == 0)) {
                m.previousRecordLength = R;
                m.previousVotes = m.recordVotes;
                R = d;
                m.recordVotes = C;
            }
        } else if (d != R) {
            m.previousRecordLength = d;
            m.previousVotes = C;
        }
    } else if (d > 2 && d == e && m.recordVotes == 0) {
        R = d;
        m.previousRecordLength = d;
        m.recordVotes = 1;
    }
}
