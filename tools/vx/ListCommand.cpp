// vx list [-p PASSWORD | -k KEYFILE] ARCHIVE: the entries with size, time, attributes and path.
#include <cstdio>
#include <string>

#include "io/DateTime.h"
#include "tools/vx/ArchiveSupport.h"
#include "tools/vx/Command.h"

namespace vxtool {
namespace {

// Shares the secret options and the opening code with extraction, but only reads entry data and
// writes no files. Status 2 stands for bad arguments or an unreadable key file, 1 for an archive
// that could not be opened.
int listCommand(const Args& args) {
    ConsoleHost host;
    std::string archivePath;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string& a = args[i];
        const SecretOption secret = takeSecretOption(args, i, host);
        if (secret == SecretOption::Unreadable) return 2;
        if (secret == SecretOption::Taken) continue;
        // Only one path is accepted: a second one finds archivePath filled and gets the usage
        // message, as does an unknown option.
        if (archivePath.empty() && !a.empty() && a[0] != '-') {
            archivePath = a;
        } else {
            std::fprintf(stderr, "usage: vx list [-p PASSWORD | -k KEYFILE] ARCHIVE\n");
            return 2;
        }
    }
    if (archivePath.empty()) {
        std::fprintf(stderr, "usage: vx list [-p PASSWORD | -k KEYFILE] ARCHIVE\n");
        return 2;
    }
    // Verification is left at its default of false, so listing does not ask for the volumes'
    // digests to be checked.
    vxVX_Archive* archive = openArchive(archivePath, host);
    if (!archive) return 1;
    const vxString comment = archive->comment();
    if (!comment.empty()) std::printf("Comment: %s\n", utf8(comment).c_str());
    uint64_t total = 0;
    for (int e = 0; e < archive->entryCount; e++) {
        // Zeroed for each entry, so no value is carried over from the previous one.
        uint16_t date = 0, time = 0;
        archive->entryTime(e, kPropWriteTime, date, time);
        const CalendarTime t = decodeDateTime(date, time);
        vxFileAttributeProperty attributes(archive->entryAttributes(e));
        const uint64_t size = archive->entrySize(e);
        total += size;
        // The cast matches %llu on platforms where uint64_t is a different type. Sizes are
        // right-aligned in 12 columns, the same width as the total below, so the figures line up.
        std::printf("%12llu  %04d-%02d-%02d %02d:%02d:%02d  %s  %s\n", static_cast<unsigned long long>(size), t.year,
                    t.month, t.day, t.hour, t.minute, t.second, utf8(attributes.displayText()).c_str(),
                    utf8(archive->entryText(e, kPropStoredPath)).c_str());
    }
    std::printf("%12llu  %d entries, %u volume(s)\n", static_cast<unsigned long long>(total), archive->entryCount,
                archive->volumeCount());
    // Must come after the summary line, which still reads the entry and volume counts.
    RefCounted::release(archive);
    return 0;
}

}  // namespace
}  // namespace vxtool

VX_COMMAND(list, "list", "list [-p PASSWORD | -k KEYFILE] ARCHIVE", vxtool::listCommand);
