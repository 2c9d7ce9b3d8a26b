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
    bool ok = false;
    try {
        ok = archive.extract(0, nullptr, absoluteFolder(destination), flags, &host, nullptr);
    } catch (const vxRuntimeException& ex) {
        std::fprintf(stderr, "vx: %s: %s\n", archivePath.c_str(), ex.utf8().c_str());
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
    return ok && failures == 0 ? 0 : 1;
}

namespace {

int extractCommand(const Args& args) {
    std::string destination = ".", archivePath;
    ConsoleHost host;
    OverwriteMode overwrite = OverwriteMode::Ask;
    bool flat = false, verify = false;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string& a = args[i];
        if ((a == "-d" || a == "-p" || a == "-k") && i + 1 < args.size()) {
            const std::string& value = args[++i];
            if (a == "-d") {
                destination = value;
            } else if (a == "-p") {
                host.password = value;
                host.hasPassword = true;
            } else if (!readWholeFile(value, host.keyFileText)) {
                std::fprintf(stderr, "vx: cannot read key file %s\n", value.c_str());
                return 2;
            } else {
                host.hasKeyFile = true;
            }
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
    if (!archive) return 1;
    int flags = kExtractStripRoot;
    if (flat) flags |= kExtractFlat;
    if (overwrite == OverwriteMode::Always) flags |= kExtractOverwrite;
    if (overwrite == OverwriteMode::Ask) flags |= kExtractAsk;
    const int status = runArchive(*archive, archivePath, destination, flags, host);
    RefCounted::release(archive);
    return status;
}

}  // namespace
}  // namespace vxtool

VX_COMMAND(extract, "extract", "extract [-d DIR] [-p PASSWORD | -k KEYFILE] [-o | -n] [--flat] [--verify] ARCHIVE",
           vxtool::extractCommand);
