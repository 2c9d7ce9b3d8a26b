// vx test [-p PASSWORD | -k KEYFILE] [--verify] ARCHIVE: decodes every entry and checks its CRCs.
#include <cstdio>
#include <string>

#include "tools/vx/ArchiveSupport.h"
#include "tools/vx/Command.h"

namespace vxtool {

int runArchive(vxVX_Archive& archive, const std::string& archivePath, const std::string& destination, int flags,
               ConsoleHost& host);

namespace {

int testCommand(const Args& args) {
    ConsoleHost host;
    std::string archivePath;
    bool verify = false;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string& a = args[i];
        // Tried before the other options, so that a password or key file option it takes does not
        // reach the '-' test below, which would reject it.
        const SecretOption secret = takeSecretOption(args, i, host);
        if (secret == SecretOption::Unreadable) return 2;
        if (secret == SecretOption::Taken) continue;
        if (a == "--verify") {
            verify = true;
        } else if (archivePath.empty() && !a.empty() && a[0] != '-') {
            archivePath = a;
        } else {
            std::fprintf(stderr, "usage: vx test [-p PASSWORD | -k KEYFILE] [--verify] ARCHIVE\n");
            return 2;
        }
    }
    if (archivePath.empty()) {
        std::fprintf(stderr, "usage: vx test [-p PASSWORD | -k KEYFILE] [--verify] ARCHIVE\n");
        return 2;
    }
    vxVX_Archive* archive = openArchive(archivePath, host, verify);
    if (!archive) return 1;
    // Under kExtractTest, vxVX_Archive::extract decodes and checks without creating files, so "."
    // merely fills the destination argument.
    const int status = runArchive(*archive, archivePath, ".", kExtractTest, host);
    // The archive is released only after the run, which works on it by reference.
    RefCounted::release(archive);
    return status;
}

}  // namespace
}  // namespace vxtool

VX_COMMAND(test, "test", "test [-p PASSWORD | -k KEYFILE] [--verify] ARCHIVE", vxtool::testCommand);
