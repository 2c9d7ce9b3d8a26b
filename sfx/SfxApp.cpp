/*
 * Takes the self-extractor from start-up to its result. The start-up sequence fills the shared
 * globals from the option block, opens the archive and shows its comment, then either extracts
 * directly or leaves the choice to the main dialog. Both ways meet in runExtraction, whose
 * progress display asks back for a thread built from the globals. Destination and flags must
 * therefore be final before that thread is created.
 */
#include "sfx/SfxApp.h"

#include "foundation/Messages.h"
#include "io/FileSystem.h"
#include "vx/ArchiveModel.h"
#include "vx/VXArchive.h"

namespace {
// The archive-level property that holds the comment.
constexpr int kCommentProperty = 8207;
}  // namespace

vxString failureText(const vxMemoryAllocException& e) {
    vxString text;
    text.format(u"Out of memory trying to allocate %d bytes.", e.size);
    return text;
}

vxString failureText(const vxRuntimeException& e) { return vxString(e.text()); }

vxString failureText(const vxFileAccessException& e) {
    vxString text;
    text.format(u"Failed to open file '%s' with error %s", e.path.data(), e.errorText.data());
    return text;
}

vxString commentForDisplay(const vxString& text) {
    std::u16string out;
    for (int i = 0; i < text.length(); i++) {
        // The look-back reads the input, not the output, so "\n\n" becomes CR LF CR LF, while an
        // existing CR LF stays as it is.
        if (text[i] == u'\n' && (i == 0 || text[i - 1] != u'\r')) out.push_back(u'\r');
        out.push_back(text[i]);
    }
    return vxString(out);
}

vxString exePathFromArgument(const vxString& first, const vxString& current) {
    int a = first.findLast(u'\\'), b = first.findLast(u':');
    // The later separator wins: "c:\tools\setup" splits at the second backslash into "c:\tools"
    // and "setup".
    int split = a > b ? a : b;
    vxString folder = split >= 0 ? first.substring(0, split) : vxString();
    vxString name = split >= 0 ? (split + 1 < first.length() ? first.substring(split + 1, -1) : vxString()) : first;
    if (folder.empty()) folder = current;
    folder.ensureTrailingBackslash();
    // The dot is looked for in the name alone, so "c:\v1.2\setup" still becomes
    // "c:\v1.2\setup.exe".
    if (name.find(u'.') < 0) name.append(vxString(".exe"));
    return folder.concat(name);
}

// Exactly one of kFlagOverwrite and kFlagAsk is set. Full paths without overwrite give 2 | 8 = 10;
// dropped paths with overwrite give 2 | 1 | 4 = 7.
int directExtractFlags(bool fullPaths, bool overwrite) {
    return (fullPaths ? kFlagWrite : kFlagWrite | kFlagDropPaths) | (overwrite ? kFlagOverwrite : kFlagAsk);
}

// Gives the same word as directExtractFlags for the same two choices.
int dialogExtractFlags(bool fullPathsTicked, bool overwriteTicked) {
    return kFlagWrite | (fullPathsTicked ? 0 : kFlagDropPaths) | (overwriteTicked ? kFlagOverwrite : kFlagAsk);
}

// Keeps references, so the front end must outlive the application.
SfxApplication::SfxApplication(SfxFrontEnd& frontEnd) : ui(frontEnd), globals(sfxGlobals()) {
    system.setUserInterface(&frontEnd);
}

SfxApplication::~SfxApplication() {
    // The archive and its handler live as long as the program; a test may build several.
    RefCounted::release(archive);
    delete handler;
}

int SfxApplication::run(const vxString& exePath, void (*afterOptions)(SfxGlobals&, void*), void* context) {
    try {
        loadMessages();
        globals.exePath = exePath;
        // Reads the file named by globals.exePath, which is why the path is stored first.
        readOptionBlock(globals);
        // The hook edits the same globals after the block is read, so its values win over the
        // stored ones.
        if (afterOptions) afterOptions(globals, context);
        handler = new vxVX_ArchiveHandler(3);
        archive = handler->open(globals.exePath, &system);
        if (vxArchiveProperty* comment = archive ? archive->archiveProperty(kCommentProperty) : nullptr) {
            commentText = comment->displayText();
            commentTitle = vxString("Comment");
            ui.showComment(commentForDisplay(commentText), commentTitle);
            RefCounted::release(comment);
        }
        // Without the dialog the flags word is built here; otherwise mainDialog has to set it
        // before it calls runExtraction.
        if (globals.skipOptionsDialog) {
            globals.extractFlags = directExtractFlags(globals.fullPaths != 0, globals.overwrite != 0);
            runExtraction(nullptr);
        } else {
            ui.mainDialog(*this);
        }
        // Extraction errors also end here with 0; lastRunSucceeded tells them apart.
        return 0;
    } catch (const vxMemoryAllocException& e) {
        ui.showMessage(nullptr, failureText(e), vxString("Error"));
    } catch (const vxRuntimeException& e) {
        ui.showMessage(nullptr, failureText(e), vxString("Error"));
    } catch (const vxFileAccessException& e) {
        ui.showMessage(nullptr, failureText(e), vxString("Error"));
    } catch (...) {
        ui.showMessage(nullptr, vxString("Unhandled exception."), vxString("Error"));
    }
    return -1;
}

void SfxApplication::runExtraction(void* parent) {
    bool ok = ui.progressDialog(*this);
    lastRunSucceeded = ok;
    if (!ok)
        ui.showMessage(parent, vxString("There were errors during extraction, not all files could be extracted."),
                       vxString("Error"));
    // Reached after errors too. The check comes after the run, so a launch file that the
    // extraction has just created counts.
    if (!globals.launchTarget.empty() && fileExists(globals.launchTarget)) {
        ui.launch(globals.launchTarget, globals.destinationFolder);
        return;
    }
    ui.showMessage(parent, vxString("Finished"), vxString("Message"));
}

// Runs on the extraction thread; the context is the application passed by newExtractionThread.
void SfxApplication::reportThreadError(const vxString& text, void* context) {
    static_cast<SfxApplication*>(context)->ui.showMessage(nullptr, text, vxString("Error"));
}

// The caller owns the returned thread. It holds its own copy of destination and flags, but the
// cancel flag and this application must outlive it.
SFXExtractFilesThread* SfxApplication::newExtractionThread(volatile int* cancelFlag,
                                                           SFXExtractFilesThread::Finished finished,
                                                           void* context) {
    return new SFXExtractFilesThread(archive, &system, cancelFlag, globals.destinationFolder, globals.extractFlags,
                                     finished, context, reportThreadError, this);
}
