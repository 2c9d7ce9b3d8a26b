/*
 * Codes PCM samples into the audio block format with a range encoder. Each sample is centred,
 * optionally delta coded and moved by whole periods, then turned into a residual by its channel's
 * model. The residual is written as adaptive symbols plus equal-share remainders or raw bits.
 * Decoding must meet the same state, so a value is coded first and the model adapts to it
 * afterwards. Fragments are independent: each gets a new encoder and model, and they are joined
 * behind their headers.
 */
#include "writer/audio/AudioEncoder.h"

#include <memory>

#include "compression/audio/AudioModel.h"
#include "vx/handlers/DecompressHandler.h"

// ---- order-0 and Laplace -----------------------------------------------------------------

void Order0Compressor::encodeSymbol(int s, bool forceEscape) {
    if (s < 0 || s >= kAlphabet) throw std::logic_error("order-0 symbol out of range");
    bool escape = distinct == 0;
    // With no symbol known the escape is certain and needs no decision; with the whole alphabet
    // known it is closed. Otherwise the decision is coded out of total + distinct: with total 10
    // and distinct 3 the escape gets 3 parts of 13.
    if (!escape && distinct != alphabetSize) {
        const uint32_t all = uint32_t(total) + distinct;
        escape = forceEscape || frequencies[s] == 0;
        if (escape)
            encoder->encode(total, distinct, all);
        else
            encoder->encode(0, total, all);
    }
    if (escape) {
        distinct++;
        encoder->encode(static_cast<uint32_t>(s), 1, kAlphabet);
        escapes++;
    } else {
        // Reached when the escape is closed and s still has no frequency.
        if (frequencies[s] == 0) throw std::logic_error("order-0 symbol without frequency and no escape");
        encoder->encode(cumulativeOf(s), frequencies[s], total);
    }
    updateSymbol(s);
}

void LaplaceCompressor::encodeSymbol(int n) {
    if (n < 0 || n >= kCells) throw std::logic_error("Laplace symbol out of range");
    // n = 2 writes the bits 0, 0, 1 with cells 0, 1 and 2. Each cell adapts right after its own
    // bit.
    for (int i = 0; i <= n; i++) {
        const int bit = i == n;
        encoder->encodeBit(bit, cells[i].p, kProbabilityBits);
        adapt(cells[i], bit);
    }
}

// ---- the audio model ---------------------------------------------------------------------

namespace {

using Channel = AudioChannel<Order0Compressor>;

class AudioEncoderModel {
public:
    AudioEncoderModel(RangeEncoder* e, int c, int nlmsOrder, const AudioEncoderOptions& o, AudioEncoderStats& s)
        : encoder(e), options(o), stats(s) {
        for (auto& ch : channel) ch = std::make_unique<Channel>(e, c, nlmsOrder);
        raw[0] = channel[0].get();
        raw[1] = channel[1].get();
    }

    // Codes the value y of channel c.
    template <bool Stereo>
    void encodeSample(int c, int32_t y) {
        Channel& ch = *channel[c];
        const int32_t x = wrapSub(y, ch0Half());
        const int32_t r = Stereo ? ch.residualFor<aPredFilter2>(x) : ch.residualFor<aPredFilter1>(x);
        writeResidual(ch, r);
        finishSample<Channel, Stereo>(raw, c, x);
        stats.samples++;
    }

private:
    int32_t ch0Half() const { return channel[0]->half; }

    void symbol(Order0Compressor& model, int s) {
        bool force = false;
        // symbolCount is shared by the models of both channels and advances only while the escape
        // is open: with escapeEvery 3 the third, sixth and ninth such symbols are forced.
        if (options.escapeEvery > 0 && model.escapeOpen()) force = (++symbolCount % options.escapeEvery) == 0;
        const int before = model.escapes;
        model.encodeSymbol(s, force);
        stats.order0Escapes += static_cast<uint64_t>(model.escapes - before);
    }

    // Symbol 31 and a long value for v >= 31; v itself below.
    void symbolOrLong(Order0Compressor& model, uint32_t v) {
        using namespace audio_model;
        if (v < kEscapeSymbol) {
            symbol(model, static_cast<int>(v));
            return;
        }
        symbol(model, kEscapeSymbol);
        // For v = 131, e is 100 and needs n = 7 bits: the length field gets 3, then 100 follows in
        // 7 bits.
        const uint32_t e = v - kEscapeSymbol;
        int n = 4;
        while (n < kMaxLongBits && (e >> n) != 0) n++;
        if ((e >> n) != 0) throw std::logic_error("audio residual too large for a long value");
        encoder->encodeShift(static_cast<uint32_t>(n - 4), kLengthBits);
        stats.longValues++;
        // The encoder's normalize guarantees a range of only 65536, so a shift by more than 16
        // bits could make it 0. The value is therefore split, low part first: 17 bits go as 8 and
        // then 9.
        if (n > 16) {
            const int a = n / 2;
            encoder->encodeShift(e & ((1u << a) - 1), static_cast<uint32_t>(a));
            encoder->encodeShift(e >> a, static_cast<uint32_t>(n - a));
            stats.splitLongValues++;
        } else {
            encoder->encodeShift(e, static_cast<uint32_t>(n));
        }
    }

    void writeResidual(Channel& ch, int32_t r) {
        using namespace audio_model;
        // Negating this value would overflow.
        if (r == INT32_MIN) throw std::logic_error("audio residual out of range");
        // Signs are interleaved: 0, -1, 1, -2 become 0, 1, 2, 3.
        const uint32_t v = r >= 0 ? 2u * static_cast<uint32_t>(r) : 2u * static_cast<uint32_t>(-r) - 1u;
        // v must fit an int32_t for nextScale: r = -0x40000000 just fits, 0x40000000 does not.
        if (v > 0x7FFFFFFFu) throw std::logic_error("audio residual out of range");
        const int32_t k = ch.k;
        if (k < kScaleSplit) {
            symbolOrLong(ch.modelB, v);
        } else {
            const int32_t m = modulusOf(k);
            if (m < 2) throw std::logic_error("audio scale out of range");
            // With m = 10, v = 57 gives q = 5, coded through modelA, and rest = 7, coded with
            // equal shares.
            const uint32_t q = v / static_cast<uint32_t>(m);
            const uint32_t rest = v % static_cast<uint32_t>(m);
            symbolOrLong(ch.modelA, q);
            if (m >= kWideModulus) {
                // The low h bits go first as raw bits. As rest is below m, rest >> h is at most m
                // >> h, hence the total of that plus one.
                const int h = significantBits(static_cast<uint32_t>(m)) / 2;
                encoder->encodeShift(rest & ((1u << h) - 1), static_cast<uint32_t>(h));
                encoder->encode(rest >> h, 1, static_cast<uint32_t>((m >> h) + 1));
                stats.wideRemainders++;
            } else {
                encoder->encode(rest, 1, static_cast<uint32_t>(m));
            }
        }
        // Set last, because this sample must be coded with the old scale.
        ch.k = nextScale(k, static_cast<int32_t>(v));
    }

    RangeEncoder* encoder;
    // Held by reference: the caller's options and statistics must outlive the model.
    const AudioEncoderOptions& options;
    AudioEncoderStats& stats;
    std::unique_ptr<Channel> channel[2];
    Channel* raw[2] = {};
    uint64_t symbolCount = 0;
};

// The value y the decoder must produce for a sample whose output bits are `bits` (8 or 16
// wide), before the delta step: the centred value, sign-extended.
int32_t centred(uint32_t bits, bool wide, bool isSigned) {
    // Unsigned samples are moved to lie around 0: byte 0x80 gives 0 and 0x00 gives -128, while
    // signed 0xFF gives -1.
    if (wide) return isSigned ? int32_t(int16_t(uint16_t(bits))) : int32_t(bits & 0xFFFF) - 0x8000;
    return isSigned ? int32_t(int8_t(uint8_t(bits))) : int32_t(bits & 0xFF) - 0x80;
}

template <bool Stereo>
void encodeSamples(AudioEncoderModel& model, const AudioFragmentSpec& f, int lift) {
    const bool wide = f.width > 8;
    const size_t length = f.pcm.size();
    const size_t step = wide ? 2 : 1;
    int c = 0;
    int32_t previous = 0;
    for (size_t i = 0; i < length; i += step) {
        uint32_t bits = f.pcm[i];
        if (wide) {
            // A lone last byte: the high byte is free; pick the one that centres the value.
            const uint32_t high = i + 1 < length ? f.pcm[i + 1] : (f.isSigned ? (bits & 0x80 ? 0xFF : 0) : 0x80);
            bits |= high << 8;
        }
        int32_t y = centred(bits, wide, f.isSigned);
        if (f.delta) {
            // The decoder outputs y - previous: choose y as previous + the wanted output, kept
            // in the sample range (any value of the right low bits gives the same bytes).
            const uint32_t sum = static_cast<uint32_t>(wrapAdd(previous, y));
            // For 8 bits, previous 100 and wanted 50 sum to 150, which wraps to -106; the
            // decoder's -106 - 100 = -206 has the low byte 50 again.
            y = wide ? int32_t(int16_t(uint16_t(sum))) : int32_t(int8_t(uint8_t(sum)));
            // Taken before the lift below, whose whole periods do not change the low bits of the
            // difference.
            previous = y;
        }
        if (lift > 0 && i > 0) {
            const size_t n = i / step;
            const int32_t periods = static_cast<int32_t>(n < static_cast<size_t>(lift) ? n : static_cast<size_t>(lift));
            const int32_t shift = wrapMul(periods, wide ? 0x10000 : 0x100);
            // Odd samples go up, even ones down. With lift 3 and 8-bit samples, samples 1 to 4
            // move by +256, -512, +768 and -768.
            y = (n & 1) ? wrapAdd(y, shift) : wrapSub(y, shift);
        }
        model.encodeSample<Stereo>(c, y);
        if (Stereo) c ^= 1;
    }
}

}  // namespace

std::vector<uint8_t> encodeAudioStream(const AudioFragmentSpec& f, const AudioEncoderOptions& options,
                                       AudioEncoderStats* stats) {
    if (f.channels != 1 && f.channels != 2) throw std::logic_error("audio channel count must be 1 or 2");
    if (f.nlmsGroups < 1 || f.nlmsGroups > 255) throw std::logic_error("NLMS group count must be 1..255");
    AudioEncoderStats local;
    // Counts are added to what the caller's object already holds, so several calls can share one
    // total.
    AudioEncoderStats& s = stats ? *stats : local;
    std::vector<uint8_t> out;
    RangeEncoder encoder(out);
    AudioEncoderModel model(&encoder, f.channels, 32 * f.nlmsGroups, options, s);
    // A wider fragment codes no samples; its stream is just the four bytes of the flush.
    if (f.width <= 16) {
        if (f.channels == 2)
            encodeSamples<true>(model, f, options.lift);
        else
            encodeSamples<false>(model, f, options.lift);
    }
    encoder.flush();
    return out;
}

void appendAudioHeader(std::vector<uint8_t>& out, const AudioFragmentSpec& f) {
    out.push_back(static_cast<uint8_t>(f.width));
    // Signed stereo without delta gives 0x82.
    out.push_back(static_cast<uint8_t>((f.isSigned ? 0x80 : 0) | (f.delta ? 0x40 : 0) | (f.channels & 0x0F)));
    out.push_back(static_cast<uint8_t>(f.nlmsGroups));
}

std::vector<uint8_t> buildAudioBlock(const std::vector<AudioFragmentSpec>& fragments,
                                     const AudioEncoderOptions& options, bool withType) {
    constexpr size_t kWindow = vxFileDataSource::kWindow;
    std::vector<uint8_t> out;
    if (withType) {
        out.push_back(static_cast<uint8_t>(kBlockAudio));
        out.push_back(static_cast<uint8_t>(kBlockAudio >> 8));
    }
    for (size_t i = 0; i < fragments.size(); i++) {
        appendAudioHeader(out, fragments[i]);
        std::vector<uint8_t> coded = encodeAudioStream(fragments[i], options);
        // Rounds up to whole windows: 70000 coded bytes become 131072, while exactly 65536 stay as
        // they are. The header is not counted.
        if (i + 1 < fragments.size()) coded.resize((coded.size() + kWindow - 1) / kWindow * kWindow, 0);
        out.insert(out.end(), coded.begin(), coded.end());
    }
    return out;
}
