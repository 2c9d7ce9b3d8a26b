/*
 * Gives the commands their access to archives and to the user. Command-line secrets are first
 * stored in the host, which is then passed to the open call and answers questions about passwords,
 * missing volumes and overwriting. Stored secrets are used before the terminal is asked, and
 * questions and errors go to stderr, leaving stdout to the commands' results. Failure to open
 * becomes a printed line and a null pointer, while failures of single entries are read back from
 * the archive after extraction.
 */
#include "tools/vx/ArchiveSupport.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/Exceptions.h"
#include "foundation/Messages.h"
#include "io/vxFile.h"
#include "platform/Platform.h"

#ifdef _WIN32
#include <io.h>
#define VX_ISATTY _isatty
#define VX_FILENO _fileno
#else
#include <unistd.h>
#define VX_ISATTY isatty
#define VX_FILENO fileno
#endif

namespace vxtool {

namespace {

class SilentReporter : public ProgressReporter {
public:
    void update(uint64_t) override {}
};

// One handler is built on the first call and shared by every later one. Its settings therefore
// persist between opens, and openArchive has to set verifyVolumes each time.
vxVX_ArchiveHandler& archiveHandler() {
    static vxVX_ArchiveHandler handler(3);
    return handler;
}

}  // namespace

std::string utf8(const vxString& text) { return text.toUtf8(); }

vxString fromArgument(const std::string& text) {
    if (text.empty()) return vxString();
    return vxString::fromUtf8(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()));
}

// A leading slash or backslash counts as absolute even if isAbsolute says no. Anything else is
// joined to the current folder: with C:\work as that folder, "out" becomes C:\work\out.
vxString absoluteFolder(const std::string& folder) {
    vxString path = fromArgument(folder);
    const bool absolute = path.isAbsolute() || path[0] == u'/' || path[0] == u'\\';
    if (absolute) return path;
    vxString current(platform::currentDirectory());
    current.ensureTrailingBackslash();
    return current.concat(path);
}

// The output is cleared only once the file is open, so a failed open leaves the caller's string as
// it was.
bool readWholeFile(const std::string& path, std::string& out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char buffer[4096];
    size_t n;
    out.clear();
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
    std::fclose(f);
    return true;
}

// A flag without a value after it yields NotOne and leaves i alone, so the caller's own parsing
// deals with it. After Taken, i stands on the value: with "-p x a" it moves from 0 to 1, and the
// caller's loop increment then reaches "a".
SecretOption takeSecretOption(const std::vector<std::string>& args, size_t& i, ConsoleHost& host) {
    const std::string& a = args[i];
    if ((a != "-p" && a != "-k") || i + 1 >= args.size()) return SecretOption::NotOne;
    const std::string& value = args[++i];
    if (a == "-p") {
        host.password = value;
        host.hasPassword = true;
    } else if (readWholeFile(value, host.keyFileText)) {
        host.hasKeyFile = true;
    } else {
        std::fprintf(stderr, "vx: cannot read key file %s\n", value.c_str());
        return SecretOption::Unreadable;
    }
    return SecretOption::Taken;
}

ConsoleHost::ConsoleHost() : reporter(new SilentReporter), log(newMemoryStream()) { loadMessages(); }

ConsoleHost::~ConsoleHost() {
    delete reporter;
    RefCounted::release(log);
}

// The order is key file, password, terminal. A key file is passed over when the caller does not
// allow one, and the other two are still tried. With no stored secret and no terminal the answer
// is kCancelled, so a scripted run does not wait for input.
int ConsoleHost::askPassword(vxString& text, bool allowKeyFile) {
    if (hasKeyFile && allowKeyFile) {
        text = vxString(keyFileText.c_str());
        return kKeyFile;
    }
    if (hasPassword) {
        text = fromArgument(password);
        return kPassword;
    }
    if (VX_ISATTY(VX_FILENO(stdin))) {
        std::fprintf(stderr, "Password: ");
        std::fflush(stderr);
        char line[1024];
        // End of input cancels, whereas an empty line is returned as an empty password.
        if (!std::fgets(line, sizeof line, stdin)) return kCancelled;
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        text = fromArgument(s);
        return kPassword;
    }
    return kCancelled;
}

// False tells the caller that no replacement was given; the name stays unchanged.
bool ConsoleHost::askVolume(vxString& name) {
    std::fprintf(stderr, "vx: missing volume %s\n", utf8(name).c_str());
    return false;
}

int ConsoleHost::askOverwrite(const vxString& fileName) {
    // Without a terminal nobody can answer: existing files are kept.
    if (!VX_ISATTY(VX_FILENO(stdin))) return kNo;
    for (;;) {
        std::fprintf(stderr, "Overwrite '%s'? [y]es, [n]o, [A]ll, [N]one: ", utf8(fileName).c_str());
        std::fflush(stderr);
        char line[64];
        // End of input counts as "none", because asking again would loop forever. An unknown
        // letter does repeat the question. Case matters: 'n' answers kNo and 'N' answers kNone.
        if (!std::fgets(line, sizeof line, stdin)) return kNone;
        switch (line[0]) {
            case 'y': return kYes;
            case 'n': return kNo;
            case 'A': return kAll;
            case 'N': return kNone;
            default: break;
        }
    }
}

// The caller owns the result and gives it up with RefCounted::release. The archive is opened with
// a pointer to the host, so the commands declare the host first and release the archive before it
// goes out of scope.
vxVX_Archive* openArchive(const std::string& path, ConsoleHost& host, bool verify) {
    const vxString archivePath = fromArgument(path);
    try {
        vxVX_ArchiveHandler& handler = archiveHandler();
        handler.verifyVolumes = verify;
        return static_cast<vxVX_Archive*>(handler.open(archivePath, &host));
    } catch (const vxRuntimeException& ex) {
        std::fprintf(stderr, "vx: %s: %s\n", path.c_str(), ex.utf8().c_str());
    } catch (const vxFileAccessException& ex) {
        std::fprintf(stderr, "vx: %s: %s\n", utf8(ex.path).c_str(), utf8(ex.errorText).c_str());
    } catch (const vxMemoryAllocException&) {
        std::fprintf(stderr, "vx: %s: out of memory\n", path.c_str());
    } catch (const vxCannotHandleBlockException&) {
        std::fprintf(stderr, "vx: %s: %s\n", path.c_str(), utf8(message(kMsgCannotHandleBlock)).c_str());
    }
    return nullptr;
}

int reportFailures(const vxVX_Archive& archive) {
    int failures = 0;
    for (size_t e = 0; e < archive.lastEntryFailed.size(); e++) {
        if (!archive.lastEntryFailed[e]) continue;
        failures++;
        // The error list can be shorter than the list of failed flags, hence the bounds check; an
        // entry without a text is printed as "failed".
        const vxString reason = e < archive.lastEntryError.size() ? archive.lastEntryError[e] : vxString();
        std::fprintf(stderr, "vx: %s: %s\n", utf8(archive.entryText(static_cast<int>(e), kPropStoredPath)).c_str(),
                     reason.empty() ? "failed" : utf8(reason).c_str());
    }
    return failures;
}

}  // namespace vxtool
