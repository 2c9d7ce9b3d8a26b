// Output names from the archive never reach outside the destination, nor names a file
// system would change or treat as a device: such entries fail with a log line naming the
// entry and the reason, and the other entries extract. The same on every platform.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/Messages.h"
#include "hardening/HardeningSupport.h"
#include "io/FileSystem.h"
#include "platform/Platform.h"
#include "support/TestSupport.h"
#include "vx/VXArchive.h"
#include "vx/VxTestHost.h"
#include "writer/container/ArchiveWriter.h"

using namespace testing_support;

namespace {

// A stored name and what must become of it. `reason` is only a fragment that the entry's error
// text must contain, and `output` uses '/' so that it can be appended to a native path.
struct NameCase {
    std::string stored;
    const char* reason;  // null: extracted, at `output` below the destination
    std::string output;
};

// Used with 255 and 256 to test both sides of the limit for a single name.
std::string longName(size_t length) { return std::string(length, 'n'); }

// Too long as a whole although each part is short: 586 times the 7 characters of "folder\" pass
// 4100 at 4102, and the file name brings the path to 4110.
std::string deepPath() {
    std::string path;
    while (path.size() < 4100) path += "folder\\";
    return path + "deep.txt";
}

// The position in this table is also the entry's index in the archive and the number in its
// content, so the test finds an entry's result by the case's index.
const std::vector<NameCase>& cases() {
    static const std::vector<NameCase> table = {
        {"good.txt", nullptr, "good.txt"},
        {"dir/sub.txt", nullptr, "dir/sub.txt"},  // '/' inside a name is a separator
        {"a..b.txt", nullptr, "a..b.txt"},
        {"..hidden", nullptr, "..hidden"},
        {"console.txt", nullptr, "console.txt"},
        {"COM10.txt", nullptr, "COM10.txt"},
        {longName(255), nullptr, longName(255)},
        {"..\\up1.txt", "leaves the destination", ""},
        {"a\\..\\..\\up2.txt", "leaves the destination", ""},
        {"a/../../up3.txt", "leaves the destination", ""},
        {"\\rooted.txt", "leaves the destination", ""},
        {"/rooted2.txt", "leaves the destination", ""},
        {"\\\\server\\share\\unc.txt", "leaves the destination", ""},
        {"//server/share/unc2.txt", "leaves the destination", ""},
        {"C:\\drive.txt", "leaves the destination", ""},
        {"C:drive2.txt", "leaves the destination", ""},
        {"CON", "device name", ""},
        {"nul.txt", "device name", ""},
        {"a\\com1", "device name", ""},
        {"LPT9.log", "device name", ""},
        {"Aux .c", "device name", ""},
        {"CONOUT$", "device name", ""},
        {"trailing.", "dot or a space", ""},
        {"trailing ", "dot or a space", ""},
        {"dir.\\x.txt", "dot or a space", ""},
        {".. \\x.txt", "dot or a space", ""},
        {"...\\y.txt", "dot or a space", ""},
        {"name:stream", "character", ""},
        {"star*.txt", "character", ""},
        {"ctl\x01.txt", "character", ""},
        {longName(256), "too long", ""},
        {deepPath(), "too long", ""},
    };
    return table;
}

// A '\' separated path of this program as the native path std::filesystem takes.
std::filesystem::path native(const vxString& path) {
    std::u16string text = path.str();
#ifndef _WIN32
    // Elsewhere a '\' is an ordinary character in a file name, so the separators must be changed
    // before the path is used.
    for (char16_t& c : text)
        if (c == u'\\') c = u'/';
#endif
    return std::filesystem::path(text);
}

// Packs all names into one archive, extracts it with and without root stripping, and checks each
// entry's result, error text and log line. The final walk over the folder looks at what really
// reached the disk.
TEST(HardeningPaths, RefusedNamesFailAndTheRestExtracts) {
    loadMessages();
    vxw::ArchiveWriter w;
    for (size_t i = 0; i < cases().size(); i++) {
        // The content differs per entry, so a file written under another entry's name would be
        // noticed.
        const std::string content = "entry " + std::to_string(i);
        w.addFile(cases()[i].stored, vxw::Bytes(content.begin(), content.end()));
    }
    w.packFiles(0, 1u << 20);
    const vxString root = freshFolder("paths");
    const vxString archivePath = root.concatNarrow("names.vx");
    writeWholeFile(archivePath, w.build()[0]);
    const vxString destination = root.concatNarrow("dest\\");
    createDirectories(destination);

    // Both rounds use the same destination, which is why the overwrite flag is added below.
    for (int flags : {0, static_cast<int>(kExtractStripRoot)}) {
        SCOPED_TRACE(flags);
        TestHost host;
        vxVX_ArchiveHandler handler;
        vxArchive* opened = handler.open(archivePath, &host);
        auto* archive = static_cast<vxVX_Archive*>(opened);
        // The run as a whole must report failure in both rounds, since stripping the root still
        // leaves refused names such as "CON".
        EXPECT_FALSE(archive->extract(0, nullptr, destination, flags | kExtractOverwrite, &host, nullptr));
        const std::string log = host.logText();
        for (size_t i = 0; i < cases().size(); i++) {
            const NameCase& c = cases()[i];
            SCOPED_TRACE(c.stored.substr(0, 40));
            const std::string content = "entry " + std::to_string(i);
            // The size check keeps index 1 in range. "C:drive2.txt" and a name starting with two
            // backslashes match; "//server/share/unc2.txt" and "\rooted.txt" do not, so they must
            // be refused even when roots are stripped.
            const bool driveOrUnc = c.stored.size() > 2 && (c.stored[1] == ':' || c.stored.compare(0, 2, "\\\\") == 0);
            if (flags == kExtractStripRoot && driveOrUnc) {
                // The drive or server root is stripped: the rest lands inside the destination.
                EXPECT_FALSE(archive->lastEntryFailed[i]);
                continue;
            }
            if (!c.reason) {
                EXPECT_FALSE(archive->lastEntryFailed[i]) << archive->lastEntryError[i].toUtf8();
                const std::vector<uint8_t> got = hardening::bytesOf(native(destination) / c.output);
                EXPECT_EQ(std::string(got.begin(), got.end()), content);
                continue;
            }
            EXPECT_TRUE(archive->lastEntryFailed[i]);
            EXPECT_NE(archive->lastEntryError[i].toUtf8().find(c.reason), std::string::npos)
                << archive->lastEntryError[i].toUtf8();
            // Only the first 40 characters are compared, which keeps the check independent of how
            // the log ends very long names.
            EXPECT_NE(log.find("Not extracted '" + c.stored.substr(0, 40)), std::string::npos);
        }
        RefCounted::release(opened);
    }

    // Nothing was written outside the destination.
    for (const auto& item : std::filesystem::recursive_directory_iterator(native(root))) {
        const std::string relative = std::filesystem::relative(item.path(), native(root)).generic_string();
        // The `rfind` from position 0 is a test for the prefix; the slash in it keeps a sibling
        // such as "dest2" from passing.
        EXPECT_TRUE(relative == "names.vx" || relative == "dest" || relative.rfind("dest/", 0) == 0) << relative;
    }
}

}  // namespace
