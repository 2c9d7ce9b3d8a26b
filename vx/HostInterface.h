// What the archive, handler and codec code may ask of its host: answers (password, missing
// volume, overwrite), a progress reporter, and a stream for the extraction log.
#pragma once

#include <cstdint>

#include "foundation/Locks.h"
#include "foundation/vxString.h"

class vxFile;
class ProgressReporter;

class vxArchiveSystemInterface {
public:
    enum PasswordAnswer { kCancelled = 0, kPassword = 1, kKeyFile = 2 };
    enum OverwriteAnswer { kNo = 0, kYes = 1, kAll = 2, kNone = 3 };

    virtual ~vxArchiveSystemInterface() = default;
    // 0 cancelled, 1 a typed password in `text`, 2 the contents of a key file in `text`.
    virtual int askPassword(vxString& text, bool allowKeyFile) = 0;
    // True when `name` now holds the path the user gave for a missing volume.
    virtual bool askVolume(vxString& name) = 0;
    virtual ProgressReporter* progress() = 0;
    virtual vxFile* logStream() = 0;
    // 1 Yes, 0 No, 2 All, 3 None.
    virtual int askOverwrite(const vxString& fileName) = 0;
};

// Progress bookkeeping with a throttle: `update` runs only after `step` bytes (or at the end
// of an item), and the step adapts so that updates come every 0.05 to 0.2 seconds.
class ProgressReporter {
public:
    static constexpr int kMinStep = 256;
    static constexpr int kMaxStep = 0x20000;

    ProgressReporter();
    virtual ~ProgressReporter() = default;
    virtual void notify(int) {}
    virtual void update(uint64_t position) = 0;

    void setStatusText(const vxString& text);
    void setCurrentName(const vxString& name);
    void beginItem(uint64_t itemTotal, uint64_t start);
    void beginTotal(uint64_t grandTotal);
    void advance(uint64_t p);

    // The seconds on the reporter's clock; a seam for tests of the throttle.
    virtual float now() const { return clock.elapsed(); }

    uint8_t adaptive = 1;
    Stopwatch clock;
    float lastUpdateTime = 0;
    float itemStartTime = 0;
    vxString currentName;
    vxString statusText;
    int step = 8192;
    uint64_t itemTotal = 0;
    uint64_t lastUpdatePosition = 0;
    uint64_t lastUpdateDone = 0;
    uint64_t position = 0;
    uint64_t totalDone = 0;
    uint64_t grandTotal = 0;
    int fileCount = 0;
    int doneCount = 0;
    int errorCount = 0;
    RecursiveLock lock;
};

// Writes the extraction log as text in one of four encodings.
struct TextLogWriter {
    enum Encoding { kSingleByte = 1, kUtf8 = 2, kUtf16LE = 3, kUtf16BE = 4 };

    TextLogWriter(vxFile* target, int encoding);
    ~TextLogWriter();
    TextLogWriter(const TextLogWriter&) = delete;
    TextLogWriter& operator=(const TextLogWriter&) = delete;

    void writeUnit(char16_t unit);
    void writeText(const char16_t* text);

    vxFile* target;
    int encoding;
};

// Formats message `id` with the arguments and writes it to the log; an id without a text
// writes nothing.
void logMessage(TextLogWriter& writer, int id, ...);
