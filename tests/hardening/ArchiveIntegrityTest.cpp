// Integrity: an entry that never comes out whole fails and the run does not report success;
// with the volume digests checked, a change anywhere in a volume's data stops the opening
// with a message that names the volume.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/Exceptions.h"
#include "foundation/Messages.h"
#include "io/FileSystem.h"
#include "platform/Platform.h"
#include "support/TestSupport.h"
#include "vx/VXArchive.h"
#include "vx/VxTestHost.h"
#include "writer/container/ArchiveWriter.h"

using namespace testing_support;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes text(const std::string& s, int repeat) {
    Bytes out;
    for (int i = 0; i < repeat; i++) out.insert(out.end(), s.begin(), s.end());
    return out;
}

TEST(HardeningIntegrity, EntriesThatNoFragmentNamesFail) {
    loadMessages();
    vxw::ArchiveWriter w;
    const int a = w.addFile("whole.txt", text("whole ", 50));
    w.addFile("missing.txt", text("missing ", 50));
    w.addFile("missing-empty.txt", {});
    vxw::Block b;
    b.type = 0;
    b.fragments.push_back({a, 0, w.entries[a].data.size()});
    w.addBlock(b);
    const vxString folder = freshFolder("integrity-unnamed");
    writeWholeFile(folder.concatNarrow("u.vx"), w.build()[0]);

    for (int flags : {static_cast<int>(kExtractOverwrite), static_cast<int>(kExtractTest)}) {
        SCOPED_TRACE(flags);
        TestHost host;
        vxVX_ArchiveHandler handler;
        vxArchive* opened = handler.open(folder.concatNarrow("u.vx"), &host);
        auto* archive = static_cast<vxVX_Archive*>(opened);
        EXPECT_FALSE(archive->extract(0, nullptr, folder.concatNarrow("out\\"), flags, &host, nullptr));
        EXPECT_EQ(archive->lastEntryFailed, (std::vector<uint8_t>{0, 1, 1}));
        const std::string log = host.logText();
        EXPECT_NE(log.find("missing.txt' - the data is incomplete"), std::string::npos) << log;
        EXPECT_NE(log.find("missing-empty.txt' - the data is incomplete"), std::string::npos) << log;
        RefCounted::release(opened);
    }
    EXPECT_EQ(readWholeFile(folder.concatNarrow("out\\whole.txt")), text("whole ", 50));
}

std::string openError(const vxString& path, bool verify) {
    TestHost host;
    vxVX_ArchiveHandler handler;
    handler.verifyVolumes = verify;
    try {
        RefCounted::release(handler.open(path, &host));
    } catch (const vxRuntimeException& e) {
        return e.utf8();
    }
    return std::string();
}

TEST(HardeningIntegrity, DigestsNameTheChangedVolume) {
    loadMessages();
    vxw::Options options;
    options.volumeSize = 1500;
    options.recordLimit = 500;
    vxw::ArchiveWriter w(options);
    w.addFile("first.txt", text("first ", 300));
    w.addFile("second.txt", text("second ", 200));
    w.packFiles(0, 1000);
    const std::vector<Bytes> volumes = w.build();
    ASSERT_GE(volumes.size(), 3u);
    const vxString folder = freshFolder("integrity-digest");
    auto name = [&](size_t v) {
        char text[16];
        std::snprintf(text, sizeof text, v + 1 == volumes.size() ? "d.vx" : "d.x%02u", static_cast<unsigned>(v));
        return std::string(text);
    };
    auto writeAll = [&](size_t changed, size_t at) {
        for (size_t v = 0; v < volumes.size(); v++) {
            Bytes bytes = volumes[v];
            if (v == changed) bytes[at] ^= 0x20;
            writeWholeFile(folder.concat(vxString(name(v).c_str())), bytes);
        }
    };
    const vxString path = folder.concatNarrow("d.vx");
    writeAll(volumes.size(), 0);
    EXPECT_EQ(openError(path, true), "");

    // A byte in the first volume's data, in the last volume's directory (names and sizes) and
    // in the main header: each caught, naming its volume.
    struct Change {
        size_t volume, at;
    };
    const size_t last = volumes.size() - 1;
    for (const Change& c : {Change{0, 20}, Change{1, 100}, Change{last, 16}, Change{last, volumes[last].size() - 60}}) {
        SCOPED_TRACE(std::to_string(c.volume) + ":" + std::to_string(c.at));
        writeAll(c.volume, c.at);
        const std::string error = openError(path, true);
        EXPECT_NE(error.find(name(c.volume)), std::string::npos) << error;
        EXPECT_NE(error.find("digest"), std::string::npos) << error;
    }
}

// A trailer that claims many volumes (none of which exists) and a header that claims ten
// million entries: refused before any table is made, not allocated.
TEST(HardeningIntegrity, HostileCountsAreRefusedBeforeAllocating) {
    loadMessages();
    vxw::ArchiveWriter w;
    w.addFile("a.txt", text("a", 100));
    w.packFiles(0, 1000);
    Bytes bytes = w.build()[0];
    const size_t end = bytes.size();
    auto putU32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++) bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    };
    putU32(end - 33, 999);  // the volume index: 1,000 volumes
    const uint32_t headerLength = bytes[end - 50] | bytes[end - 49] << 8 | bytes[end - 48] << 16 | bytes[end - 47] << 24;
    putU32(end - 46 - 4 - headerLength + 8, 10000000);  // the entry count
    const vxString folder = freshFolder("integrity-counts");
    writeWholeFile(folder.concatNarrow("h.vx"), bytes);
    EXPECT_NE(openError(folder.concatNarrow("h.vx"), false).find("Unable to parse volume"), std::string::npos);
}

}  // namespace
