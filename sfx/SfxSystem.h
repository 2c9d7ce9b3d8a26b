// The self-extractor's side of the host interface: the questions the archive asks, the
// progress reporter that feeds the progress display, the extraction log in memory, and the
// extraction thread. The questions and the drawing go to the front end (dialogs on Windows,
// prompts in a terminal) through SfxUserInterface.
#pragma once

#include <cstdint>

#include "foundation/vxString.h"
#include "platform/Platform.h"
#include "vx/HostInterface.h"

class vxArchive;
class vxFile;

class SfxUserInterface {
public:
    virtual ~SfxUserInterface() = default;
    // Password dialog: 0 cancelled, 1 typed password, 2 key-file text (in `answer`).
    virtual int passwordDialog(vxString& answer, bool allowKeyFile) = 0;
    // Volume dialog: true with `name` replaced by the user's path, false when cancelled.
    virtual bool volumeDialog(vxString& name) = 0;
    // Overwrite dialog: 1 Yes, 0 No, 2 All, 3 None.
    virtual int overwriteDialog(const vxString& question) = 0;
    // The progress display, when one is open.
    virtual bool progressOpen() = 0;
    virtual void showBars(int itemPosition, int totalPosition) = 0;
    virtual void showCurrentName(const vxString& name) = 0;
    virtual void showCaption(const vxString& caption) = 0;
};

class SFXProgressReporter : public ProgressReporter {
public:
    // Both bars run from 0 to 4,097; a full item or total is 4,096.
    static int barPosition(uint64_t part, uint64_t whole);

    void update(uint64_t position) override;
    // The status text, with " done/total " when the file count is known.
    vxString caption() const;

    SfxUserInterface* ui = nullptr;
    int lastBar1 = 0;
    int lastBar2 = 0;
    vxString lastCaption;
    vxString lastName;
};

// At most 500 bytes of a key file, up to its first 0 byte, read as ISO-8859-1 text.
// Throws what opening the file throws.
vxString readKeyFileText(const vxString& path);

class SFXSystemInterface : public vxArchiveSystemInterface {
public:
    SFXSystemInterface();
    ~SFXSystemInterface() override;

    int askPassword(vxString& text, bool allowKeyFile) override;
    bool askVolume(vxString& name) override;
    ProgressReporter* progress() override { return &reporter; }
    vxFile* logStream() override { return log; }
    int askOverwrite(const vxString& fileName) override;

    void setUserInterface(SfxUserInterface* ui);

    vxFile* log;
    SFXProgressReporter reporter;
    SfxUserInterface* ui = nullptr;
};

// The extraction run: calls the archive's extract once for all entries on a thread of
// below-normal priority, created suspended. `finished` runs on that thread with the result
// (and after an error message, with false).
class SFXExtractFilesThread {
public:
    using Finished = void (*)(bool success, void* context);
    using ReportError = void (*)(const vxString& text, void* context);

    SFXExtractFilesThread(vxArchive* archive, SFXSystemInterface* system, volatile int* cancelFlag,
                          const vxString& destination, int flags, Finished finished, void* finishedContext,
                          ReportError report, void* reportContext);
    ~SFXExtractFilesThread();

    void resume() { thread.resume(); }
    void suspend() { thread.suspend(); }
    void join() { thread.join(); }
    // The thread body, also callable directly.
    void run();

    vxArchive* archive;
    SFXSystemInterface* systemInterface;
    volatile int* cancelFlag;
    vxString destination;
    int flags;
    Finished finished;
    void* finishedContext;
    ReportError report;
    void* reportContext;
    platform::Thread thread;
};
