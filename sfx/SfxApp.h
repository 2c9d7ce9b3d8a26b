// The self-extractor's application logic, shared by the Windows dialogs and the Linux
// terminal front end: the start-up sequence, the extraction run with its finish messages,
// and the texts and flag words both front ends use.
#pragma once

#include "foundation/Exceptions.h"
#include "foundation/vxString.h"
#include "sfx/OptionBlock.h"
#include "sfx/SfxSystem.h"

class vxArchive;
class vxArchiveHandler;
class SfxApplication;

// Extraction flag bits as the archive reads them.
enum SfxExtractFlags : int {
    kFlagDropPaths = 1,
    kFlagWrite = 2,
    kFlagOverwrite = 4,
    kFlagAsk = 8,
};

class SfxFrontEnd : public SfxUserInterface {
public:
    // A message box; `parent` is the front end's owner window, or null.
    virtual void showMessage(void* parent, const vxString& text, const vxString& title) = 0;
    virtual void showComment(const vxString& text, const vxString& title) = 0;
    // The main dialog: on Go it sets the globals (destination, extractFlags) and calls
    // app.runExtraction with itself as parent.
    virtual void mainDialog(SfxApplication& app) = 0;
    // The progress display: starts the extraction thread, lets the user pause and cancel,
    // and returns the extraction's result once the thread has ended it.
    virtual bool progressDialog(SfxApplication& app) = 0;
    virtual bool launch(const vxString& file, const vxString& folder) = 0;
};

// The texts shown for failures, as both front ends show them (title "Error").
vxString failureText(const vxMemoryAllocException& e);
vxString failureText(const vxRuntimeException& e);
vxString failureText(const vxFileAccessException& e);

// Line feeds not preceded by a carriage return become CR LF.
vxString commentForDisplay(const vxString& text);
// The path of the running program from the first command-line word: a bare name is looked
// for in the current folder, and a name without '.' gets ".exe".
vxString exePathFromArgument(const vxString& firstArgument, const vxString& currentFolder);
// The flags word of the direct path (no options dialog) and of the main dialog's Go.
int directExtractFlags(bool fullPaths, bool overwrite);
int dialogExtractFlags(bool fullPathsTicked, bool overwriteTicked);

class SfxApplication {
public:
    explicit SfxApplication(SfxFrontEnd& frontEnd);
    ~SfxApplication();

    // The whole program after the front end's own set-up: option block, archive, comment,
    // main dialog or direct extraction, for the self-extractor (or archive) at `exePath`.
    // 0 after a normal run, -1 after a failure message. `afterOptions` lets a front end
    // change the options read from the block before anything is shown.
    int run(const vxString& exePath, void (*afterOptions)(SfxGlobals&, void*) = nullptr, void* context = nullptr);
    // True when the last extraction run ended without errors.
    bool lastRunSucceeded = false;
    // Steps that the front ends call: the progress run and the finish messages.
    void runExtraction(void* parent);
    // Builds the extraction thread for the progress display.
    SFXExtractFilesThread* newExtractionThread(volatile int* cancelFlag, SFXExtractFilesThread::Finished finished,
                                               void* context);

    SfxFrontEnd& ui;
    SFXSystemInterface system;
    SfxGlobals& globals;
    vxArchiveHandler* handler = nullptr;
    vxArchive* archive = nullptr;
    vxString commentText;
    vxString commentTitle;

private:
    static void reportThreadError(const vxString& text, void* context);
};
