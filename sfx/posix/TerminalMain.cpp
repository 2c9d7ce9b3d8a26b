// vxsfx for Linux: the self-extractor with a terminal in place of the dialogs. Run as a stub
// it opens its own executable; given a path it opens that self-extractor or archive instead
// (a Windows self-extractor too).
//
// The questions become prompts; without a terminal it never waits for an answer: it takes
// the defaults (or the answers given by flags), says so, and answers No or Cancel otherwise.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <termios.h>
#include <unistd.h>

#include "foundation/Messages.h"
#include "io/FileSystem.h"
#include "platform/Platform.h"
#include "sfx/SfxApp.h"

namespace {

const char kUsage[] =
    "usage: vxsfx [options] [ARCHIVE]\n"
    "Extracts the archive appended to this program, or ARCHIVE (an archive or self-extractor).\n"
    "  -d, --dest DIR        extract into DIR\n"
    "  -o, --overwrite       overwrite existing files without asking\n"
    "  -n, --no-overwrite    never overwrite existing files\n"
    "      --flat            drop the stored folders (no full pathnames)\n"
    "  -p, --password TEXT   the archive's password\n"
    "  -k, --key-file FILE   the archive's key file\n"
    "  -y, --yes             take the self-extractor's defaults without asking\n"
    "      --no-launch       do not open the file the self-extractor names after extracting\n"
    "  -h, --help            this text\n";

// Set by the signal handler, and read and cleared by the loop in progressDialog.
std::atomic<int> interrupted{0};

// Does no more than the store, because printing or prompting is not allowed in a signal handler;
// progressDialog does the rest.
void onInterrupt(int) { interrupted.store(1); }

std::string utf8(const vxString& s) { return s.toUtf8(); }

// Shows an archive path ('\' inside the program) the way this system writes it.
std::string shownPath(const vxString& s) {
    std::string t = utf8(s);
    // Going byte by byte works in UTF-8, where a backslash byte never occurs inside a longer
    // character.
    for (auto& c : t)
        if (c == '\\') c = '/';
    return t;
}

// The reverse of shownPath: "/home/a" becomes "\home\a". This is why the tests for an absolute
// path in this program look for a leading '\'.
vxString fromNative(const std::string& path) {
    std::u16string p = platform::fromUtf8(path);
    for (auto& c : p)
        if (c == u'/') c = u'\\';
    return vxString(p);
}

// The have... fields tell an option given with an empty value from one not given. An empty archive
// means the program's own executable.
struct Options {
    std::string dest;
    bool haveDest = false;
    int overwrite = -1;  // -1 ask, 0 never, 1 always
    bool flat = false;
    bool yes = false;
    bool launch = true;
    std::string password;
    bool havePassword = false;
    std::string keyFile;
    bool haveKeyFile = false;
    std::string archive;
};

// Used from two threads: the main thread runs mainDialog and progressDialog, while the extraction
// thread asks the questions and feeds the bar. During a run the main thread prompts only after it
// has asked the extraction thread to suspend.
class TerminalFrontEnd : public SfxFrontEnd {
public:
    // Prompts go to stderr and answers come from stdin, so both must be terminals; stdout may be
    // redirected. Only a reference to the options is kept, so they must outlive this object.
    explicit TerminalFrontEnd(const Options& o) : options(o), interactive(isatty(0) && isatty(2)) {}

    // ---- questions (from the extraction thread) ----------------------------------------

    int passwordDialog(vxString& answer, bool allowKeyFile) override {
        endBar();
        // The command-line password or key file answers the first question only. A repeated
        // question then reaches the prompt, or is cancelled without a terminal, instead of getting
        // the same answer again.
        if (!givenPasswordUsed) {
            givenPasswordUsed = true;
            // The key file goes before the password when both are given. If it cannot be read the
            // question counts as cancelled, and the password is not tried; where key files are not
            // allowed, the password is used.
            if (options.haveKeyFile && allowKeyFile) return readKeyFile(options.keyFile, answer) ? 2 : 0;
            if (options.havePassword) {
                answer = vxString(platform::fromUtf8(options.password));
                return 1;
            }
        }
        if (!interactive) {
            std::fprintf(stderr, "vxsfx: the archive is encrypted; no terminal to ask for the password "
                                 "(give -p PASSWORD or -k KEYFILE)\n");
            return 0;
        }
        std::string text = readHidden(allowKeyFile ? "Password (empty to give a key file): " : "Password: ");
        // An empty password leads to the key file prompt where one is allowed; elsewhere it
        // cancels.
        if (text.empty() && allowKeyFile) {
            std::string path = readLine("Key file: ");
            if (path.empty()) return 0;
            return readKeyFile(path, answer) ? 2 : 0;
        }
        if (text.empty()) return 0;
        answer = vxString(platform::fromUtf8(text));
        return 1;
    }

    bool volumeDialog(vxString& name) override {
        endBar();
        if (!interactive) {
            std::fprintf(stderr, "vxsfx: cannot find volume %s; no terminal to ask for its path\n",
                         shownPath(name).c_str());
            return false;
        }
        std::string line = readLine(("Cannot find volume " + shownPath(name) + ". Its path (empty to cancel): ").c_str());
        if (line.empty()) return false;
        // Goes back with backslashes, the form paths have inside the program.
        name = fromNative(line);
        return true;
    }

    int overwriteDialog(const vxString& question) override {
        endBar();
        // Flags answer before the terminal is looked at. For -n the flags word carries kFlagAsk,
        // as there is no bit for never overwriting, so the refusal is given here.
        if (options.overwrite == 1) return 2;  // All
        if (options.overwrite == 0) return 3;  // None
        if (!interactive) {
            std::fprintf(stderr, "vxsfx: %s No (no terminal to ask)\n", utf8(question).c_str());
            return 0;
        }
        // Upper and lower case differ for one letter: "n" refuses this file and "N" refuses the
        // rest, while "a" and "A" both mean All.
        for (;;) {
            std::string a = readLine((utf8(question) + " [y]es, [n]o, [A]ll, [N]one: ").c_str());
            if (a == "y" || a == "Y" || a == "yes") return 1;
            if (a == "n" || a == "no") return 0;
            if (a == "A" || a == "a" || a == "all") return 2;
            if (a == "N" || a == "none") return 3;
        }
    }

    // ---- progress (from the extraction thread) ------------------------------------------

    bool progressOpen() override { return progressVisible; }

    // The reporter calls this before it takes its lock for the texts, so a thread paused here is
    // not holding up that lock from update.
    void showBars(int item, int total) override {
        // The extraction thread stops here while the run is paused.
        platform::Thread::checkpoint();
        itemBar = item;
        totalBar = total;
        drawBar();
    }
    void showCurrentName(const vxString& name) override {
        currentName = shownPath(name);
        drawBar();
    }
    void showCaption(const vxString& caption) override {
        captionText = utf8(caption);
        drawBar();
    }

    // ---- the application's own windows -------------------------------------------------

    void showMessage(void*, const vxString& text, const vxString& title) override {
        // Ends an open progress line first, so that the message starts on a line of its own.
        endBar();
        std::string t = utf8(text);
        // The title decides the stream: SfxApplication passes "Error" for failures, which go to
        // stderr, and other messages go to stdout.
        if (utf8(title) == "Error")
            std::fprintf(stderr, "vxsfx: %s\n", t.c_str());
        else
            std::printf("%s\n", t.c_str());
        std::fflush(stdout);
    }

    void showComment(const vxString& text, const vxString&) override {
        std::string t;
        // Takes out the carriage returns, including those that commentForDisplay has added for the
        // dialogs.
        for (char c : utf8(text))
            if (c != '\r') t.push_back(c);
        std::printf("%s\n", t.c_str());
        std::fflush(stdout);
    }

    // Flags are already in the globals through afterOptions, so they appear here as defaults.
    // Questions are asked only with a terminal and without -y; otherwise the globals are used as
    // they stand.
    void mainDialog(SfxApplication& app) override {
        SfxGlobals& g = app.globals;
        vxString dest = g.destinationFolder;
        bool overwrite = g.overwrite != 0, fullPaths = g.fullPaths != 0;
        if (interactive && !options.yes) {
            std::string line = readLine(("Extract to [" + shownPath(dest) + "]: ").c_str());
            // Returns without a run, so lastRunSucceeded stays false and the program exits with 1.
            if (line == "\x04") return;  // end of input: cancelled
            if (!line.empty()) dest = fromNative(line);
            // Skipped when -o or -n has settled it. The folder prompt above appears even with -d,
            // offering that folder as the default.
            if (options.overwrite < 0)
                overwrite = askYesNo("Overwrite existing files?", overwrite);
            if (!options.flat) fullPaths = askYesNo("Extract full pathnames?", fullPaths);
        } else if (!interactive && !options.yes) {
            std::fprintf(stderr, "vxsfx: no terminal: extracting to %s with the self-extractor's options\n",
                         shownPath(dest).c_str());
        }
        g.destinationFolder = dest;
        g.extractFlags = dialogExtractFlags(fullPaths, overwrite);
        app.runExtraction(nullptr);
    }

    bool progressDialog(SfxApplication& app) override {
        // Lives on this stack frame while the thread holds its address, so the thread must be
        // joined before the method returns.
        volatile int cancelFlag = 0;
        done = false;
        // Forgets a Ctrl-C from before the run, which would otherwise raise the question at once.
        interrupted.store(0);
        // Must be set before the thread runs, because the reporter drops its updates while no
        // display is open.
        progressVisible = true;
        SFXExtractFilesThread* thread = app.newExtractionThread(&cancelFlag, &TerminalFrontEnd::finished, this);
        thread->resume();
        while (!finishedEvent.waitFor(50)) {
            // Reading and clearing in one step makes several presses between two polls count as
            // one.
            if (interrupted.exchange(0)) {
                thread->suspend();
                endBar();
                // Without a terminal Ctrl-C cancels straight away. The flag is set before the
                // thread resumes, so it finds the cancel request when it goes on.
                bool sure = interactive ? askYesNo("Are you sure?", false) : true;
                if (sure) cancelFlag = 1;
                thread->resume();
            }
        }
        // The event is set from inside the thread body, which may still be returning; join waits
        // for that before the object is deleted.
        thread->join();
        delete thread;
        progressVisible = false;
        endBar();
        return result;
    }

    bool launch(const vxString& file, const vxString& folder) override {
        // runExtraction shows no "Finished" once it has called launch, so the text is printed here
        // when the launch is turned off.
        if (!options.launch) {
            std::printf("Finished\n");
            return false;
        }
        return platform::launchFile(file.str(), folder.str());
    }

    // Applies the command-line flags over the self-extractor's options.
    void applyFlags(SfxGlobals& g, vxString& dest, bool& overwrite, bool& fullPaths) const {
        if (options.haveDest) {
            dest = fromNative(options.dest);
            if (dest[0] != u'\\') dest = currentFolder().concat(dest);
            dest.ensureTrailingBackslash();
        }
        // The value -1 means neither -o nor -n was given and leaves the block's choice alone.
        if (options.overwrite >= 0) overwrite = options.overwrite == 1;
        if (options.flat) fullPaths = false;
        (void)g;
    }

private:
    // Runs on the extraction thread. The result is stored before the event is set, so the main
    // thread finds it there when it wakes.
    static void finished(bool ok, void* context) {
        auto* self = static_cast<TerminalFrontEnd*>(context);
        self->result = ok;
        self->done = true;
        self->finishedEvent.set();
    }

    // An empty line takes the default, but end of input counts as no even where the default is
    // yes. Other text repeats the question.
    bool askYesNo(const char* question, bool byDefault) {
        for (;;) {
            std::string a = readLine((std::string(question) + (byDefault ? " [Y/n]: " : " [y/N]: ")).c_str());
            if (a.empty()) return byDefault;
            if (a == "y" || a == "Y" || a == "yes") return true;
            if (a == "n" || a == "N" || a == "no") return false;
            if (a == "\x04") return false;
        }
    }

    static std::string readLine(const char* prompt) {
        std::fputs(prompt, stderr);
        std::fflush(stderr);
        std::string line;
        int c;
        while ((c = std::fgetc(stdin)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
        // "\x04" marks end of input, which callers can thus tell from an empty line. Text cut off
        // by end of input without a line feed is still returned as a normal line.
        if (c == EOF && line.empty()) return "\x04";
        return line;
    }

    static std::string readHidden(const char* prompt) {
        struct termios old, quiet;
        // Fails when stdin is not a terminal; then no settings are changed and none are restored.
        bool hide = tcgetattr(0, &old) == 0;
        if (hide) {
            quiet = old;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            tcsetattr(0, TCSANOW, &quiet);
        }
        std::string line = readLine(prompt);
        if (hide) tcsetattr(0, TCSANOW, &old);
        // The user's Enter is not echoed either, so the line is ended here.
        std::fputs("\n", stderr);
        // End of input becomes an empty answer, so passwordDialog never takes the marker for a
        // password.
        return line == "\x04" ? std::string() : line;
    }

    // Turns a file that cannot be opened into a message and false, which passwordDialog passes on
    // as cancelled. Other exceptions go through to the caller.
    static bool readKeyFile(const std::string& path, vxString& answer) {
        try {
            answer = readKeyFileText(fromNative(path));
            return true;
        } catch (const vxFileAccessException& e) {
            std::fprintf(stderr, "vxsfx: Unable to read key file '%s'!\n", path.c_str());
            return false;
        }
    }

    void drawBar() {
        if (!progressVisible || !interactive) return;
        int width = 30;
        // Scales 4,096 steps to 30 characters: position 2048 fills 15.
        int filled = totalBar * width / 4096;
        // Without this limit, a total running past its expected size would make the count of dots
        // below negative, and huge as a size_t.
        if (filled > width) filled = width;
        std::string bar(static_cast<size_t>(filled), '#');
        bar.append(static_cast<size_t>(width - filled), '.');
        std::string name = currentName;
        // Keeps the end of a long path, where the file name is: a 50-byte name becomes "..." and
        // its last 37 bytes, 40 in all.
        if (name.size() > 40) name = "..." + name.substr(name.size() - 37);
        // The carriage return goes back to the line's start and the escape sequence clears what an
        // earlier, longer text left behind. With no line feed, the next draw overwrites this one.
        std::fprintf(stderr, "\r[%s] %3d%% %s %-40s\x1b[K", bar.c_str(), totalBar * 100 / 4096, captionText.c_str(),
                     name.c_str());
        std::fflush(stderr);
        barDrawn = true;
    }

    void endBar() {
        // The check makes repeated calls harmless: one drawn bar gets one line feed.
        if (barDrawn) {
            std::fputs("\n", stderr);
            barDrawn = false;
        }
    }

    const Options& options;
    bool interactive;
    bool givenPasswordUsed = false;
    // Atomic because the main thread sets it while the extraction thread reads it through
    // progressOpen.
    std::atomic<bool> progressVisible{false};
    bool barDrawn = false;
    int itemBar = 0, totalBar = 0;
    std::string currentName, captionText;
    platform::Event finishedEvent;
    std::atomic<bool> done{false};
    bool result = false;
};

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Takes the next word whatever it looks like, so "-d -y" names a folder "-y". Moving i on
        // keeps the loop from reading the value as an option; a missing value ends in the usage
        // text.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        // Exits during parsing, so words after it are not checked, while a bad option before it is
        // still refused.
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (a == "-d" || a == "--dest") {
            if (!value(o.dest)) return false;
            o.haveDest = true;
        } else if (a == "-o" || a == "--overwrite") {
            // Shares one field with -n, so the later of the two wins.
            o.overwrite = 1;
        } else if (a == "-n" || a == "--no-overwrite") {
            o.overwrite = 0;
        } else if (a == "--flat") {
            o.flat = true;
        } else if (a == "-y" || a == "--yes") {
            o.yes = true;
        } else if (a == "--no-launch") {
            o.launch = false;
        } else if (a == "-p" || a == "--password") {
            if (!value(o.password)) return false;
            o.havePassword = true;
        } else if (a == "-k" || a == "--key-file") {
            if (!value(o.keyFile)) return false;
            o.haveKeyFile = true;
        } else if (!a.empty() && a[0] == '-') {
            // Unknown options are refused, and so is a single "-".
            return false;
        } else if (o.archive.empty()) {
            o.archive = a;
        } else {
            return false;
        }
    }
    return true;
}

// Writes the flags into the globals before the first output, so direct extraction and mainDialog
// both start from them. Option bytes other than 0 come out as 1.
void afterOptions(SfxGlobals& g, void* context) {
    auto* ui = static_cast<TerminalFrontEnd*>(context);
    bool overwrite = g.overwrite != 0, fullPaths = g.fullPaths != 0;
    ui->applyFlags(g, g.destinationFolder, overwrite, fullPaths);
    g.overwrite = overwrite ? 1 : 0;
    g.fullPaths = fullPaths ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    platform::setArguments(argc, argv);
    Options options;
    if (!parse(argc, argv, options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    struct sigaction sa;
    // Zeroed flags leave out SA_RESTART, so Ctrl-C can break off a read that is waiting at a
    // prompt.
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = onInterrupt;
    // Replaces the default action: Ctrl-C no longer ends the program by itself, and progressDialog
    // decides what it does during a run.
    sigaction(SIGINT, &sa, nullptr);

    vxString exePath;
    if (!options.archive.empty()) {
        exePath = fromNative(options.archive);
        if (exePath[0] != u'\\') exePath = currentFolder().concat(exePath);
    } else {
        exePath = vxString(platform::executablePath());
    }
    // Declared before the application, which refers to it, and so destroyed after it.
    TerminalFrontEnd ui(options);
    SfxApplication app(ui);
    int status = app.run(exePath, afterOptions, &ui);
    // Exit status: 2 for wrong usage or a failure message from run, 1 for an extraction with
    // errors or a cancelled dialog, 0 for success.
    if (status != 0) return 2;
    return app.lastRunSucceeded ? 0 : 1;
}
