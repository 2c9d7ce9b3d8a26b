// The audio sample model: per channel a cascade of three predictors (aMacFilter, aNLMSFilter,
// then aPredFilter1 for mono or aPredFilter2 for stereo) and an adaptive Golomb-like code for
// the residual over two order-0 models.
//
// Residuals are folded to v >= 0 (0, -1, 1, -2, ... as 0, 1, 2, 3, ...). The scale k follows
// the size of recent v (about 16 times their mean). Below 96, model B codes v itself; above,
// v = q * m + r with m = (k + 32) >> 6, model A coding q and r coded uniformly (split into a
// direct low part and a uniform high part once m no longer fits a 16-bit total). Symbol 31 of
// either model is an escape to a long value: a 4-bit length n - 4 then n direct bits (split in
// two halves above 16).
//
// Every output value adds half of channel 0's last output, so in stereo the second channel
// is coded against half of the first channel of the same frame. All int arithmetic wraps in
// 32 bits, as in the filters.
//
// AudioChannel and the helpers below are shared by the decoder (AudioModel) and the encoder
// twin; the coder-specific parts are the order-0 model type and the residual reader/writer.
#pragma once

#include <cstdint>

#include "compression/ArithmeticDecoder.h"
#include "compression/audio/AudioFilters.h"
#include "compression/audio/LocalArithmeticDecoder.h"
#include "compression/audio/Order0Model.h"

namespace audio_model {

extern const int kTableA[32];
extern const int kTableB[32];

constexpr int kScaleSplit = 96;      // k below this: model B codes v directly
constexpr int kEscapeSymbol = 31;    // followed by a long value
constexpr int32_t kWideModulus = 65536;  // from here the remainder is read in two parts
constexpr int kLengthBits = 4;       // the long value's length field, n - 4
constexpr int kMaxLongBits = 19;

inline int32_t modulusOf(int32_t k) { return wrapAdd(k, 32) >> 6; }
inline int32_t nextScale(int32_t k, int32_t v) {
    return wrapSub(wrapAdd(k, wrapAdd(v, 1) / 2), wrapAdd(k, 16) >> 5);
}
// -((v + 1) / 2) for odd v, v / 2 for even v; by masks, as the parity is a coin toss.
inline int32_t unfold(int32_t v) {
    const int32_t odd = -(v & 1);
    return wrapSub(wrapAdd(v, v & 1) / 2 ^ odd, odd);
}
inline int32_t halfOf(int32_t y) { return y > 0 ? (wrapAdd(y, 1) >> 1) : (y >> 1); }
inline int significantBits(uint32_t m) {
    int n = 0;
    while (m) {
        n++;
        m >>= 1;
    }
    return n;
}

}  // namespace audio_model

// One channel's state. Order0 is Order0Decompressor or its encoder twin, built over Coder.
template <class Order0>
struct AudioChannel {
    template <class Coder>
    AudioChannel(Coder* coder, int channels, int nlmsOrder)
        : nlms(nlmsOrder), modelA(coder), modelB(coder) {
        if (channels == 2)
            predictor = new aPredFilter2();
        else
            predictor = new aPredFilter1();
        modelA.init(audio_model::kTableA);
        modelB.init(audio_model::kTableB);
    }
    ~AudioChannel() { delete predictor; }
    AudioChannel(const AudioChannel&) = delete;
    AudioChannel& operator=(const AudioChannel&) = delete;

    // Decoding direction: the residual goes through the three stages; returns the last x.
    template <class Predictor>
    int32_t rebuild(int32_t r) {
        return rebuildLast<Predictor>(rebuildFirst(r));
    }
    // The first two stages, then the last.
    int32_t rebuildFirst(int32_t r) {
        int32_t p = mac.predict();
        int32_t x = wrapAdd(p, r);
        mac.adapt(x, r);
        r = x;
        p = nlms.predict();
        x = wrapAdd(p, r);
        nlms.adapt(x, r);
        return x;
    }
    template <class Predictor>
    int32_t rebuildLast(int32_t r) {
        Predictor& last = static_cast<Predictor&>(*predictor);
        const int32_t p = last.predict();
        const int32_t x = wrapAdd(p, r);
        last.adapt(x, r);
        return x;
    }

    // Encoding direction: the residual that makes rebuild() return x; adapts the same way.
    template <class Predictor>
    int32_t residualFor(int32_t x) {
        Predictor& last = static_cast<Predictor&>(*predictor);
        const int32_t p1 = mac.predict();
        const int32_t p2 = nlms.predict();
        const int32_t p3 = last.predict();
        const int32_t x2 = wrapSub(x, p3);
        const int32_t x1 = wrapSub(x2, p2);
        const int32_t r = wrapSub(x1, p1);
        mac.adapt(x1, r);
        nlms.adapt(x2, x1);
        last.adapt(x, x2);
        return r;
    }

    int32_t half = 0;
    int32_t k = 0;
    IAudioFilter* predictor = nullptr;
    aNLMSFilter nlms;
    aMacFilter mac;
    Order0 modelA;
    Order0 modelB;
};

// After channel c produced x: the cross feed, the output value and the halves.
template <class Channel, bool Stereo>
inline int32_t finishSample(Channel* const* channel, int c, int32_t x) {
    if (Stereo) static_cast<aPredFilter2*>(channel[c ^ 1]->predictor)->crossUpdate(x);
    const int32_t y = wrapAdd(x, channel[0]->half);
    channel[c]->half = audio_model::halfOf(y);
    return y;
}

// The decoder's model for one fragment.
class AudioModel {
public:
    using Channel = AudioChannel<Order0Decompressor>;

    // channels is 1 or 2, nlmsOrder a positive multiple of 32 (the handler checks both).
    AudioModel(ArithmeticDecoder* decoder, int channels, int nlmsOrder);
    ~AudioModel();
    AudioModel(const AudioModel&) = delete;
    AudioModel& operator=(const AudioModel&) = delete;

    template <bool Stereo>
    int32_t decodeSample(int c) {
        return rebuildSample<Stereo>(c, readResidual(*channel[c]));
    }
    int32_t decodeSample(int c) { return channels == 2 ? decodeSample<true>(c) : decodeSample<false>(c); }

    // The output values of a run of samples, channels alternating from firstChannel in stereo.
    // The range decoder's state stays in locals over the run; its chain of divisions and the
    // filters' arithmetic are independent work. Each residual is read one sample ahead of the
    // cascade that takes it, its two parts placed between the cascade's stages: the processor
    // can only overlap work that is near in program order, and the chain of divisions alone
    // would stall it. Exactly count residuals are read, in the same order as one by one.
    // In stereo the loop runs over whole frames, so that each step knows its channel.
    template <bool Stereo>
    void decodeRun(int32_t* out, int count, int firstChannel) {
        LocalArithmeticDecoder coder(*decoder);
        if (Stereo) {
            int j = 0;
            if (firstChannel == 1 && count > 0) out[j++] = rebuildSample<true>(1, readResidual(*channel[1], coder));
            if (j < count) {
                int32_t r0 = readResidual(*channel[0], coder);
                Channel& ch0 = *channel[0];
                Channel& ch1 = *channel[1];
                for (; j + 2 < count; j += 2) {
                    const PartResidual p1 = startResidual(ch1, coder);
                    int32_t x = ch0.rebuildFirst(r0);
                    const int32_t r1 = finishResidual(ch1, coder, p1);
                    out[j] = finishSample<Channel, true>(channel, 0, ch0.rebuildLast<aPredFilter2>(x));
                    const PartResidual p0 = startResidual(ch0, coder);
                    x = ch1.rebuildFirst(r1);
                    r0 = finishResidual(ch0, coder, p0);
                    out[j + 1] = finishSample<Channel, true>(channel, 1, ch1.rebuildLast<aPredFilter2>(x));
                }
                if (j + 1 < count) {
                    const int32_t r1 = readResidual(*channel[1], coder);
                    out[j] = rebuildSample<true>(0, r0);
                    out[j + 1] = rebuildSample<true>(1, r1);
                } else {
                    out[j] = rebuildSample<true>(0, r0);
                }
            }
        } else if (count > 0) {
            Channel& ch = *channel[0];
            int32_t r = readResidual(ch, coder);
            for (int j = 0; j + 1 < count; j++) {
                const PartResidual part = startResidual(ch, coder);
                const int32_t x = ch.rebuildFirst(r);
                const int32_t next = finishResidual(ch, coder, part);
                out[j] = finishSample<Channel, false>(channel, 0, ch.rebuildLast<aPredFilter1>(x));
                r = next;
            }
            out[count - 1] = rebuildSample<false>(0, r);
        }
        coder.store();
    }
    // The output value of channel c for the residual r.
    template <bool Stereo>
    int32_t rebuildSample(int c, int32_t r) {
        Channel& ch = *channel[c];
        const int32_t x = Stereo ? ch.rebuild<aPredFilter2>(r) : ch.rebuild<aPredFilter1>(r);
        return finishSample<Channel, Stereo>(channel, c, x);
    }

    int32_t readResidual(Channel& ch) { return readResidual(ch, *decoder); }

    // Coder: the decoder, or its state held in locals (LocalArithmeticDecoder).
    template <class Coder>
    VX_AUDIO_INLINE static int32_t readResidual(Channel& ch, Coder& coder) {
        const PartResidual part = startResidual(ch, coder);
        return finishResidual(ch, coder, part);
    }

    // A residual read in two parts (the symbol, then the remainder), so that a caller can put
    // other work between them.
    struct PartResidual {
        int32_t k;
        int32_t m;  // 0: v is complete
        int32_t v;  // v, or the quotient q
    };
    template <class Coder>
    VX_AUDIO_INLINE static PartResidual startResidual(Channel& ch, Coder& coder) {
        using namespace audio_model;
        PartResidual part{};
        part.k = ch.k;
        if (part.k < kScaleSplit) {
            part.v = ch.modelB.decodeSymbol(coder);
            if (part.v == kEscapeSymbol) part.v += readLong(coder);
        } else {
            part.m = modulusOf(part.k);
            part.v = ch.modelA.decodeSymbol(coder);
            if (part.v == kEscapeSymbol) part.v += readLong(coder);
        }
        return part;
    }
    template <class Coder>
    VX_AUDIO_INLINE static int32_t finishResidual(Channel& ch, Coder& coder, const PartResidual& part) {
        using namespace audio_model;
        int32_t v = part.v;
        const int32_t m = part.m;
        if (m != 0) {
            int32_t r;
            if (m >= kWideModulus) {
                const int h = significantBits(static_cast<uint32_t>(m)) / 2;
                const int32_t lo = static_cast<int32_t>(coder.decodeBits(static_cast<uint32_t>(h)));
                r = lo | static_cast<int32_t>(readUniform(coder, static_cast<uint32_t>((m >> h) + 1)) << h);
            } else {
                r = static_cast<int32_t>(readUniform(coder, static_cast<uint32_t>(m)));
            }
            v = wrapAdd(wrapMul(v, m), r);
        }
        ch.k = nextScale(part.k, v);
        return unfold(v);
    }

    template <class Coder>
    VX_AUDIO_INLINE static uint32_t readUniform(Coder& coder, uint32_t t) {
        const uint32_t v = coder.decodeFreq(t);
        coder.decodeUpdate(v, 1, t);
        return v;
    }
    template <class Coder>
    VX_AUDIO_INLINE static int32_t readLong(Coder& coder) {
        const int n = static_cast<int>(coder.decodeBits(audio_model::kLengthBits)) + 4;
        if (n > 16) {
            const int a = n / 2;
            const uint32_t lo = coder.decodeBits(static_cast<uint32_t>(a));
            const uint32_t hi = coder.decodeBits(static_cast<uint32_t>(n - a));
            return static_cast<int32_t>(lo | (hi << a));
        }
        return static_cast<int32_t>(coder.decodeBits(static_cast<uint32_t>(n)));
    }

    ArithmeticDecoder* decoder = nullptr;
    int channels = 0;
    Channel* channel[2] = {};
};
