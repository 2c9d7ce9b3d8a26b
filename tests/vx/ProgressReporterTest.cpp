/*
 * Checks which byte positions lead to progress updates, and which bytes the log writer produces.
 * The progress tests drive a reporter whose clock is a plain field, so elapsed time is exact and
 * nothing has to wait. The log test writes into a memory stream, lets the writer go out of scope,
 * and only then rewinds and reads the stream back.
 */
#include <gtest/gtest.h>

#include <vector>

#include "foundation/Messages.h"
#include "io/vxFile.h"
#include "vx/HostInterface.h"

namespace {

// A reporter whose clock the test sets, recording every update.
struct RecordingReporter : ProgressReporter {
    float clockValue = 0;
    std::vector<uint64_t> updates;
    float now() const override { return clockValue; }
    void update(uint64_t p) override { updates.push_back(p); }
};

TEST(ProgressReporterTest, CountsForwardMovesOnceAndUpdatesAtItemEnd) {
    RecordingReporter r;
    // With adaptation off the step stays fixed, so updates can be predicted in bytes: 4,096 is too
    // little for one, 8,192 is enough.
    r.adaptive = 0;
    r.beginTotal(100000);
    r.beginItem(10000, 0);
    ASSERT_EQ(r.updates, (std::vector<uint64_t>{0}));
    r.advance(4096);
    r.advance(4096);  // the same position counts nothing
    r.advance(1000);  // nor does a backward one
    EXPECT_EQ(r.totalDone, 4096u);
    EXPECT_EQ(r.updates.size(), 1u);
    r.advance(8192);
    EXPECT_EQ(r.updates.size(), 2u);  // 8,192 bytes since the last update
    r.advance(10000);                 // the item's end always updates
    EXPECT_EQ(r.updates.back(), 10000u);
    EXPECT_EQ(r.lastUpdatePosition, 10000u);
}

TEST(ProgressReporterTest, StepAdaptsWithinItsBounds) {
    struct Case { int startStep; float dt; int wantStep; };
    // An interval of 0.3 s halves the step, 0.01 s doubles it and 0.1 s keeps it. The last two
    // rows start at the limits, 256 and 131,072, and must stay there.
    const Case cases[] = {
        {8192, 0.3f, 4096}, {8192, 0.01f, 16384}, {8192, 0.1f, 8192},
        {256, 0.3f, 256},   {131072, 0.01f, 131072},
    };
    for (const auto& c : cases) {
        RecordingReporter r;
        // The item is far longer than one step, so the update comes from reaching the step and not
        // from the item's end.
        r.beginItem(1u << 30, 0);
        r.step = c.startStep;
        r.clockValue = c.dt;
        r.advance(static_cast<uint64_t>(c.startStep));
        EXPECT_EQ(r.step, c.wantStep) << c.startStep << " " << c.dt;
        EXPECT_FLOAT_EQ(r.lastUpdateTime, c.dt);
    }
}

TEST(ProgressReporterTest, LogWriterEncodingsAndMessages) {
    struct Case { int encoding; std::vector<uint8_t> want; };
    // "A", U+00E9, U+20AC
    const Case cases[] = {
        {1, {'A', 0xE9, '?'}},
        {2, {'A', 0xC3, 0xA9, 0xE2, 0x82, 0xAC}},
        {3, {'A', 0, 0xE9, 0, 0xAC, 0x20}},
        {4, {0, 'A', 0, 0xE9, 0x20, 0xAC}},
    };
    for (const auto& c : cases) {
        vxFile* f = newMemoryStream();
        {
            TextLogWriter w(f, c.encoding);
            w.writeText(u"A\u00E9\u20AC");
        }
        f->flush();
        f->seek(0, 0);
        std::vector<uint8_t> got(static_cast<size_t>(f->size()));
        f->read(got.data(), static_cast<uint32_t>(got.size()));
        EXPECT_EQ(got, c.want) << c.encoding;
        RefCounted::release(f);
    }

    vxFile* log = newMemoryStream();
    {
        TextLogWriter w(log, 2);
        logMessage(w, kMsgExtractedCount, 3, 4);
        logMessage(w, kMsgChecking);  // no text: nothing written
        logMessage(w, kMsgExtracted, u"a\\b.txt");
    }
    log->flush();
    log->seek(0, 0);
    std::string text(static_cast<size_t>(log->size()), '\0');
    log->read(&text[0], static_cast<uint32_t>(text.size()));
    EXPECT_EQ(text, "Extracted 3/4 files.\nExtracted 'a\\b.txt'\n");
    RefCounted::release(log);
}

}  // namespace
