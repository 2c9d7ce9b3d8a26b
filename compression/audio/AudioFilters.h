// Adaptive integer predictors for PCM samples.
//
// The audio cascade runs three of these per channel: each stage predicts its next input from
// its own history, is given the error the coded stream adds to that prediction, and adapts.
// All arithmetic is 32-bit signed and wraps (the helpers below make the wrap explicit, so no
// input can reach undefined behaviour); every 16-bit store keeps the low 16 bits; shifts to the
// right are arithmetic.
//
// Histories are filled downwards: `pos` starts at length - window and every adapt decrements
// it, so the window [pos, pos + window) is always the newest history, newest first. When pos
// reaches 0 the newest window is copied to the end of the buffer (a "slide"); the extra length
// of each buffer sets how rarely that copy happens.
#pragma once

#include <cstdint>

// ---- 32-bit wrapping helpers -------------------------------------------------------------

inline int32_t wrapAdd(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
inline int32_t wrapSub(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
inline int32_t wrapMul(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }
inline int32_t wrapAbs(int32_t a) { return a < 0 ? wrapSub(0, a) : a; }

// Clamps a value that does not fit a signed 16-bit integer to 0x7FFF or -0x8000.
inline int32_t saturate16(int32_t v) { return v == static_cast<int16_t>(v) ? v : ((v >> 31) ^ 0x7FFF); }

// -1, 0 or 1.
inline int signOf(int32_t v) { return (v > 0) - (v < 0); }

// ---- dot products and the NLMS coefficient step (plain and SSE2 forms, bit-identical) ---

namespace audio_kernels {

// Sum of a[i] * b[i] over n taps (n a multiple of 8), wrapping in 32 bits.
int32_t dot16Scalar(const int16_t* a, const int16_t* b, int n);
// c[i] += (s * h[i] + 0x10000) >> 17 for 16 taps, stored as 16 bits; |s| < 2^15.
void nlmsStepScalar(int16_t* c, const int16_t* h, int32_t s);

int32_t dot16(const int16_t* a, const int16_t* b, int n);
void nlmsStep(int16_t* c, const int16_t* h, int32_t s);

}  // namespace audio_kernels

// ---- the filters -------------------------------------------------------------------------

class IAudioFilter {
public:
    virtual ~IAudioFilter() = default;
    virtual int32_t predict() = 0;
    // x: the value the stage just rebuilt (its prediction plus e); e: the error that was added.
    virtual void adapt(int32_t x, int32_t e) = 0;
};

// Eight taps over full 32-bit values; coefficients move by a step that follows the size of
// each input against the running average of |x|.
class aMacFilter final : public IAudioFilter {
public:
    static constexpr int kOrder = 8;
    static constexpr int kShift = 11;
    static constexpr int kLength = 1032;

    int32_t predict() override;
    void adapt(int32_t x, int32_t e) override;

    int order = kOrder;
    int32_t lastPrediction = 0;
    int shift = kShift;
    int length = kLength;
    int pos = kLength - kOrder;
    int32_t averageX = 0;
    int32_t coefficients[kOrder] = {};
    int32_t history[kLength] = {};
    int32_t adaptation[kLength] = {};
};

// Normalised LMS over N taps (N a multiple of 32): the step is the error scaled by the running
// averages of |x| and |e|; older groups of 16 taps learn at smaller steps.
class aNLMSFilter final : public IAudioFilter {
public:
    static constexpr int kExtra = 1024;
    static constexpr const char* kErrorSource = "compression/audio/AudioFilters";
    static constexpr int kErrorLine = 1;  // the step's divisor wrapped to 0

    explicit aNLMSFilter(int order);
    ~aNLMSFilter() override;
    aNLMSFilter(const aNLMSFilter&) = delete;
    aNLMSFilter& operator=(const aNLMSFilter&) = delete;

    int32_t predict() override;
    void adapt(int32_t x, int32_t e) override;

    // Right shift of the step for the 16-tap group g.
    static int groupShift(int g) {
        return g < 2 ? 0 : g < 9 ? 1 : g < 16 ? 2 : g < 25 ? 3 : g < 39 ? 4 : 5;
    }

    int order = 0;
    int length = 0;
    int pos = 0;
    int32_t averageX = 16;
    int32_t averageE = 16;
    int16_t* coefficients = nullptr;
    int16_t* history = nullptr;
};

// One-channel predictor: 24 taps over the newest value and first differences before it.
class aPredFilter1 final : public IAudioFilter {
public:
    static constexpr int kWindow = 24;
    static constexpr int kLength = 512;

    int32_t predict() override;
    void adapt(int32_t x, int32_t e) override;

    int length = kLength;
    int pos = kLength - kWindow;
    int16_t coefficients[kWindow] = {};
    int16_t history[kLength] = {};
    int16_t adaptation[kLength] = {};
};

// Two-channel predictor: 24 taps over the own history and 24 over the other channel's values,
// which arrive through crossUpdate.
class aPredFilter2 final : public IAudioFilter {
public:
    static constexpr int kWindow = 24;
    static constexpr int kLength = 2048;

    int32_t predict() override;
    void adapt(int32_t x, int32_t e) override;
    // Records a value of the other channel at the current position (the position stays).
    void crossUpdate(int32_t x);

    int length = kLength;
    int pos = kLength - kWindow;
    int16_t ownCoefficients[kWindow] = {};
    int16_t own[kLength] = {};
    int16_t ownAdaptation[kLength] = {};
    int16_t crossCoefficients[kWindow] = {};
    int16_t cross[kLength] = {};
    int16_t crossAdaptation[kLength] = {};
};
