// The per-bit cycle of the Ulmix model: mixer inputs in their fixed order, selectors,
// refinement, blend, and the update after the bit.
#include <initializer_list>

#include "compression/ulmix/UlmixBase.h"


// Predicts one bit and then learns from it. predict() feeds the mixer from all parts of the model,
// lets setSelectors() choose the weight sets, refines the mix through three maps and returns the
// chance of a 0 bit in 4096ths, kept within 1 to 4095. update() must follow with the actual bit,
// because it trains the cells whose indices predict() left in bucket, c1ctx, c2ctx, c3ctx, X0 and
// X1. After the eighth bit, byteUpdate() and selectContexts() must prepare the next byte.
uint32_t vxUlmixBase::agePosition(uint32_t age) const {
    const uint32_t next = matchTrees.nextId(treeIndex);
    const uint64_t back = uint64_t(age) + 1;
    // Age 0 is the entry before the newest: with next = 10, age 3 gives back = 4 and id 5. Ages
    // that reach beyond the first id yield position 0.
    if (back >= next) return 0;
    return matchTrees.positionOf(treeIndex, static_cast<int>(next - back - 1));
}

// Each selector stays in its own block of M contexts. The largest offset formed here is 2047, so M
// must be at least 2048.
void vxUlmixBase::setSelectors() {
    vxMixer& m = mixer;
    const int c1 = recent[0], c2 = recent[1], c3 = recent[2];
    const int p = partial, bc = bitCount;
    const int M = kMixerContexts;
    m.selected[0] = ((c2 >> 4) << 4) | ((c3 >> 5) << 8) | (c1 >> 4);
    if (isText)
        m.selected[1] = M + (ulmixCharClass(c1) | ulmixCharClass(c2) << 2 | ulmixCharClass(c3) << 4 |
                             (bc < 5 ? p : p >> (bc - 4)) << 6 | 0x400);
    else
        m.selected[1] = M + ((c1 >> 6) | (p << 2));
    {
        const int g = imageWidth > 0 ? channel : isText;
        int mm = 0;
        if (matchFlag) {
            // The longer of the two matches in steps of 16, capped at 3: a length of 40 gives 2.
            const int a = static_cast<int>(treeMatchLength >> 4), b = static_cast<int>(followLength >> 4);
            mm = a > b ? a : b;
            if (mm > 3) mm = 3;
        }
        m.selected[2] = 2 * M + ((c1 >> 5) | (g << 9) | (mm << 7) | ((bc <= 3 ? p : p >> (bc - 3)) << 3));
    }
    m.selected[3] = 3 * M + longestOrder + 128 * (c1 == c2 ? 1 : 0) + 16 * (c1 >> 5);
}

int vxUlmixBase::predict() {
    const CmTables& t = *tables;
    vxMixer& m = mixer;
    const int nd = node, bc = bitCount;

    for (vxNibbleModel& c : order) c.addFull(m, nd, t);
    direct1.addFull(m, nd, t);
    direct0.addFull(m, nd, t);
    m.add(0);
    // The two flags are opposites: text passes 0 to group A and 1 to groups B and C, other data
    // the reverse.
    const int quietA = isText ? 0 : 1, quietBC = isText ? 1 : 0;
    for (vxNibbleModel& c : groupA) c.addStatic(m, nd, t, quietA);
    for (int i = 0; i < 17; i++) groupB[i].addStatic(m, nd, t, quietBC);
    for (int i = 17; i < 22; i++) groupB[i].addAdaptive(m, nd, t, quietBC);
    for (vxHistoryModel& c : historyModels) c.add(m, nd, t, *historyTable);
    for (vxNibbleModel& c : groupC) c.addSingle(m, nd, t, quietBC);

    // Image: for each predictor, how often its error fell in the half of the remaining byte
    // range that the next bit 1 leaves.
    if (imageWidth > 0) {
        // done is the lowest byte value that fits the bits so far, and v is half of the range
        // left. After a single 1 bit, done = 128 and v = 64. A prediction of 150 then weighs
        // errors 42 to 105 (next bit 1) against -22 to 41 (next bit 0).
        const int done = (partial << (8 - bc)) & 0xFF;
        const int v = 1 << (7 - bc);
        const int predictions[5] = {predGap, predChannelA, predChannelB, predMed, predBlend};
        for (int j = 0; j < 5; j++) {
            const vxHistogram& h = histograms[j < 4 ? 3 * j + channel : 12 + 4 * energy + channel];
            const int e = done - predictions[j];
            const uint32_t up = h.sum(v + e, 2 * v + e), down = h.sum(e, v + e);
            m.add(t.stretch[up * 4096 / (up + down)]);
        }
    }

    // Follow match.
    if (followLength >= 8 && ((predChannelA + 256) >> (8 - bc)) == partial) {
        const int e = ((history[followPos] >> (7 - bc)) & 1) ? 1 : -1;
        m.add(t.ilog[followLength] * e * 8);
        // Lengths above 32 count in steps of 16: 96 becomes 36.
        const int l = followLength <= 32 ? static_cast<int>(followLength) : static_cast<int>((followLength - 32) >> 4) + 32;
        m.add((l < 64 ? l : 64) * e * 32);
    } else {
        m.add(0);
        m.add(0);
    }

    // Tree match.
    if (treeMatchLength >= 8) {
        const uint32_t r1 = agePosition(matchAges[treeMatchLength]) - lapBase;
        const uint32_t r2 = agePosition(matchAges[1]) - lapBase;
        // The unsigned subtraction turns a position before lapBase into a huge number, so this one
        // test accepts only positions in the current lap. Each failing path adds two zeros, so
        // later inputs keep their place in the mixer.
        if (r1 < W && r2 < W) {
            const int u = history[r1], a = history[r2];
            // Adding 256 puts the marker bit in front, as in partial. For u = 0xA5 and three bits
            // done, 421 >> 5 = 13, which equals partial after the bits 101.
            if (((u + 256) >> (8 - bc)) == partial) {
                const int e = ((u >> (7 - bc)) & 1) ? 1 : -1;
                const int len = static_cast<int>(treeMatchLength);
                m.add(t.ilog[len] * e * 8);
                m.add(((len < 32 ? len : 32) * e + 2 * (a == u ? 1 : 0)) * 32);
            } else {
                matchFlag = 0;
                m.add(0);
                m.add(0);
            }
            // With nothing being followed, the match is adopted; byteUpdate() then extends it or
            // drops it.
            if (followPos == 0) {
                followPos = r1;
                followLength = treeMatchLength;
            }
        } else {
            m.add(0);
            m.add(0);
            matchFlag = 0;
        }
    } else {
        m.add(0);
        m.add(0);
    }

    // Token repeat: the byte that followed the same token start after the last space or line.
    if (repeatOff) {
        m.add(0);
    } else {
        const int tk = useSpaceList ? spaceToken[curLen] : lineToken[curLen];
        const int prefix = (tk + 256) >> (8 - bc);
        if (prefix == partial) {
            if ((tk >> (7 - bc)) & 1)
                m.add(repeatBias > 0 ? 5000 : 128);
            else
                m.add(repeatBias > 0 ? -128 : -5000);
        } else {
            repeatBias += prefix > partial ? 1 : -1;
            // Stays set for the rest of the byte; tokenRepeat() decides anew after it.
            repeatOff = 1;
            m.add(0);
        }
    }

    // Direct state contexts: the last bits, with the bytes one and two records up for records.
    if (recordLength < 4) {
        X0 = 65600u + bits16;
        X1 = 131136u + (bits16 & 0xFFu);
    } else {
        const uint32_t b = static_cast<uint32_t>(bc), A = recordA, B = recordB;
        // The shifts slide with the bit count, so the window stays on the column being coded. X0
        // takes seven bits of B and five of A, centred on the coming bit's column, plus the last
        // four bits. X0 stays below 65536 and X1 within 65536 to 65599; the branch above starts at
        // 65600, so the modes share no state.
        X0 = (((B >> (12 - b)) << 4) & 0x7FF) | (bits16 & 0xFu) | (((A >> (13 - b)) << 11) & 0xFFFF);
        X1 = (((B >> (14 - b)) << 2) & 0x1F) | (bits16 & 3u) | (((A >> (14 - b)) << 5) & 0x3F) | 0x10000;
    }
    for (uint32_t X : {X1, X0}) {
        const int s = stateBytes[X];
        const int a = directMap[s] >> 3;
        m.add(t.stretch[a]);
        m.add((a - 2048) >> 1);
        m.add(t.stateSt[s]);
    }

    // Selectors (after the tree match, which may clear matchFlag).
    setSelectors();
    const int e4 = m.p();
    const int c1 = recent[0], c2 = recent[1], c3 = recent[2];
    const int p = partial;

    // Refinement by three maps interpolated between 33 buckets of the stretched mix.
    const int s = t.apmStretch[e4];
    // The low 5 bits say how far the mix lies towards the next bucket: s = 100 gives bucket 3 with
    // weight 28 and bucket 4 with weight 4. s must stay below 1024, as row j + 1 is read.
    const int j = s >> 5, w = s & 31;
    bucket = j;
    c1ctx = (c1 >> 6) | (p << 2);
    const int e1 = ((apm1[j * 1024 + c1ctx] >> 4) * (32 - w) + w * (apm1[(j + 1) * 1024 + c1ctx] >> 4) + 16) >> 5;
    c2ctx = (c1 >> 5) | ((c2 >> 5) << 3) | ((c3 >> 6) << 6) | ((bc <= 3 ? p : p >> (bc - 3)) << 8);
    const int e2 = (apm2[j * 4096 + c2ctx].p() * (32 - w) + w * apm2[(j + 1) * 4096 + c2ctx].p() + 16) >> 5;
    c3ctx = bits16 & 0xFFF;
    const int e3 = (w * apm3[(j + 1) * 4096 + c3ctx].p() + apm3[j * 4096 + c3ctx].p() * (32 - w) + 16) >> 5;
    estimate[0] = e1;
    estimate[1] = e2;
    estimate[2] = e3;
    estimate[3] = e4;
    // The weights sum to 0x20000, or 1 << 17, so the shift yields a rounded average on the scale
    // of the estimates.
    P1 = (e4 * blendWeight[3] + e2 * blendWeight[1] + e3 * blendWeight[2] + e1 * blendWeight[0] + 0x10000) >> 17;
    const int q = P1 == 0 ? 1 : P1;
    return q == 4096 ? 1 : 4096 - q;
}

void vxUlmixBase::update(int bit) {
    const CmTables& t = *tables;
    const int j = bucket;

    updateCell16(apm1[j * 1024 + c1ctx], bit);
    updateCell16(apm1[(j + 1) * 1024 + c1ctx], bit);
    apm2[j * 4096 + c2ctx].update(bit);
    apm2[(j + 1) * 4096 + c2ctx].update(bit);
    // The second map also trains one bucket further out on each side. The tests keep the row
    // within 0 to 32.
    if (j > 0) apm2[(j - 1) * 4096 + c2ctx].update(bit);
    if (j < 31) apm2[(j + 2) * 4096 + c2ctx].update(bit);
    apm3[j * 4096 + c3ctx].update(bit);
    apm3[(j + 1) * 4096 + c3ctx].update(bit);

    // Blend weights: each estimate gains in proportion to how it would have reduced the error,
    // at the expense of the others, with a floor of 256; the sum stays 0x20000.
    {
        const int err = (bit << 12) - P1;
        int d[4] = {};
        for (int k = 0; k < 4; k++) {
            // For a 1 bit with P1 = 3072 and an estimate of 3584, step is 448, and the other three
            // lose 149 each. Such rounding makes the sum drift, which is corrected below.
            const int step = (err * estimate[k] + 4096) >> 13;
            d[k] += step;
            for (int i = 0; i < 4; i++)
                if (i != k) d[i] -= step / 3;
        }
        for (int k = 0; k < 4; k++) {
            const int u = d[k] + blendWeight[k] - 256;
            // The weight is lifted to exactly 256 and the others pay for it in thirds. Weights
            // with a smaller index are already written, so their share has no effect here and is
            // left to the sum correction.
            if (u < 0) {
                d[k] = 256 - blendWeight[k];
                for (int i = 0; i < 4; i++)
                    if (i != k) d[i] += u / 3;
            }
            blendWeight[k] += d[k];
        }
        const int sum = blendWeight[0] + blendWeight[1] + blendWeight[2] + blendWeight[3];
        if (sum != 0x20000) {
            // blendSeed picks the weight that absorbs the difference, and it advances only when a
            // correction happens.
            blendWeight[(blendSeed >> 3) & 3] -= sum - 0x20000;
            blendSeed = blendSeed * 1664525u + 1013904223u;
        }
    }

    mixer.update(bit);

    const int nd = node, bc = bitCount;
    if (bc == 3) {
        // Every hashed component re-selects after this bit with the nibble just completed.
        const uint32_t n = static_cast<uint32_t>(2 * nd + bit);
        for (const vxSlotUser* c : hashedInOrder) c->table->prefetchCheckLine(c->secondNibbleHash(n));
    }
    // Each component's slot management follows its own update (components may share a bucket).
    if ((bc & 3) == 3) {
        for (vxNibbleModel& c : order) {
            // The template flag pairs with the call in predict(): true for components added by
            // addFull or addAdaptive, false for addStatic and addSingle. Change both together.
            c.update<true>(nd, bit, t);
            c.nibbleBoundary(bc, t);
        }
        direct1.update<true>(nd, bit, t);
        direct0.update<true>(nd, bit, t);
        for (vxNibbleModel& c : groupA) {
            c.update<false>(nd, bit, t);
            c.nibbleBoundary(bc, t);
        }
        for (int i = 0; i < 22; i++) {
            if (i < 17)
                groupB[i].update<false>(nd, bit, t);
            else
                groupB[i].update<true>(nd, bit, t);
            groupB[i].nibbleBoundary(bc, t);
        }
        for (vxHistoryModel& c : historyModels) {
            c.update(nd, bit, *historyTable);
            c.nibbleBoundary(bc, *historyTable);
        }
        for (vxNibbleModel& c : groupC) {
            c.update<false>(nd, bit, t);
            c.nibbleBoundary(bc, t);
        }
        // The second nibble's buckets have their check words on the way; now that the slots
        // are known, the rest of those buckets that will be read.
        if (bc == 3)
            for (const vxSlotUser* c : hashedInOrder) prefetchRestIfNeeded(*c);
    } else {
        for (vxNibbleModel& c : order) c.update<true>(nd, bit, t);
        direct1.update<true>(nd, bit, t);
        direct0.update<true>(nd, bit, t);
        for (vxNibbleModel& c : groupA) c.update<false>(nd, bit, t);
        for (int i = 0; i < 17; i++) groupB[i].update<false>(nd, bit, t);
        for (int i = 17; i < 22; i++) groupB[i].update<true>(nd, bit, t);
        for (vxHistoryModel& c : historyModels) c.update(nd, bit, *historyTable);
        for (vxNibbleModel& c : groupC) c.update<false>(nd, bit, t);
    }

    // Both contexts can hold the same state; directMap[s] then learns twice, the second time from
    // the first result.
    for (uint32_t X : {X0, X1}) {
        const int s = stateBytes[X];
        int a = directMap[s];
        // Moves 1/128 of the way to 0 or 32768: 16384 becomes 16512 after a 1. The rise stops just
        // above 32640, so the value read by predict() stays below 4096.
        a += ((bit << 15) - a) >> 7;
        directMap[s] = static_cast<uint16_t>(a);
        stateBytes[X] = t.next[s][bit];
    }

    partial = 2 * partial + bit;
    bits16 = static_cast<uint16_t>(2 * bits16 + bit);
    node = 2 * node + bit;
    if (bitCount++ == 3) {
        const int n = node & 15;
        // recent[0] is still the previous byte here. For it being 0x41 and a first nibble of 5,
        // the offset is 4096 * 6 + 16 * 65 = 25616.
        direct1.slot = directArea1 + 4096 * (1 + n) + 16 * recent[0];
        direct0.slot = directArea0 + 16 * (1 + n);
        node = 1;
    }
}
