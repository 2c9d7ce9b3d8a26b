// vxsfx.exe: the Windows self-extractor. The dialogs come from vxsfx.rc; the application
// logic (option block, archive, extraction run, finish messages) is shared with the Linux
// stub through SfxApplication.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <commctrl.h>
#include <ole2.h>
#include <shlobj.h>
#include <shellapi.h>

#include <string>

#include "foundation/Messages.h"
#include "io/FileSystem.h"
#include "sfx/AppEnvironment.h"
#include "sfx/SfxApp.h"
#include "sfx/win32/resource.h"

namespace {

// Puts the extractor's dialogs on screen and offers them to the shared application through
// Win32FrontEnd. wWinMain sets the instance and application pointers, builds the front end and
// hands control to app.run; each front-end method then opens a modal dialog served by one of the
// dialog procedures. Those procedures are plain functions, so data reaches them through the
// globals here: a caller fills question or the comment strings before opening a dialog, and reads
// a question's result after it closes. The progress dialog creates and starts the extraction
// thread, whose end comes back as a posted message, and progressDialog then frees what the run
// used.
HINSTANCE instance;
// Points to a local of wWinMain and is not owned here. It must be set before app.run, because
// mainProc and progressProc use it without a null check.
SfxApplication* application;

// The cast relies on wchar_t and char16_t both being 16 bits wide on Windows. The pointer belongs
// to s, so it must not be kept after s changes or goes away.
const wchar_t* w(const vxString& s) { return reinterpret_cast<const wchar_t*>(s.data()); }

// The buffer has room for 259 characters and the terminator, and WM_GETTEXT cuts longer text to
// fit. This limit holds for passwords, volume names and the destination folder alike.
vxString getItemText(HWND window, int control) {
    wchar_t buffer[260] = {};
    SendDlgItemMessageW(window, control, WM_GETTEXT, 260, reinterpret_cast<LPARAM>(buffer));
    return vxString(reinterpret_cast<const char16_t*>(buffer));
}

void setItemText(const vxString& text, HWND window, int control) {
    SendDlgItemMessageW(window, control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(w(text)));
}

void messageBox(HWND parent, const vxString& text, const char16_t* title, UINT type = MB_OK) {
    MessageBoxW(parent, w(text), reinterpret_cast<const wchar_t*>(title), type);
}

// ---- the shell's folder browser ----------------------------------------------------------

int CALLBACK browseCallback(HWND window, UINT message, LPARAM parameter, LPARAM data) {
    if (message == BFFM_INITIALIZED) {
        // Takes the context-help button off the title bar; the other style bits are read back and
        // kept.
        SetWindowLongPtrW(window, GWL_STYLE, GetWindowLongPtrW(window, GWL_STYLE) & ~static_cast<LONG_PTR>(DS_CONTEXTHELP));
        SetWindowLongPtrW(window, GWL_EXSTYLE,
                          GetWindowLongPtrW(window, GWL_EXSTYLE) & ~static_cast<LONG_PTR>(WS_EX_CONTEXTHELP));
        SendMessageW(window, BFFM_SETSELECTION, TRUE, data);
        // FindWindowExW looks at direct children only. When the tree is not one of them, the
        // dialog keeps the layout the shell gave it.
        HWND tree = FindWindowExW(window, nullptr, L"SysTreeView32", nullptr);
        if (tree) {
            RECT r;
            GetWindowRect(window, &r);
            // The dialog grows by 40 pixels in width and 30 in height first, and the client area
            // is measured afterwards, since the positions below depend on the new size.
            MoveWindow(window, r.left, r.top, r.right - r.left + 40, r.bottom - r.top + 30, TRUE);
            RECT client;
            GetClientRect(window, &client);
            const int W = client.right, H = client.bottom;
            HWND cancel = GetDlgItem(window, IDCANCEL), ok = GetDlgItem(window, IDOK);
            // GetWindowRect gives screen coordinates, but only the differences are used, so they
            // serve as the button's width and height.
            RECT c;
            GetWindowRect(cancel, &c);
            const int bw = c.right - c.left, bh = c.bottom - c.top;
            // The buttons go to the bottom right corner with a 5 pixel margin. In a 400 by 300
            // client area with 75 by 23 buttons, Cancel lands at x 320, y 272, OK at x 235 (a gap
            // of 10), and the tree takes 390 by 262 from (5, 5), ending 5 pixels above the
            // buttons.
            MoveWindow(cancel, W - 5 - bw, H - 5 - bh, bw, bh, FALSE);
            const int okLeft = W - 5 - bw - 10 - bw;
            MoveWindow(ok, okLeft, H - 5 - bh, bw, bh, FALSE);
            MoveWindow(tree, 5, 5, W - 10, (H - 5 - bh - 5) - 5, FALSE);
        }
    } else if (message == BFFM_SELCHANGED) {
        // For this message the parameter is the item list of the new selection. OK is enabled only
        // if that item has a file system path that exists, which rules out purely virtual shell
        // items.
        auto* item = reinterpret_cast<LPCITEMIDLIST>(parameter);
        wchar_t path[MAX_PATH] = {};
        bool enable = SHGetPathFromIDListW(item, path) && path[0] && GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
        if (enable) {
            SHFILEINFOW info = {};
            info.dwAttributes = SFGAO_LINK;
            // Shortcuts are refused even though they exist as files. SHGFI_PIDL tells the shell
            // that the first argument is an item list and not a path string.
            if (SHGetFileInfoW(reinterpret_cast<LPCWSTR>(item), 0, &info, sizeof info, SHGFI_PIDL | SHGFI_ATTRIBUTES) &&
                (info.dwAttributes & SFGAO_LINK))
                enable = false;
        }
        SendMessageW(window, BFFM_ENABLEOK, 0, enable ? 1 : 0);
    }
    return 0;
}

// Returns true, with the path in out, only when the user chose an item that has a file system
// path. On cancel or failure out keeps its content, so callers may pass a variable they want left
// alone. With foldersOnly false, files are listed and can be chosen too.
bool browseForPath(const char16_t* title, HWND owner, vxString& out, bool foldersOnly) {
    IMalloc* shellMalloc = nullptr;
    if (FAILED(SHGetMalloc(&shellMalloc))) return false;
    LPITEMIDLIST root = nullptr;
    // The tree is rooted at the drives, so nothing above them can be reached.
    if (FAILED(SHGetSpecialFolderLocation(nullptr, CSIDL_DRIVES, &root))) {
        shellMalloc->Release();
        return false;
    }
    BROWSEINFOW info = {};
    info.hwndOwner = owner;
    info.pidlRoot = root;
    info.lpszTitle = reinterpret_cast<const wchar_t*>(title);
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_EDITBOX | BIF_NEWDIALOGSTYLE | (foldersOnly ? 0 : BIF_BROWSEINCLUDEFILES);
    info.lpfn = browseCallback;
    info.lParam = 0;
    // Blocks until the browser closes; a null result means the user cancelled. Otherwise the
    // returned item list is owned by this function and goes back to the shell's allocator below,
    // as does root.
    LPITEMIDLIST chosen = SHBrowseForFolderW(&info);
    bool result = false;
    if (chosen) {
        wchar_t path[MAX_PATH] = {};
        if (SHGetPathFromIDListW(chosen, path)) {
            out = vxString(reinterpret_cast<const char16_t*>(path));
            result = true;
        }
        shellMalloc->Free(chosen);
    }
    shellMalloc->Free(root);
    shellMalloc->Release();
    return result;
}

// ---- the question dialogs (opened from the extraction thread) ----------------------------

struct QuestionState {
    // Text for the caller: the typed password or the content of the key file, as told apart by
    // kind.
    vxString answer;
    // 0 means no answer, 1 a typed password, 2 text read from a key file. passwordDialog returns
    // this value to its caller.
    int kind = 0;
    bool allowKeyFile = false;
    // Goes both ways: volumeDialog puts the suggested name in, and volumeProc replaces it with the
    // user's choice.
    vxString volumeName;
    vxString question;
} question;

// Stores the outcome in question and ends with a nonzero result when there is an answer. The
// answer and kind are set before EndDialog, because passwordDialog reads them as soon as the
// dialog returns.
INT_PTR CALLBACK passwordProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_INITDIALOG) {
        EnableWindow(GetDlgItem(window, IDC_BROWSE), question.allowKeyFile);
        SetFocus(GetDlgItem(window, IDC_PASSWORD));
        // FALSE tells Windows that the focus has already been set; TRUE would let it move the
        // focus to its default control.
        return FALSE;
    }
    if (message != WM_COMMAND) return FALSE;
    switch (LOWORD(wParam)) {
    case IDOK:
        question.answer = getItemText(window, IDC_PASSWORD);
        question.kind = 1;
        EndDialog(window, 1);
        return TRUE;
    case IDCANCEL:
        question.kind = 0;
        EndDialog(window, 0);
        return TRUE;
    case IDC_BROWSE: {
        // Cleared first, so that a cancelled browser or an unreadable file leaves no answer
        // behind. The dialog then stays open and the user can type a password or browse again.
        question.kind = 0;
        vxString path;
        if (browseForPath(u"Select key file", window, path, false)) {
            try {
                question.answer = readKeyFileText(path);
                question.kind = 2;
                // IDOK is 1, so passwordDialog sees a nonzero result just as it does after the OK
                // button.
                EndDialog(window, IDOK);
            } catch (const vxException&) {
                vxString text;
                text.format(u"Unable to read key file '%s'!", path.data());
                messageBox(window, text, u"Error");
            }
        }
        return TRUE;
    }
    }
    return FALSE;
}

INT_PTR CALLBACK volumeProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_INITDIALOG) {
        setItemText(question.volumeName, window, IDC_VOLUME_NAME);
        return TRUE;
    }
    if (message != WM_COMMAND) return FALSE;
    switch (LOWORD(wParam)) {
    case IDOK:
        question.volumeName = getItemText(window, IDC_VOLUME_NAME);
        EndDialog(window, 1);
        return TRUE;
    case IDCANCEL:
        EndDialog(window, 0);
        return TRUE;
    case IDC_BROWSE: {
        vxString path;
        if (browseForPath(u"Select key file", window, path, false)) {
            question.volumeName = path;
            // Choosing a file only fills in the field. The dialog stays open, and OK reads the
            // field again, so later edits by hand count.
            setItemText(path, window, IDC_VOLUME_NAME);
        }
        return TRUE;
    }
    }
    return FALSE;
}

// The dialog's result is the answer itself: 1 for yes, 0 for no, 2 for all, 3 for none.
// overwriteDialog passes it on as it is, so these numbers are a contract with the shared code.
INT_PTR CALLBACK overwriteProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_INITDIALOG) {
        setItemText(question.question, window, IDC_QUESTION);
        return TRUE;
    }
    if (message != WM_COMMAND) return FALSE;
    switch (LOWORD(wParam)) {
    case IDC_ANSWER_YES: EndDialog(window, 1); return TRUE;
    case IDC_ANSWER_NO: EndDialog(window, 0); return TRUE;
    case IDC_ANSWER_ALL: EndDialog(window, 2); return TRUE;
    case IDC_ANSWER_NONE: EndDialog(window, 3); return TRUE;
    }
    return TRUE;  // Escape and the rest are ignored
}

// ---- the comment, main and progress dialogs ----------------------------------------------

vxString commentShown, commentTitle;

INT_PTR CALLBACK commentProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_INITDIALOG) {
        setItemText(commentShown, window, IDC_COMMENT_TEXT);
        SetWindowTextW(window, w(commentTitle));
        return TRUE;
    }
    if (message == WM_COMMAND && LOWORD(wParam) == IDOK) {
        EndDialog(window, 1);
        return TRUE;
    }
    // Returning TRUE marks these messages as handled, so the default processing does not close the
    // dialog. Every other message gets FALSE and the default treatment.
    return message == WM_COMMAND || message == WM_CLOSE;  // Escape and the close box are ignored
}

HWND mainWindow;
// Set while the progress dialog is up and null otherwise; progressOpen reports exactly that.
HWND progressWindow;
SFXExtractFilesThread* extractionThread;
// Must match the thread's real state, since togglePause decides from it whether to resume or
// suspend.
bool paused;
// Shared with the extraction thread, which receives the pointer at creation. The user-interface
// thread writes 1 to ask for a stop.
volatile int* cancelFlag;
constexpr UINT kExtractionDone = WM_APP + 1;

// Declared ahead because progressProc needs the trace before Win32FrontEnd is defined.
void Win32FrontEndTrace(const char16_t* title, const char16_t* text);

void finishedCallback(bool ok, void*) {
    // The dialog ends itself on the user-interface thread.
    PostMessageW(progressWindow, kExtractionDone, ok ? 1 : 0, 0);
}

// Flips between running and paused, keeping the button's caption, the paused flag and the thread
// in step. It needs a live extractionThread.
void togglePause(HWND window) {
    if (paused) {
        SetDlgItemTextW(window, IDC_PAUSE, L"&Pause");
        paused = false;
        extractionThread->resume();
    } else {
        SetDlgItemTextW(window, IDC_PAUSE, L"&Resume");
        paused = true;
        extractionThread->suspend();
    }
}

INT_PTR CALLBACK progressProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        progressWindow = window;
        setItemText(vxString(), window, IDC_CURRENT_NAME);
        for (int bar : {IDC_ITEM_BAR, IDC_TOTAL_BAR}) {
            // Both bars run from 0 to 4097 (0x1001), and showBars gives its positions on that
            // scale.
            SendDlgItemMessageW(window, bar, PBM_SETRANGE, 0, MAKELPARAM(0, 0x1001));
            SendDlgItemMessageW(window, bar, PBM_SETPOS, 0, 0);
        }
        // Has to exist before the thread is created, because the thread is given its address.
        cancelFlag = new int(0);
        try {
            extractionThread = application->newExtractionThread(cancelFlag, finishedCallback, nullptr);
        } catch (const vxRuntimeException& e) {
            messageBox(nullptr, failureText(e), u"Error");
            // Without a thread there is nothing to wait for, so the dialog ends with 0 and
            // progressDialog returns false.
            EndDialog(window, 0);
            return TRUE;
        }
        // The flag is set to running just before the thread is started by resume, so the first
        // press of the button pauses.
        paused = false;
        extractionThread->resume();
        return TRUE;
    // Posted by finishedCallback with 1 for success and 0 for failure; the value becomes the
    // dialog's result.
    case kExtractionDone:
        EndDialog(window, static_cast<INT_PTR>(wParam));
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDC_PAUSE) {
            togglePause(window);
        } else if (LOWORD(wParam) == IDC_CANCEL_RUN) {
            // The run is paused while the question is open. The check matters, because a second
            // toggle would set an already paused thread going again.
            if (!paused) togglePause(window);
            Win32FrontEndTrace(u"Question", u"Are you sure?");
            if (MessageBoxW(window, L"Are you sure?", L"Question", MB_YESNO) == IDYES) *cancelFlag = 1;
        }
        return TRUE;  // Escape and the close box are ignored
    case WM_CLOSE:
        return TRUE;
    }
    return FALSE;
}

INT_PTR CALLBACK mainProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
    SfxGlobals& g = sfxGlobals();
    if (message == WM_INITDIALOG) {
        mainWindow = window;
        setItemText(g.destinationFolder, window, IDC_DESTINATION);
        CheckDlgButton(window, IDC_OVERWRITE, g.overwrite ? BST_CHECKED : BST_UNCHECKED);
        CheckDlgButton(window, IDC_FULLPATHS, g.fullPaths ? BST_CHECKED : BST_UNCHECKED);
        SetWindowTextW(window, L"Vexa Self Extractor");
        return TRUE;
    }
    if (message == WM_CLOSE) {
        EndDialog(window, 0);
        return TRUE;
    }
    if (message != WM_COMMAND) return FALSE;
    switch (LOWORD(wParam)) {
    case IDC_GO:
        // The run works from the globals, so the check boxes and the destination are copied there
        // before it starts.
        g.extractFlags = dialogExtractFlags(IsDlgButtonChecked(window, IDC_FULLPATHS) == BST_CHECKED,
                                            IsDlgButtonChecked(window, IDC_OVERWRITE) == BST_CHECKED);
        g.destinationFolder = getItemText(window, IDC_DESTINATION);
        application->runExtraction(window);
        // Once runExtraction returns, the main dialog closes, whatever came of the run; it is not
        // offered again.
        EndDialog(window, 0);
        return TRUE;
    case IDCANCEL:
        EndDialog(window, 0);
        return TRUE;
    case IDC_ABOUT:
        MessageBoxW(window,
                    L"Vexa Self Extractor 3.1\n\nExtracts the Vexa archive appended to this program.\n"
                    L"Every entry is checked against its stored CRC.",
                    L"About", MB_OK);
        return TRUE;
    case IDC_BROWSE: {
        vxString path;
        if (browseForPath(u"Select Destination Directory", window, path, true)) setItemText(path, window, IDC_DESTINATION);
        return TRUE;
    }
    }
    return FALSE;
}

// ---- the front end -----------------------------------------------------------------------

class Win32FrontEnd : public SfxFrontEnd {
public:
    // Returns 0 for no answer, 1 for a password, 2 for key-file text. answer is left alone when
    // the dialog ends with 0. kind is reset beforehand so that an earlier question cannot show
    // through.
    int passwordDialog(vxString& answer, bool allowKeyFile) override {
        question.allowKeyFile = allowKeyFile;
        question.kind = 0;
        INT_PTR r = DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_PASSWORD), nullptr, passwordProc, 0);
        if (r == 0) return 0;
        answer = question.answer;
        return question.kind;
    }

    bool volumeDialog(vxString& name) override {
        question.volumeName = name;
        if (DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_VOLUME), nullptr, volumeProc, 0) == 0) return false;
        name = question.volumeName;
        return true;
    }

    int overwriteDialog(const vxString& text) override {
        question.question = text;
        return static_cast<int>(DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_OVERWRITE), nullptr, overwriteProc, 0));
    }

    bool progressOpen() override { return progressWindow != nullptr; }
    void showBars(int item, int total) override {
        SendDlgItemMessageW(progressWindow, IDC_ITEM_BAR, PBM_SETPOS, static_cast<WPARAM>(item), 0);
        SendDlgItemMessageW(progressWindow, IDC_TOTAL_BAR, PBM_SETPOS, static_cast<WPARAM>(total), 0);
    }
    void showCurrentName(const vxString& name) override { setItemText(name, progressWindow, IDC_CURRENT_NAME); }
    void showCaption(const vxString& caption) override { setItemText(caption, progressWindow, IDC_CAPTION); }

    void showMessage(void* parent, const vxString& text, const vxString& title) override {
        // Traced before the box opens, since MessageBoxW blocks until the user closes it.
        traceMessage(title, text);
        MessageBoxW(static_cast<HWND>(parent), w(text), w(title), MB_OK);
    }

    // With VXSFX_TRACE naming a file, every message box is also written there as
    // "title: text" (UTF-8), so that scripted runs can check what the user was told.
    static void traceMessage(const vxString& title, const vxString& text) {
        wchar_t path[MAX_PATH];
        // A result of 0 covers a variable that is unset or empty; tracing is then off.
        if (!GetEnvironmentVariableW(L"VXSFX_TRACE", path, MAX_PATH)) return;
        // FILE_APPEND_DATA makes each write go to the end of the file, and OPEN_ALWAYS creates it
        // when absent, so messages from several runs collect in one file. If it cannot be opened,
        // the message is dropped quietly.
        HANDLE f = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (f == INVALID_HANDLE_VALUE) return;
        std::string line = title.toUtf8() + ": " + text.toUtf8() + "\n";
        DWORD written;
        WriteFile(f, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
        CloseHandle(f);
    }

    void showComment(const vxString& text, const vxString& title) override {
        commentShown = text;
        commentTitle = title;
        DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_COMMENT), nullptr, commentProc, 0);
    }

    void mainDialog(SfxApplication&) override {
        DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_MAIN), nullptr, mainProc, 0);
    }

    bool progressDialog(SfxApplication&) override {
        INT_PTR r = DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_PROGRESS), nullptr, progressProc, 0);
        // Cleared as soon as the dialog is gone, so that progressOpen turns false before the
        // cleanup.
        progressWindow = nullptr;
        // The thread object goes before the flag, because it was handed the flag's address. Both
        // pointers may be null, which delete accepts.
        delete extractionThread;
        extractionThread = nullptr;
        delete cancelFlag;
        cancelFlag = nullptr;
        // Only 1, posted for a successful run, counts. A failed start gives 0 and a dialog that
        // could not be created gives -1; both read as false.
        return r == 1;
    }

    bool launch(const vxString& file, const vxString& folder) override {
        return platform::launchFile(file.str(), folder.str());
    }
};

void Win32FrontEndTrace(const char16_t* title, const char16_t* text) {
    Win32FrontEnd::traceMessage(vxString(title), vxString(text));
}

}  // namespace

int WINAPI wWinMain(HINSTANCE hInstance, HINSTANCE, PWSTR, int) {
    instance = hInstance;
    loadMessages();
    InitCommonControls();
    // The folder browser's new dialog style needs OLE initialised on the thread that shows it.
    OleInitialize(nullptr);
    // Declared before app, which is built on it, and so destroyed after it.
    Win32FrontEnd ui;
    SfxApplication app(ui);
    application = &app;
    vxString exePath;
    try {
        exePath = exePathFromArgument(appEnvironment().firstArgument(), currentFolder());
    } catch (...) {
        MessageBoxW(nullptr, L"Unhandled exception.", L"Error", MB_OK);
        return -1;
    }
    return app.run(exePath);
}
