// The audio block handler (type 21): the independent blocks, round trips through the encoder
// twin for every header variant, bad headers, and damaged streams.
#include "vx/handlers/AudioDecompressHandler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "foundation/Exceptions.h"
#include "foundation/Messages.h"
#include "io/vxFile.h"
#include "tests/support/TestSupport.h"
#include "writer/audio/AudioEncoder.h"

namespace {

using testing_support::firstDifference;

// Streams are reference counted, so the smart pointer gives up its reference through release()
// instead of deleting the object.
struct StreamDeleter {
    void operator()(vxFile* f) const { RefCounted::release(f); }
};
using Stream = std::unique_ptr<vxFile, StreamDeleter>;

// Returns the stream rewound to 0, ready for a handler to read from its first byte. An empty
// vector skips the write and gives an empty stream.
Stream memoryStream(const std::vector<uint8_t>& bytes) {
    Stream s(newMemoryStream());
    if (!bytes.empty()) s->write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    s->flush();
    s->seek(0, 0);
    return s;
}

// Reads the whole stream from the start whatever its position was, and leaves the position at the
// end.
std::vector<uint8_t> contents(vxFile& f) {
    f.flush();
    std::vector<uint8_t> out(static_cast<size_t>(f.size()));
    f.seek(0, 0);
    if (!out.empty()) f.read(out.data(), static_cast<uint32_t>(out.size()));
    return out;
}

struct Decoded {
    std::vector<uint8_t> bytes;
    uint32_t crc = 0;
};

// Runs one fragment of `length` bytes of a whole block (u16 type first) through the factory.
Decoded decodeBlock(const std::vector<uint8_t>& block, uint64_t length) {
    Stream in = memoryStream(block);
    // The handler works on the raw pointer to the input. It is declared after the stream and so
    // destroyed before it.
    std::unique_ptr<vxVX_DecompressHandler> handler(createDecompressHandler(3, in.get(), nullptr));
    // Confirms that the type number at the start of the block made the factory choose the audio
    // handler. This is a non-fatal check, so decoding goes on even if it fails.
    EXPECT_NE(dynamic_cast<vxVX_AudioDecompressHandler*>(handler.get()), nullptr);
    Stream out(newMemoryStream());
    CrcState crc;
    crc.reset();
    handler->decodeFragment(0, length, 0, &crc, out.get());
    return {contents(*out), crc.result()};
}

// Puts the type in front as a little-endian 16-bit number: 21, then the 0 that the vector was
// filled with. The payload follows from offset 2.
std::vector<uint8_t> withType(const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> block(payload.size() + 2);
    block[0] = 21;
    if (!payload.empty()) std::memcpy(block.data() + 2, payload.data(), payload.size());
    return block;
}

// A number field of the fixtures' meta.json ("name": 123 or "name": "ABCD" in hex).
uint64_t metaNumber(const std::string& json, const std::string& name, bool hex = false) {
    const std::string key = "\"" + name + "\":";
    size_t at = json.find(key);
    EXPECT_NE(at, std::string::npos) << name;
    if (at == std::string::npos) return 0;
    at += key.size();
    while (at < json.size() && (json[at] == ' ' || json[at] == '"')) at++;
    return std::stoull(json.substr(at), nullptr, hex ? 16 : 10);
}

// ---- the independent blocks --------------------------------------------------------------

TEST(AudioHandler, IndependentBlocksDecode) {
    const char* names[] = {"s16_mono_f1", "s16_odd_w12", "s16_stereo",   "s8_stereo",
                           "u8_forced_escapes", "u8_mono", "w17_no_output"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const std::string dir = std::string("audio/") + name + "/";
        const auto block = testing_support::readWholeFile(testing_support::dataPath(dir + "block.bin"));
        const auto expected = testing_support::readWholeFile(testing_support::dataPath(dir + "out.bin"));
        const auto metaBytes = testing_support::readWholeFile(testing_support::dataPath(dir + "meta.json"));
        const std::string meta(metaBytes.begin(), metaBytes.end());
        ASSERT_FALSE(block.empty());
        const uint64_t length = metaNumber(meta, "fragment_length");
        const uint32_t crc = static_cast<uint32_t>(metaNumber(meta, "crc32_bzip2", true));

        // The fixture files hold the payload without its type number, so it is added here.
        const Decoded d = decodeBlock(withType(block), length);
        EXPECT_EQ(firstDifference(d.bytes, expected), -1) << "sizes " << d.bytes.size() << " / " << expected.size();
        EXPECT_EQ(d.crc, crc);
    }
}

// The whole framework path: extract() with CRC checks, the result says whether any failed.
TEST(AudioHandler, ExtractChecksFragmentCrc) {
    const auto block = testing_support::readWholeFile(testing_support::dataPath("audio/s8_stereo/block.bin"));
    // The same data is decoded twice; the second expected CRC differs from the first in its lowest
    // bit, so only that run may report a failure.
    for (uint32_t crc : {0x4C90D831u, 0x4C90D830u}) {
        Stream in = memoryStream(withType(block));
        std::unique_ptr<vxVX_DecompressHandler> handler(createDecompressHandler(3, in.get(), nullptr));
        handler->addFragment(u"out", u"out", 0, 6000, 6000, 0, crc, kFragmentCheck);
        uint64_t done[1] = {};
        uint8_t failed[1] = {};
        int failCount = 0, doneCount = 0;
        volatile int cancel = 0;
        const bool crcFailed = handler->extract(nullptr, 0, done, failed, &failCount, &doneCount, &cancel);
        EXPECT_EQ(crcFailed, crc != 0x4C90D831u);
        // The single fragment must be counted once, either as failed or as done.
        EXPECT_EQ(failCount + doneCount, 1);
    }
}

// ---- round trips -------------------------------------------------------------------------

enum Signal { kTones, kNoise, kJumps, kSilence, kRamp };

// Builds the same bytes for the same arguments, since the generator is seeded by the caller.
// Samples are 16-bit little-endian if wide, else one byte, and span -top - 1 to top. Signedness
// plays no part here: signed and unsigned cases get the same bit patterns.
std::vector<uint8_t> makePcm(Signal signal, size_t bytes, bool wide, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> pcm(bytes);
    const size_t step = wide ? 2 : 1;
    const int32_t top = wide ? 32767 : 127;
    for (size_t i = 0, n = 0; i < bytes; i += step, n++) {
        int32_t v = 0;
        switch (signal) {
            case kTones:
                // Two sines at 0.45 of full scale reach at most 0.9 of it, so the added noise of
                // -4 to 4 cannot overflow: for 8-bit samples the peak is about 114 + 4 = 118.
                v = static_cast<int32_t>(top * 0.45 * (std::sin(n * 0.031) + std::sin(n * 0.173 + 1.0)));
                v += static_cast<int32_t>(rng() % 9) - 4;
                break;
            case kNoise: v = static_cast<int32_t>(rng() % (2 * top + 2)) - top - 1; break;
            // Swings between the two extremes from one sample to the next, with a zero wherever n
            // % 7 is 3. In 16 bits it starts -32768, 32767, -32768, 0.
            case kJumps: v = (n & 1) ? top : -top - 1; if (n % 7 == 3) v = 0; break;
            case kSilence: v = 0; break;
            // Climbs by 97 and wraps within the sample range; in 8 bits it starts -128, -31, 66,
            // -93.
            case kRamp: v = static_cast<int32_t>(n * 97 % (2 * top + 2)) - top - 1; break;
        }
        // The conversion to unsigned gives the two's complement pattern, from which the low and
        // high bytes are taken.
        const uint32_t u = static_cast<uint32_t>(v);
        pcm[i] = static_cast<uint8_t>(u);
        // With an odd length the last sample has only its low byte, and this test keeps the write
        // inside the buffer.
        if (wide && i + 1 < bytes) pcm[i + 1] = static_cast<uint8_t>(u >> 8);
    }
    return pcm;
}

struct RoundTrip {
    const char* name;
    int width;
    bool isSigned;
    bool delta;
    int channels;
    int groups;
    Signal signal;
    size_t bytes;
    int escapeEvery;
    int lift;
};

TEST(AudioHandler, RoundTripsEveryHeaderVariant) {
    // The odd lengths stop inside a sample: 4,001 bytes are 2,000 16-bit samples and one byte, and
    // 3,999 bytes are 999 stereo frames of four bytes and three more. The empty fragment must
    // decode to nothing without an error.
    const RoundTrip cases[] = {
        {"u8 mono tones f1", 8, false, false, 1, 1, kTones, 5000, 0, 0},
        {"s8 mono noise f8", 8, true, false, 1, 8, kNoise, 5000, 0, 0},
        {"u8 stereo delta", 8, false, true, 2, 2, kTones, 6000, 0, 0},
        {"s8 stereo jumps", 8, true, false, 2, 1, kJumps, 3000, 0, 0},
        {"width 3 as 8-bit", 3, true, false, 1, 1, kRamp, 2000, 0, 0},
        {"width 0 as 8-bit", 0, false, false, 1, 1, kTones, 2000, 0, 0},
        {"s16 mono tones f1", 16, true, false, 1, 1, kTones, 12000, 0, 0},
        {"s16 mono tones f8", 16, true, false, 1, 8, kTones, 12000, 0, 0},
        {"u16 mono noise", 16, false, false, 1, 2, kNoise, 8000, 0, 0},
        {"s16 stereo f8", 16, true, false, 2, 8, kTones, 12000, 0, 0},
        {"u16 stereo delta", 16, false, true, 2, 1, kTones, 8000, 0, 0},
        {"s16 delta mono", 16, true, true, 1, 3, kRamp, 6000, 0, 0},
        {"s16 odd length", 16, true, false, 1, 1, kTones, 4001, 0, 0},
        {"u16 stereo odd length", 12, false, false, 2, 1, kNoise, 3999, 0, 0},
        {"s16 huge jumps", 16, true, false, 1, 1, kJumps, 6000, 0, 0},
        {"u16 stereo huge jumps", 16, false, false, 2, 8, kJumps, 6000, 0, 0},
        {"s16 delta jumps", 16, true, true, 2, 1, kJumps, 4000, 0, 0},
        {"silence", 16, true, false, 2, 1, kSilence, 4000, 0, 0},
        {"forced escapes", 16, true, false, 1, 1, kTones, 6000, 3, 0},
        {"large NLMS order", 16, true, false, 1, 255, kTones, 3000, 0, 0},
        {"past the slides", 16, true, false, 2, 1, kTones, 2 * 2 * 2100, 0, 0},
        {"empty fragment", 16, true, false, 1, 1, kTones, 0, 0, 0},
        {"stream over several source windows", 16, true, false, 2, 1, kNoise, 240000, 0, 0},
        {"lifted s16 stereo", 16, true, false, 2, 2, kTones, 8000, 0, 16},
        {"lifted u16 delta", 16, false, true, 1, 1, kNoise, 6000, 0, 64},
        {"lifted u8 stereo", 8, false, false, 2, 1, kTones, 4000, 0, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AudioFragmentSpec f;
        f.width = c.width;
        f.isSigned = c.isSigned;
        f.delta = c.delta;
        f.channels = c.channels;
        f.nlmsGroups = c.groups;
        // Widths above 8 get two-byte samples, so the row with width 12 is 16-bit data while
        // widths 3 and 0 are 8-bit. Using the length as seed keeps each row repeatable.
        f.pcm = makePcm(c.signal, c.bytes, c.width > 8, static_cast<uint32_t>(c.bytes));
        AudioEncoderOptions options;
        options.escapeEvery = c.escapeEvery;
        options.lift = c.lift;
        const Decoded d = decodeBlock(buildAudioBlock({f}, options), f.pcm.size());
        EXPECT_EQ(firstDifference(d.bytes, f.pcm), -1);
    }
}

// Lifted values drive the scale up until the remainder is read in two parts, and the first
// of them need long values of more than 16 bits: the round trips above cover those paths.
TEST(AudioHandler, LiftedSamplesReachTheWidePaths) {
    AudioFragmentSpec f;
    f.channels = 2;
    f.nlmsGroups = 2;
    f.pcm = makePcm(kTones, 8000, true, 8000);
    AudioEncoderOptions options;
    options.lift = 16;
    AudioEncoderStats stats;
    // Nothing is decoded here. The encoder's counters show that this input, the same tones as in
    // the lifted stereo row, really takes the rare paths; if they dropped to zero, that round trip
    // would still pass but no longer cover them.
    encodeAudioStream(f, options, &stats);
    EXPECT_GT(stats.wideRemainders, 0u);
    EXPECT_GT(stats.splitLongValues, 0u);

    // A separate set of counters, so the long values found must come from the jumping samples
    // under default options and not from the lifted run.
    AudioEncoderStats jumps;
    f.pcm = makePcm(kJumps, 8000, true, 1);
    encodeAudioStream(f, {}, &jumps);
    EXPECT_GT(jumps.longValues, 0u);
}

// Two fragments in one block: the builder pads the first stream to whole source windows.
TEST(AudioHandler, SeveralFragmentsInOneBlock) {
    // The two fragments differ in width, signedness and channels, so settings left over from the
    // first would spoil the second.
    AudioFragmentSpec a, b;
    a.pcm = makePcm(kTones, 7000, true, 5);
    b.width = 8;
    b.isSigned = false;
    b.channels = 2;
    b.pcm = makePcm(kNoise, 3001, false, 6);
    const auto block = buildAudioBlock({a, b});
    Stream in = memoryStream(block);
    std::unique_ptr<vxVX_DecompressHandler> handler(createDecompressHandler(3, in.get(), nullptr));
    Stream out(newMemoryStream());
    for (const auto* f : {&a, &b}) {
        CrcState crc;
        crc.reset();
        Stream piece(newMemoryStream());
        // Both calls pass the same arguments apart from the length and the outputs. The second
        // fragment is therefore found only through where the first call left the handler and its
        // input, and the loop must follow the block's order.
        handler->decodeFragment(0, f->pcm.size(), 0, &crc, piece.get());
        EXPECT_EQ(firstDifference(contents(*piece), f->pcm), -1);
        EXPECT_EQ(crc.result(), crc32Bzip2(f->pcm.data(), f->pcm.size()));
    }
}

// ---- bad input ---------------------------------------------------------------------------

bool isDataError(const std::function<void()>& call, const char* source = nullptr, int line = 0) {
    try {
        call();
    } catch (const vxRuntimeException& e) {
        const std::string text = message(kMsgDataError).toUtf8();
        const std::string got = e.utf8();
        // The length is compared first because the subtraction would wrap around for a text
        // shorter than the message.
        if (got.size() < text.size() || got.compare(got.size() - text.size(), text.size(), text) != 0) return false;
        return !source || (e.sourceFile && !std::strcmp(e.sourceFile, source) && e.line == line);
    }
    return false;
}

TEST(AudioHandler, BadHeadersAreDataErrors) {
    // The first four rows vary the mode byte with a group count of 1; the last two have a group
    // count of 0.
    const uint8_t modes[][2] = {{0x80, 1}, {0x83, 1}, {0x8F, 1}, {0x00, 1}, {0x81, 0}, {0x82, 0}};
    for (const auto& m : modes) {
        SCOPED_TRACE(testing::Message() << "mode " << int(m[0]) << " groups " << int(m[1]));
        // The type number, width 16, the mode and the group count come first. Eight more bytes
        // follow, so the block does not end right after its header.
        std::vector<uint8_t> block = {21, 0, 16, m[0], m[1], 1, 2, 3, 4, 5, 6, 7, 8};
        EXPECT_TRUE(isDataError([&] { decodeBlock(block, 100); }, vxVX_AudioDecompressHandler::kErrorSource,
                                vxVX_AudioDecompressHandler::kErrorLine));
    }
}

// Cut-offs and flipped bits end in message 17 or in wrong bytes, never in a crash or a hang.
TEST(AudioHandler, DamagedStreamsFailCleanly) {
    AudioFragmentSpec f;
    f.channels = 2;
    f.nlmsGroups = 2;
    f.pcm = makePcm(kTones, 4000, true, 9);
    const auto block = buildAudioBlock({f});
    const uint32_t crc = crc32Bzip2(f.pcm.data(), f.pcm.size());

    int errors = 0, wrong = 0;
    // Sorts one damaged block into errors or wrong; a block that still decodes to the right CRC
    // counts as neither. After an exception the block is decoded again with a fresh handler, to
    // check that the failure is the data error and that it repeats.
    auto run = [&](const std::vector<uint8_t>& damaged) {
        try {
            const Decoded d = decodeBlock(damaged, f.pcm.size());
            if (d.crc != crc) wrong++;
        } catch (const vxRuntimeException&) {
            EXPECT_TRUE(isDataError([&] { decodeBlock(damaged, f.pcm.size()); }));
            errors++;
        }
    };
    // Cuts start at 2 to keep the type number, without which no audio handler could be chosen. The
    // stride gives about 40 cuts: a block of 2,000 bytes has a stride of 51 and is cut at 2, 53
    // and so on up to 1,991.
    for (size_t cut = 2; cut < block.size(); cut += block.size() / 40 + 1)
        run(std::vector<uint8_t>(block.begin(), block.begin() + static_cast<long>(cut)));
    EXPECT_GT(errors, 30);

    std::mt19937 rng(1234);
    errors = wrong = 0;
    for (int trial = 0; trial < 150; trial++) {
        auto damaged = block;
        // Offset 5 skips the type number and the three header bytes for width, mode and group
        // count, so flips hit only what follows them. The fixed seed repeats the same damage on
        // every run.
        const size_t at = 5 + rng() % (damaged.size() - 5);
        damaged[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
        run(damaged);
    }
    // A flip in the last bytes of the stream may change nothing that is decoded.
    EXPECT_GE(errors + wrong, 140);
}

}  // namespace
