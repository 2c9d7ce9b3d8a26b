// The two context components of the context-mixing codecs.
//
// A component stands for one context of one kind. At a context change `select`(hash, check)
// looks the context up in its vxSlotTable; the 16-byte slot found (or none) holds the state of
// the context's nibble tree (bytes 1..15, node 1 the first bit, node 2k + b after node k and
// bit b), and for vxNibbleModel a run byte (byte 0: the last nibble completed here in the low
// 4 bits, how many times more in a row in the high 4 bits). Before each bit `add...` puts the
// component's inputs into the mixer, after it `update` moves the path state, and
// `nibbleBoundary` runs after the 4th and 8th bit of a byte: it moves a hit to the front of
// its bucket or claims a slot for a miss (evicting the one of lowest priority among the last
// three, with the nibble just completed replayed into it), and after the 4th bit re-selects
// for the second nibble with the first one hashed in.
//
// vxNibbleModel uses vxStateTable states with an adaptive map (probability of a one times
// 32768, indexed by state). vxHistoryModel uses vxHistoryStateTable states with a private
// copy of that table's 12-bit probabilities. The direct order-0/order-1 instances have no
// table: their codec points `slot` at its own slot area and never calls `select`.
#pragma once

#include <cstdint>
#include <cstring>

#include "compression/cm/HistoryStateTable.h"
#include "compression/cm/Logistic.h"
#include "compression/cm/Mixer.h"
#include "compression/cm/SlotTable.h"

// Lookup and slot management shared by both component kinds.
struct vxSlotUser {
    int32_t position = -1;     // where the current slot was found in its bucket (0..3)
    uint32_t lastNibble = 1;   // last nibble completed here, with its leading one (16..31)
    const vxEMHashing* owner = nullptr;
    uint8_t* slot = nullptr;   // current 16-byte slot, or none
    uint32_t bucketOffset = 0;
    uint32_t hash = 0;
    uint32_t check = 0;
    vxSlotTable* table = nullptr;

    static uint32_t checkWord(const uint8_t* bucket, int k) {
        uint32_t v;
        std::memcpy(&v, bucket + 4 * k, 4);
        return v;
    }
    static void setCheckWord(uint8_t* bucket, int k, uint32_t v) { std::memcpy(bucket + 4 * k, &v, 4); }

    // `Small`: 1 or 0 when the codec knows at compile time whether the table has 20-byte
    // buckets, -1 to ask the table.
    template <int Small = -1>
    void select(uint32_t h, uint32_t c) {
        hash = h;
        check = c;
        bucketOffset = table->bucketOffset<Small>(h);
        uint8_t* bucket = table->memory + bucketOffset;
        if (table->bucketBytes<Small>() == vxSlotTable::kSmallBucketBytes) {
            // Without a branch: whether a context was seen is hard to predict.
            const uintptr_t keep = uintptr_t(0) - uintptr_t(checkWord(bucket, 0) == c);
            slot = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(bucket + 4) & keep);
            return;
        }
        slot = nullptr;
        for (int k = 0; k < 4; k++) {
            if (checkWord(bucket, k) == c) {
                slot = bucket + 16 + 16 * k;
                position = k;
                return;
            }
        }
    }

    // The hash the component re-selects with after the first nibble n (16..31) of a byte.
    uint32_t secondNibbleHash(uint32_t n) const { return hash ^ owner->hash2(0, n & 0xFF, hash & 0xFF); }

    // The slot management after the 4th and 8th bit (bitCount 3 or 7, the bit just coded).
    // `priority` rates a state for eviction; `replay` fills a claimed slot (all 16 bytes) with
    // the completed nibble. `Small` as for select.
    template <int Small = -1, class Replay>
    void boundary(int bitCount, const uint32_t* priority, Replay replay) {
        if ((bitCount & 3) != 3) return;
        uint8_t* bucket = table->memory + bucketOffset;
        if (table->bucketBytes<Small>() == vxSlotTable::kSmallBucketBytes) {
            if (!slot) {
                slot = bucket + 4;
                setCheckWord(bucket, 0, check);
                replay(slot);
            }
        } else if (slot) {
            if (position > 0) {
                uint8_t moved[16];
                std::memcpy(moved, slot, 16);
                pushBack(bucket, position);
                std::memcpy(bucket + 16, moved, 16);
                setCheckWord(bucket, 0, check);
                slot = bucket + 16;
            }
        } else {
            // A slot further forward is taken only when its priority is lower by a margin, which
            // a last slot of priority within that margin rules out without summing the other.
            int victim = 3;
            uint32_t best = slotPriority(bucket + 16 + 48, priority);
            if (best > 0x18000) {
                const uint32_t p2 = slotPriority(bucket + 16 + 32, priority);
                if (p2 + 0x18000 < best) {
                    victim = 2;
                    best = p2;
                }
            }
            if (best > 0x70000 && slotPriority(bucket + 16 + 16, priority) + 0x70000 < best) victim = 1;
            pushBack(bucket, victim);
            slot = bucket + 16;
            setCheckWord(bucket, 0, check);
            replay(slot);
        }
        if (bitCount == 3) {
            const uint32_t n = lastNibble & 0xFF;
            const uint32_t h = secondNibbleHash(n);
            const uint32_t c = check ^ owner->hash2(1, n, check & 0xFF);
            select<Small>(h, c);
        }
    }

    // Moves slots 0 .. count-1 of a bucket and their check words one place back (count 1..3).
    static void pushBack(uint8_t* bucket, int count) {
        for (int k = count; k > 0; k--) {
            std::memcpy(bucket + 16 + 16 * k, bucket + 16 * k, 16);
            std::memcpy(bucket + 4 * k, bucket + 4 * (k - 1), 4);
        }
    }

    static uint32_t slotPriority(const uint8_t* s, const uint32_t* priority) {
        uint32_t sum = 0;
        for (int i = 1; i < 16; i++) sum += priority[s[i]];
        return sum;
    }
};

struct vxNibbleModel : vxSlotUser {
    uint16_t map[256] = {};  // probability of a one times 32768, by state

    // A hashed component over `t`, or (t null) a direct one whose codec sets `slot`.
    void create(vxSlotTable* t, const vxEMHashing* hashing, const CmTables& tables) {
        table = t;
        owner = hashing;
        for (int s = 0; s < 256; s++) map[s] = static_cast<uint16_t>(tables.stateP[s] * 8);
    }

    // The run term: a vote for the bit that repeats the nibble last completed here, growing
    // with the length of the run (a table by run byte and node, see CmTables::run).
    int run(int node, const CmTables& t) const { return t.run[slot[0]][node]; }

    // Three inputs: the stretched map probability with the run term, the map probability
    // centred (quieter for slots found further back), the state's own stretched probability.
    template <class Mix>
    void addFull(Mix& m, int node, const CmTables& t) {
        if (!slot) {
            m.add(0);
            m.add(0);
            m.add(0);
            return;
        }
        const int s = slot[node];
        const int a = map[s] >> 3;
        m.add(t.stretch[a] + run(node, t));
        int v = (a - 2048) >> 2;
        if (position > 0) v >>= position;
        m.add(v);
        m.add(t.stateSt[s]);
    }
    // Two inputs from the state alone; `shift` quietens both.
    template <class Mix>
    void addStatic(Mix& m, int node, const CmTables& t, int shift) {
        if (!slot) {
            m.add(0);
            m.add(0);
            return;
        }
        const int s = slot[node];
        m.add((t.stateSt[s] + run(node, t)) >> shift);
        int v = (t.stateP[s] - 2048) >> 2;
        if (position > 0) v >>= position;
        m.add(v >> shift);
    }
    // Two inputs: the stretched map probability with the run term, the state's.
    template <class Mix>
    void addAdaptive(Mix& m, int node, const CmTables& t, int shift) {
        if (!slot) {
            m.add(0);
            m.add(0);
            return;
        }
        const int s = slot[node];
        m.add((t.stretch[map[s] >> 3] + run(node, t)) >> shift);
        m.add(t.stateSt[s] >> shift);
    }
    // One input: the state's stretched probability with the run term.
    template <class Mix>
    void addSingle(Mix& m, int node, const CmTables& t, int shift) {
        if (!slot) {
            m.add(0);
            return;
        }
        m.add((t.stateSt[slot[node]] + run(node, t)) >> shift);
    }

    // After a bit; `UsesMap`: the component's inputs include the map (addFull, addAdaptive).
    // `OneSlot`: the table has one slot per bucket, so no slot is ever found far back.
    template <bool UsesMap, bool OneSlot = false>
    void update(int node, int bit, const CmTables& t) {
        if (slot) {
            learn<UsesMap, OneSlot>(slot[node], bit, t);
            if (node >= 8) {
                lastNibble = static_cast<uint32_t>(2 * node + bit);
                const int nibble = static_cast<int>(lastNibble & 15);
                uint8_t& r = slot[0];
                if ((r & 15) != nibble)
                    r = static_cast<uint8_t>(nibble);
                else if (r < 240)
                    r = static_cast<uint8_t>(r + 16);
            }
        } else if (node >= 8) {
            lastNibble = static_cast<uint32_t>(2 * node + bit);
        }
    }

    // update() for a bit that does not end a nibble (node < 8), then the inputs of the next
    // node written to `in`: two as addAdaptive gives them (shift 0), or one as addSingle. The
    // next node's state and the run byte are not touched by other components' updates of
    // this bit (those write the current node only), so the inputs equal those added after
    // all updates.
    template <bool OneSlot>
    void stepAdaptive(int node, int bit, const CmTables& t, int16_t* in) {
        if (!slot) {
            in[0] = 0;
            in[1] = 0;
            return;
        }
        learn<true, OneSlot>(slot[node], bit, t);
        const int next = 2 * node + bit;
        const int s = slot[next];
        in[0] = static_cast<int16_t>(t.stretch[map[s] >> 3] + run(next, t));
        in[1] = t.stateSt[s];
    }
    template <bool OneSlot>
    void stepSingle(int node, int bit, const CmTables& t, int16_t* in) {
        if (!slot) {
            in[0] = 0;
            return;
        }
        learn<false, OneSlot>(slot[node], bit, t);
        const int next = 2 * node + bit;
        in[0] = static_cast<int16_t>(t.stateSt[slot[next]] + run(next, t));
    }

    // `Small` as for select.
    template <int Small = -1>
    void nibbleBoundary(int bitCount, const CmTables& t) {
        if ((bitCount & 3) != 3) return;
        const uint32_t nibble = lastNibble;
        // A fresh slot (all states 0) in which each node on the path took two steps from 0.
        boundary<Small>(bitCount, t.statePri, [&](uint8_t* s) { std::memcpy(s, t.freshSlot[nibble & 15], 16); });
    }

private:
    // A state's step after a bit, with its map's when the component uses the map.
    template <bool UsesMap, bool OneSlot>
    void learn(uint8_t& state, int bit, const CmTables& t) {
        if (UsesMap) updateMap(map[state], bit);
        // Slots found far back learn faster: two steps.
        state = !OneSlot && position > 1 ? t.next2[state][bit] : t.next[state][bit];
    }
};

struct vxHistoryModel : vxSlotUser {
    uint16_t prob[256] = {};  // private, adapting copy of the 12-bit history probabilities

    void create(vxSlotTable* t, const vxEMHashing* hashing) {
        table = t;
        owner = hashing;
        std::memcpy(prob, historyStateTable().prob, sizeof prob);
    }

    void add(vxMixer& m, int node, const CmTables& t, const vxHistoryStateTable& h) {
        if (!slot) {
            m.add(0);
            m.add(0);
            return;
        }
        const int s = slot[node];
        int g = t.stretch[h.prob[s]];
        if (position >= 2) g >>= 1;
        m.add(g);
        m.add(t.stretch[prob[s]]);
    }

    void update(int node, int bit, const vxHistoryStateTable& h) {
        if (slot) {
            uint8_t& state = slot[node];
            int v = prob[state];
            v += ((bit << 12) - v) >> 7;
            prob[state] = static_cast<uint16_t>(v);
            state = h.next[state][bit];
        }
        if (bit + 2 * node > 15) lastNibble = static_cast<uint32_t>(bit + 2 * node);
    }

    void nibbleBoundary(int bitCount, const vxHistoryStateTable& h) {
        if ((bitCount & 3) != 3) return;
        const uint32_t nibble = lastNibble;
        boundary(bitCount, h.priority, [&](uint8_t* s) {
            std::memset(s, 0, 16);
            int node = 1;
            for (int i = 3; i >= 0; i--) {
                const int bit = (nibble >> i) & 1;
                s[node] = static_cast<uint8_t>(2 + bit);
                node = 2 * node + bit;
            }
        });
    }
};
