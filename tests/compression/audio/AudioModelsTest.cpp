// The order-0 and Laplace models and the audio prediction filters.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "compression/audio/AudioFilters.h"
#include "compression/audio/AudioModel.h"
#include "compression/audio/LaplaceModel.h"
#include "compression/audio/Order0Model.h"
#include "tests/compression/DataError.h"
#include "tests/compression/MemorySource.h"
#include "writer/audio/AudioEncoder.h"

namespace {

// ---- order-0 -----------------------------------------------------------------------------

TEST(Order0Model, FreshTableBAndTheFirstRescale) {
    Order0Base m;
    m.init(audio_model::kTableB);
    // The fresh total already equals the limit, so the very first update below triggers the
    // rescale.
    EXPECT_EQ(m.total, 65400);
    EXPECT_EQ(m.limit, 65400);
    EXPECT_EQ(m.distinct, 32);
    uint32_t c = 99;
    // findSymbol() maps a value below the total to the symbol whose range holds it and sets c to
    // the start of that range. Symbol 0 has frequency 41297 and covers 0 to 41296, so 41297 is the
    // first value of symbol 1.
    EXPECT_EQ(m.findSymbol(0, c), 0);
    EXPECT_EQ(m.findSymbol(41296, c), 0);
    EXPECT_EQ(m.findSymbol(41297, c), 1);
    EXPECT_EQ(c, 41297u);
    EXPECT_EQ(m.findSymbol(65399, c), 31);

    // The update is counted before the halving: 41297 becomes 41298 and then 20649. Rounding up
    // keeps a frequency of 1 at 1, so no symbol that had a share loses it.
    m.updateSymbol(0);  // reaches the limit: everything halves, rounding up
    EXPECT_EQ(m.frequencies[0], (41298 + 1) / 2);
    EXPECT_EQ(m.frequencies[1], (5712 + 1) / 2);
    EXPECT_EQ(m.frequencies[31], 1);
    EXPECT_EQ(m.distinct, 16);
    // Because of the rounding the new total is not simply half the old one, so it has to match a
    // fresh sum.
    uint32_t sum = 0;
    for (int s = 0; s < 32; s++) sum += m.frequencies[s];
    EXPECT_EQ(m.total, sum);

    Order0Base a;
    a.init(audio_model::kTableA);
    EXPECT_EQ(a.total, 65385);
}

// Symbols of a falling distribution, some through the escape, and a table with gaps whose
// empty symbols can only come through the escape.
TEST(Order0Model, RoundTrip) {
    // Only symbols 0 and 3 start with a frequency; the other thirty are empty.
    int gaps[32] = {};
    gaps[0] = 50;
    gaps[3] = 7;
    const int* tables[] = {audio_model::kTableA, audio_model::kTableB, gaps};
    for (const int* table : tables) {
        for (int escapeEvery : {0, 4}) {
            SCOPED_TRACE(testing::Message() << "table " << table[0] << " escapes every " << escapeEvery);
            std::mt19937 rng(static_cast<uint32_t>(table[0] + escapeEvery));
            std::vector<int> symbols(20000);
            // Each symbol counts how often a draw with a 3 in 4 chance of going on succeeds,
            // stopping at 31. A quarter of the symbols are therefore 0 on average, and larger ones
            // get steadily rarer.
            for (auto& s : symbols) {
                s = 0;
                while (s < 31 && (rng() & 3) != 0) s++;
            }
            std::vector<uint8_t> bytes;
            RangeEncoder encoder(bytes);
            Order0Compressor enc(&encoder);
            enc.init(table);
            // escapeEvery is tested first because 0 would otherwise be the divisor. The encoder is
            // asked last whether an escape is possible at this point, since its state changes with
            // each symbol.
            for (size_t i = 0; i < symbols.size(); i++)
                enc.encodeSymbol(symbols[i], escapeEvery && i % escapeEvery == 0 && enc.escapeOpen());
            // The bytes are complete only after the flush, so it has to come before they are
            // copied into the source.
            encoder.flush();
            if (escapeEvery || table == gaps) {
                EXPECT_GT(enc.escapes, 0);
            }

            MemorySource src(bytes);
            ArithmeticDecoder decoder(&src);
            Order0Decompressor dec(&decoder);
            dec.init(table);
            for (size_t i = 0; i < symbols.size(); i++) {
                // ASSERT stops at the first wrong symbol: both models adapt to what they code, so
                // one mismatch makes the following ones meaningless.
                ASSERT_EQ(dec.decodeSymbol(), symbols[i]) << "symbol " << i;
            }
            EXPECT_EQ(dec.distinct, enc.distinct);
            // Bytes handed back to the source plus those used in the current window must add up to
            // the whole stream, so the decoder reads exactly what the encoder wrote.
            EXPECT_EQ(src.consumed + static_cast<size_t>(decoder.position), bytes.size());
        }
    }
}

TEST(Order0Model, ValueAtOrAboveTheTotalIsADataError) {
    // code 0xFFFFFFFF over total 65400: (2^32 - 1) / floor((2^32 - 1) / 65400) = 65400.
    MemorySource src(std::vector<uint8_t>(16, 0xFF));
    ArithmeticDecoder decoder(&src);
    Order0Decompressor m(&decoder);
    // The inner quotient is 65672, and 65672 * 65400 leaves a remainder of 18495, so the value is
    // exactly 65400. The last valid one is 65399.
    m.init(audio_model::kTableB);
    EXPECT_TRUE(throwsDataError([&] { m.decodeSymbol(); }, Order0Base::kErrorSource, Order0Base::kErrorLine));
}

// ---- Laplace -----------------------------------------------------------------------------

TEST(LaplaceModel, CellAdaptationAndRateSchedule) {
    // A 0 moves p up and a 1 moves it down, each by 512 from 2048. In the round trip below 0 means
    // going on to the next cell and 1 means stopping, so p weighs the chance of going on.
    LaplaceCell zero, one;
    LaplaceBase::adapt(zero, 0);
    LaplaceBase::adapt(one, 1);
    EXPECT_EQ(zero.p, 2560);
    EXPECT_EQ(one.p, 1536);

    LaplaceCell cell;
    std::vector<int> steps;
    int since = 0;
    for (int i = 0; i < 1000; i++) {
        const int rate = cell.rate;
        LaplaceBase::adapt(cell, i & 1);
        since++;
        if (cell.rate != rate) {
            // Records how many adaptations passed since the rate last changed. The six intervals
            // add up to 374, so the rest of the 1000 rounds also shows that the rate stays at 8.
            steps.push_back(since);
            since = 0;
        }
    }
    EXPECT_EQ(steps, (std::vector<int>{2, 12, 24, 48, 96, 192}));
    EXPECT_EQ(cell.rate, 8);
}

TEST(LaplaceModel, RoundTripAndCost) {
    std::mt19937 rng(7);
    std::vector<int> symbols(30000);
    for (auto& s : symbols) {
        s = 0;
        while (s < 255 && (rng() % 5) != 0) s++;
    }
    // Sets the largest symbol by hand, since 255 successes in a row at 4 in 5 would practically
    // never be drawn.
    symbols[10] = 255;
    std::vector<uint8_t> bytes;
    RangeEncoder encoder(bytes);
    LaplaceCompressor enc(&encoder);
    for (int s : symbols) enc.encodeSymbol(s);
    encoder.flush();

    MemorySource src(bytes);
    ArithmeticDecoder decoder(&src);
    LaplaceDecompressor dec(&decoder);
    for (size_t i = 0; i < symbols.size(); i++) ASSERT_EQ(dec.decodeSymbol(), symbols[i]) << "symbol " << i;

    // Symbol n costs n + 1 decisions: cell i has adapted once for every symbol >= i.
    LaplaceBase counted;
    // Replays the decisions without any coding: symbol 2 gives a 0 to cells 0 and 1 and a 1 to
    // cell 2. The decoder must end with the same probabilities.
    for (int s : symbols)
        for (int i = 0; i <= s; i++) LaplaceBase::adapt(counted.cells[i], i == s);
    for (int i = 0; i < LaplaceBase::kCells; i++) ASSERT_EQ(counted.cells[i].p, dec.cells[i].p) << "cell " << i;
}

TEST(LaplaceModel, RunPastTheLastCellIsADataError) {
    // A code word of zeros answers "go on" to every decision.
    MemorySource src(std::vector<uint8_t>(2000, 0));
    // The source is long so that the run past the last cell raises the error, and not the end of
    // the input.
    ArithmeticDecoder decoder(&src);
    LaplaceDecompressor m(&decoder);
    EXPECT_TRUE(throwsDataError([&] { m.decodeSymbol(); }, LaplaceBase::kErrorSource, LaplaceBase::kErrorLine));
}

// ---- filters -----------------------------------------------------------------------------

TEST(AudioFilters, Saturation) {
    const int32_t cases[][2] = {{0, 0}, {32767, 32767}, {32768, 32767}, {-32768, -32768}, {-32769, -32768},
                                {INT32_MAX, 32767}, {INT32_MIN, -32768}, {-5, -5}};
    for (const auto& c : cases) EXPECT_EQ(saturate16(c[0]), c[1]) << c[0];

    aMacFilter mac;
    // The product 1000 * 2^20 is 1048576000 and still fits in 32 bits, so the limit reached is
    // that of the 16-bit prediction.
    mac.coefficients[0] = 1 << 20;
    mac.history[mac.pos] = 1000;
    EXPECT_EQ(mac.predict(), 32767);
    mac.history[mac.pos] = -1000;
    EXPECT_EQ(mac.predict(), -32768);
}

TEST(AudioFilters, MacAdaptationSteps) {
    struct Case {
        int32_t average, x, step;
    };
    // |x| above 3 avg: 32; above 4 avg / 3: 16; above 0: 8; 0: 0 (sign of x).
    const Case cases[] = {{10, 31, 32}, {10, 30, 16}, {10, -30, -16}, {10, 14, 16}, {10, 13, 8},
                          {10, -1, -8}, {10, 0, 0},   {0, 1, 32}};
    // With average 10 the limits are 30 and 13.3, so 31 gets 32, 30 and 14 get 16, and 13 gets 8.
    // With average 0 any nonzero x is above the first limit.
    for (const auto& c : cases) {
        aMacFilter mac;
        mac.averageX = c.average;
        mac.adapt(c.x, 0);
        // adapt() has already moved pos to the entry of the x just passed in, so the step is read
        // there.
        EXPECT_EQ(mac.adaptation[mac.pos], c.step) << c.average << " " << c.x;
        // The average moves by a rounded 64th of the gap. For |x| = 31 and average 10 this is (21
        // + 32) >> 6 = 0, so it stays; an upward move needs a gap of at least 32.
        EXPECT_EQ(mac.averageX, c.average + ((std::abs(c.x) - c.average + 32) >> 6));
    }
}

// The prediction windows hold the newest inputs, newest first, across the slides.
TEST(AudioFilters, WindowsStayTheNewestHistoryAcrossSlides) {
    std::mt19937 rng(3);
    aMacFilter mac;
    aNLMSFilter nlms(64);
    std::vector<int32_t> inputs;
    for (int i = 0; i < 2500; i++) {
        // The inputs stay within -30000 to 30000, so the narrowing to 16 bits in the second
        // comparison loses nothing.
        const int32_t x = static_cast<int32_t>(rng() % 60001) - 30000;
        mac.predict();
        nlms.predict();
        mac.adapt(x, x & 3);
        nlms.adapt(x, (x & 7) - 3);
        // The input is recorded before the checks, so the last element of inputs is the one that
        // must stand at pos.
        inputs.push_back(x);
        // Checks after 1024, 1025, 2048 and 2500 inputs; tap t must hold the input given t steps
        // before the newest.
        if (i == 1023 || i == 1024 || i == 2047 || i == 2499) {
            for (int t = 0; t < 8; t++) ASSERT_EQ(mac.history[mac.pos + t], inputs[inputs.size() - 1 - t]) << i;
            for (int t = 0; t < 64; t++)
                ASSERT_EQ(nlms.history[nlms.pos + t], static_cast<int16_t>(inputs[inputs.size() - 1 - t])) << i;
        }
    }
}

// An error of 0 moves no coefficient but every history still advances.
TEST(AudioFilters, ZeroErrorLeavesCoefficients) {
    std::mt19937 rng(11);
    aMacFilter mac;
    aNLMSFilter nlms(32);
    aPredFilter1 p1;
    aPredFilter2 p2;
    IAudioFilter* filters[] = {&mac, &nlms, &p1, &p2};
    // Warms the filters up with errors from -10 to 10, so that they carry history and have had a
    // chance to learn before the error of 0 arrives.
    for (int i = 0; i < 300; i++) {
        const int32_t x = static_cast<int32_t>(rng() % 2001) - 1000;
        for (auto* f : filters) {
            f->predict();
            f->adapt(x, static_cast<int32_t>(rng() % 21) - 10);
        }
        // aPredFilter2 takes a second input besides the one given to adapt(), so it is fed
        // separately in each round.
        p2.crossUpdate(x / 2);
    }
    const std::vector<int32_t> macBefore(mac.coefficients, mac.coefficients + 8);
    const std::vector<int16_t> nlmsBefore(nlms.coefficients, nlms.coefficients + 32);
    const std::vector<int16_t> p1Before(p1.coefficients, p1.coefficients + 24);
    const std::vector<int16_t> p2Before(p2.ownCoefficients, p2.ownCoefficients + 24);
    const int positions[] = {mac.pos, nlms.pos, p1.pos, p2.pos};
    for (auto* f : filters) f->adapt(555, 0);
    EXPECT_EQ(macBefore, std::vector<int32_t>(mac.coefficients, mac.coefficients + 8));
    EXPECT_EQ(nlmsBefore, std::vector<int16_t>(nlms.coefficients, nlms.coefficients + 32));
    EXPECT_EQ(p1Before, std::vector<int16_t>(p1.coefficients, p1.coefficients + 24));
    EXPECT_EQ(p2Before, std::vector<int16_t>(p2.ownCoefficients, p2.ownCoefficients + 24));
    const int after[] = {mac.pos, nlms.pos, p1.pos, p2.pos};
    // The histories grow downwards with the newest entry at pos, so one step lowers each position
    // by exactly one. This holds as long as no slide falls on that step.
    for (int i = 0; i < 4; i++) EXPECT_EQ(after[i], positions[i] - 1) << "filter " << i;
    EXPECT_EQ(mac.history[mac.pos], 555);
    EXPECT_EQ(p1.history[p1.pos], 555);
}

// Group g of 16 taps learns at step >> groupShift(g).
TEST(AudioFilters, NlmsGroupSteps) {
    for (int order : {32, 256, 1280}) {
        SCOPED_TRACE(order);
        aNLMSFilter nlms(order);
        // Equal history values make all taps of a group change alike, so checking its first and
        // last tap is enough to find a misplaced group border.
        for (int i = 0; i < order; i++) nlms.history[nlms.pos + i] = 1000;
        // avgX = avgE = 16: divisor ((256 + 4) >> 3) + 1 = 33; 1000 * 52000 / 33 saturates.
        nlms.adapt(0, 1000);
        for (int g = 0; g < order / 16; g++) {
            // The shift grows at taps 32, 144, 256, 400 and 624. Order 32 uses only shift 0, order
            // 256 goes up to 2, and of the three orders only 1280 reaches 5.
            const int shift = g < 2 ? 0 : g < 9 ? 1 : g < 16 ? 2 : g < 25 ? 3 : g < 39 ? 4 : 5;
            // Adding 0x10000, half of 2^17, rounds to nearest. Shift 0 gives 32832536 >> 17 = 250,
            // shift 1 gives 125 and shift 5 gives 8.
            const int expected = ((32767 >> shift) * 1000 + 0x10000) >> 17;
            ASSERT_EQ(nlms.coefficients[16 * g], expected) << "group " << g;
            ASSERT_EQ(nlms.coefficients[16 * g + 15], expected) << "group " << g;
        }
    }
}

// The SSE2 kernels agree with the plain ones, extremes included.
TEST(AudioFilters, KernelsMatchThePlainForms) {
    std::mt19937 rng(5);
    for (int trial = 0; trial < 200; trial++) {
        std::vector<int16_t> a(64), b(64);
        for (auto* v : {&a, &b})
            for (auto& x : *v) x = static_cast<int16_t>(trial < 5 ? (trial & 1 ? -32768 : 32767) : rng());
        // In the trials where all values are -32768 each product is 2^30 and 64 of them make 2^36,
        // so the two forms must also agree on sums beyond 32 bits.
        EXPECT_EQ(audio_kernels::dot16(a.data(), b.data(), 64), audio_kernels::dot16Scalar(a.data(), b.data(), 64));
        // 24 is not a multiple of 16, so this covers a length that ends in half a group.
        EXPECT_EQ(audio_kernels::dot16(a.data(), b.data(), 24), audio_kernels::dot16Scalar(a.data(), b.data(), 24));
    }
    // The fused update and next dot product, in every form this processor runs, for every
    // order class of groups.
    audio_kernels::NlmsUpdateKernel forms[audio_kernels::kNlmsUpdateForms];
    const int formCount = audio_kernels::nlmsUpdateForms(forms);
    for (int order : {32, 64, 256, 288, 1024, 1312}) {
        for (int trial = 0; trial < 20; trial++) {
            // The history gets one more entry in front, and the kernels receive a pointer to the
            // second one, which leaves a place before it. The whole vector is compared, so that
            // front entry is checked too.
            std::vector<int16_t> c(static_cast<size_t>(order)), h(static_cast<size_t>(order) + 1);
            for (auto& x : c) x = static_cast<int16_t>(rng());
            for (auto& x : h) x = static_cast<int16_t>(trial == 0 ? -32768 : static_cast<int>(rng()));
            const int32_t step = trial == 0 ? -32768 : trial == 1 ? 32767 : static_cast<int16_t>(rng());
            const auto x = static_cast<int16_t>(rng());
            // The kernels change coefficients and history in place, so each form works on its own
            // copies of the same start.
            auto c2 = c;
            auto h2 = h;
            const int32_t b = audio_kernels::nlmsUpdateScalar(c2.data(), h2.data() + 1, order, step, x);
            // The reference comes from nlmsUpdateScalar(), and the comparison starts with form 1.
            for (int f = 1; f < formCount; f++) {
                auto c1 = c;
                auto h1 = h;
                const int32_t a = forms[f](c1.data(), h1.data() + 1, order, step, x);
                EXPECT_EQ(a, b) << order << " form " << f;
                EXPECT_EQ(c1, c2) << order << " form " << f;
                EXPECT_EQ(h1, h2) << order << " form " << f;
            }
        }
    }
    // The list must therefore end with the preferred form; a new kernel has to be placed
    // accordingly.
    EXPECT_EQ(audio_kernels::bestNlmsUpdate(), forms[formCount - 1]);
}

}  // namespace

namespace {

// A first difference that leaves 16 bits is stored by its low 16 bits, and its adaptation
// value takes the sign of what was stored.
TEST(AudioFilters, FirstDifferencesKeepTheirLow16Bits) {
    aPredFilter1 p1;
    p1.adapt(-30000, 0);
    p1.adapt(30000, 0);  // 30000 - (-30000) = 60000, stored as -5536
    // The newest input stands at pos and its first difference right behind it at pos + 1.
    EXPECT_EQ(p1.history[p1.pos], 30000);
    EXPECT_EQ(p1.history[p1.pos + 1], -5536);
    // The true difference is positive, but the stored -5536 is negative and so is its adaptation
    // value. Taking the sign before the narrowing would give 4.
    EXPECT_EQ(p1.adaptation[p1.pos + 1], -4);
    EXPECT_EQ(p1.adaptation[p1.pos], 4);

    aPredFilter2 p2;
    p2.crossUpdate(-30000);
    // adapt() comes between the two cross values so that each belongs to its own step, the same
    // order as in the warm-up loop above.
    p2.adapt(1, 0);
    p2.crossUpdate(30000);
    EXPECT_EQ(p2.cross[p2.pos + 1], -5536);
    // The cross side uses 8 for the difference and 2 for the value itself, where aPredFilter1 uses
    // 4 for both.
    EXPECT_EQ(p2.crossAdaptation[p2.pos + 1], -8);
    EXPECT_EQ(p2.crossAdaptation[p2.pos], 2);
    p2.crossUpdate(0);  // a value of 0 gets adaptation 0
    EXPECT_EQ(p2.crossAdaptation[p2.pos], 0);
}

}  // namespace
