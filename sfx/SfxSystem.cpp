/*
 * Links the archive code to the front end and runs the extraction on its own thread. Questions go
 * through SFXSystemInterface, which answers cancel or No when no front end is set; progress goes
 * through the reporter, which passes on texts when they change. The thread body turns the three
 * known exception types into reports and then signals its result.
 */
#include "sfx/SfxSystem.h"

#include "foundation/Exceptions.h"
#include "foundation/Messages.h"
#include "io/vxFile.h"
#include "sfx/OptionBlock.h"
#include "sfx/SfxApp.h"
#include "vx/ArchiveModel.h"

// Adding 0.5 rounds to the nearest step: 2 of 3 gives 2730.67 + 0.5, cut to 2731. An empty item
// gives 0 instead of a division by zero.
int SFXProgressReporter::barPosition(uint64_t part, uint64_t whole) {
    if (whole == 0) return 0;
    return static_cast<int>(static_cast<double>(part) / static_cast<double>(whole) * 4096.0 + 0.5);
}

// Failed files count as handled: 3 done and 1 failed of 10 show as " 4/10 ". Takes no lock itself;
// update holds it around the call.
vxString SFXProgressReporter::caption() const {
    vxString text = statusText;
    if (fileCount > 0) {
        vxString counts;
        counts.format(u" %d/%d ", doneCount + errorCount, fileCount);
        text.append(counts);
    }
    return text;
}

void SFXProgressReporter::update(uint64_t p) {
    if (!ui || !ui->progressOpen()) return;
    lastBar1 = barPosition(p, itemTotal);
    lastBar2 = barPosition(totalDone, grandTotal);
    ui->showBars(lastBar1, lastBar2);
    vxString name, text;
    {
        // The lock covers just the copying, so the front end draws without holding it.
        LockGuard guard(lock);
        name = currentName;
        text = caption();
    }
    if (name.compare(lastName) != 0) {
        lastName = name;
        ui->showCurrentName(name);
    }
    if (text.compare(lastCaption) != 0) {
        lastCaption = text;
        ui->showCaption(text);
    }
}

vxString readKeyFileText(const vxString& path) {
    vxFile* f = openDiskStream(path, 0);
    uint8_t buffer[501] = {};
    uint32_t n = 0;
    try {
        n = f->read(buffer, 500);
    } catch (...) {
        RefCounted::release(f);
        throw;
    }
    RefCounted::release(f);
    // At most 500 bytes are read into 501, so the end mark stays inside the buffer.
    buffer[n] = 0;
    return vxString(reinterpret_cast<const char*>(buffer));
}

SFXSystemInterface::SFXSystemInterface() : log(newMemoryStream()) {}

SFXSystemInterface::~SFXSystemInterface() { RefCounted::release(log); }

// The reporter has its own pointer; setting one without the other would split questions from
// progress.
void SFXSystemInterface::setUserInterface(SfxUserInterface* frontEnd) {
    ui = frontEnd;
    reporter.ui = frontEnd;
}

int SFXSystemInterface::askPassword(vxString& text, bool allowKeyFile) {
    if (!ui) return 0;
    // The answer goes into a local string first, so a cancelled dialog leaves the caller's text
    // unchanged.
    vxString answer;
    int kind = ui->passwordDialog(answer, allowKeyFile);
    if (kind == 0) return 0;
    text = answer;
    return kind;
}

bool SFXSystemInterface::askVolume(vxString& name) {
    if (!ui) return false;
    // The copy starts with the missing volume's name, which lets the dialog show what is wanted.
    vxString stored = name;
    if (!ui->volumeDialog(stored)) return false;
    name = stored;
    return true;
}

int SFXSystemInterface::askOverwrite(const vxString& fileName) {
    if (!ui) return 0;
    vxString question;
    question.format(message(kMsgOverwrite).data(), fileName.data());
    return ui->overwriteDialog(question);
}

namespace {
void threadMain(void* self) { static_cast<SFXExtractFilesThread*>(self)->run(); }
}  // namespace

// The thread starts suspended, after the members are set; nothing is extracted until the caller
// calls resume.
SFXExtractFilesThread::SFXExtractFilesThread(vxArchive* a, SFXSystemInterface* system, volatile int* cancel,
                                             const vxString& dest, int f, Finished done, void* doneContext,
                                             ReportError reportError, void* errorContext)
    : archive(a), systemInterface(system), cancelFlag(cancel), destination(dest), flags(f), finished(done),
      finishedContext(doneContext), report(reportError), reportContext(errorContext) {
    if (!thread.start(threadMain, this, true)) throw vxRuntimeException(true, vxString("Unable to create thread!"));
    thread.lowerPriority();
}

SFXExtractFilesThread::~SFXExtractFilesThread() {
    // A thread still suspended could not end, and join would wait forever.
    thread.resume();
    thread.join();
}

void SFXExtractFilesThread::run() {
    bool ok = false;
    try {
        destination.ensureTrailingBackslash();
        // A relative destination ("out" in an option block or typed in the dialog) is taken
        // from the current folder, so that every folder on the way gets created.
        if (!destination.isAbsolute() && destination[0] != u'\\')
            destination = currentFolder().concat(destination);
        ok = archive->extract(0, nullptr, destination, flags | 0x10000, systemInterface, cancelFlag);
    } catch (const vxMemoryAllocException& e) {
        report(failureText(e), reportContext);
    } catch (const vxRuntimeException& e) {
        report(failureText(e), reportContext);
    } catch (const vxFileAccessException& e) {
        report(failureText(e), reportContext);
    }
    // Comes last and also after a reported error, since the progress display waits for this call
    // to end its loop.
    finished(ok, finishedContext);
}
