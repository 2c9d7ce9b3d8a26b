// vx extract [-d DIR] [-p PASSWORD | -k KEYFILE] [-o | -n] [--flat] [--verify] ARCHIVE
#include <cstdio>
#include <string>

#include "foundation/Exceptions.h"
#include "tools/vx/ArchiveSupport.h"
#include "tools/vx/Command.h"

namespace vxtool {

// Runs the extraction (or the test) of every entry and reports failed entries on stderr.
int runArchive(vxVX_Archive& archive, const std::string& archivePath, const std::string& destination, int flags,
               ConsoleHost& host) {
    // Stays false unless extract returns true.
    bool ok = false;
    try {
        ok = archive.extract(0, nullptr, absoluteFolder(destination), flags, &host, nullptr);
    } catch (const vxRuntimeException& ex) {
        std::fprintf(stderr, "vx: %s: %s\n", archivePath.c_str(), ex.utf8().c_str());
        // Entries that had already failed before the exception are listed as well.
        reportFailures(archive);
        return 1;
    } catch (const vxFileAccessException& ex) {
        std::fprintf(stderr, "vx: %s: %s\n", utf8(ex.path).c_str(), utf8(ex.errorText).c_str());
        reportFailures(archive);
        return 1;
    } catch (const vxMemoryAllocException&) {
        std::fprintf(stderr, "vx: %s: out of memory\n", archivePath.c_str());
        return 1;
    }
    const int failures = reportFailures(archive);
    // Status 0 needs both a true result from extract and no entry marked as failed.
    return ok && failures == 0 ? 0 : 1;
}

namespace {

// Reads the options, opens the archive, turns the options into flags and leaves the extraction to
// runArchive. Status 2 means bad arguments or an unreadable key file, 1 a failure to open or
// extract. If both -o and -n are given, the later one wins.
int extractCommand(const Args& args) {
    std::string destination = ".", archivePath;
    ConsoleHost host;
    OverwriteMode overwrite = OverwriteMode::Ask;
    bool flat = false, verify = false;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string& a = args[i];
        // Tried before the other options. The reference a is bound first, so it still names the
        // original argument even when this call moves i; on NotOne i has not moved and the checks
        // below go on with the same argument.
        const SecretOption secret = takeSecretOption(args, i, host);
        if (secret == SecretOption::Unreadable) return 2;
        if (secret == SecretOption::Taken) continue;
        // A -d without a folder after it fails this test, is refused as a path because of its
        // dash, and ends in the usage message.
        if (a == "-d" && i + 1 < args.size()) {
            destination = args[++i];
        } else if (a == "-o") {
            overwrite = OverwriteMode::Always;
        } else if (a == "-n") {
            overwrite = OverwriteMode::Never;
        } else if (a == "--flat") {
            flat = true;
        } else if (a == "--verify") {
            verify = true;
        } else if (archivePath.empty() && !a.empty() && a[0] != '-') {
            archivePath = a;
        } else {
            std::fprintf(stderr, "usage: vx extract [-d DIR] [-p PASSWORD | -k KEYFILE] [-o | -n] [--flat] [--verify] ARCHIVE\n");
            return 2;
        }
    }
    if (archivePath.empty()) {
        std::fprintf(stderr, "usage: vx extract [-d DIR] [-p PASSWORD | -k KEYFILE] [-o | -n] [--flat] [--verify] ARCHIVE\n");
        return 2;
    }
    vxVX_Archive* archive = openArchive(archivePath, host, verify);
    // openArchive has already printed the reason.
    if (!archive) return 1;
    // Never sets neither the overwrite nor the ask flag; Ask, the default, makes extraction turn
    // to the host.
    int flags = kExtractStripRoot;
    if (flat) flags |= kExtractFlat;
    if (overwrite == OverwriteMode::Always) flags |= kExtractOverwrite;
    if (overwrite == OverwriteMode::Ask) flags |= kExtractAsk;
    const int status = runArchive(*archive, archivePath, destination, flags, host);
    // Reached after the failures that runArchive catches too, since it turns them into a status.
    // The host is still alive at this point.
    RefCounted::release(archive);
    return status;
}

}  // namespace
}  // namespace vxtool

VX_COMMAND(extract, "extract", "extract [-d DIR] [-p PASSWORD | -k KEYFILE] [-o | -n] [--flat] [--verify] ARCHIVE",
           vxtool::extractCommand);
