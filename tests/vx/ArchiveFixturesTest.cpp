// The independent fixtures: every archive extracts as its manifest says (files, bytes, times,
// expected errors). Blocks whose handlers are not built yet fail only their own entries with
// "Cannot handle block"; those rows name the entries and the reason.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/Exceptions.h"
#include "foundation/Messages.h"
#include "io/DateTime.h"
#include "io/FileSystem.h"
#include "platform/Platform.h"
#include "support/TestSupport.h"
#include "vx/VXArchive.h"
#include "vx/VxTestHost.h"

using namespace testing_support;

namespace {

// One row of the fixture table. A null or empty field switches off the matching step of the test,
// so a row states just where it departs from a plain, successful extraction. An empty password is
// not the same as null: it is still handed to the host. When openError is set the test ends at the
// failed opening, so the later fields are not checked.
struct FixtureCase {
    const char* name;
    const char* archive;
    const char16_t* password;  // null: not encrypted
    const char* keyFile;       // beside the archive
    const char* openError;     // the opening must fail with this text
    const char* runError;      // the run must log this text and report failure
    const char16_t* comment;
    std::vector<std::string> pending;  // entries whose blocks no handler reads yet
    const char* pendingReason;
};

// The name serves twice, as the folder under vx/fixtures and as the end of the test's name. It
// therefore has to be unique and made of letters, digits and underscores, as GoogleTest requires.
// Values are given by position and must follow the order of the struct's fields.
const FixtureCase kCases[] = {
    {"tiny_stored", "archive.vx", nullptr, nullptr, nullptr, nullptr, nullptr, {}, nullptr},
    {"codec11", "archive.vx", nullptr, nullptr, nullptr, nullptr, nullptr, {}, nullptr},
    {"codec15", "archive.vx", nullptr, nullptr, nullptr, nullptr, nullptr, {}, nullptr},
    {"comment", "archive.vx", nullptr, nullptr, nullptr, nullptr,
     u"Archive comment \u00e9\u00e8 \u20ac\r\nsecond line", {}, nullptr},
    {"duplicates", "archive.vx", nullptr, nullptr, nullptr, nullptr, nullptr, {}, nullptr},
    {"many_files_blocks", "archive.vx", nullptr, nullptr, nullptr, nullptr, nullptr, {}, nullptr},
    {"multi3", "archive.vx", nullptr, nullptr, nullptr, nullptr, nullptr, {}, nullptr},
    {"sfx_single", "setup.exe", nullptr, nullptr, nullptr, nullptr, nullptr, {}, nullptr},
    {"encrypted_aes128", "archive.vx", u"secret", nullptr, nullptr, nullptr, u"encrypted comment", {}, nullptr},
    {"bad_crc", "archive.vx", nullptr, nullptr, nullptr, "CRC failed extracting '", nullptr, {}, nullptr},
    {"unknown_block_type", "archive.vx", nullptr, nullptr, nullptr, "Cannot handle block, skipping.", nullptr,
     {"skipped.txt"}, "block type 7 has no handler (by design)"},
    {"bad_trailer", "archive.vx", nullptr, nullptr, "Unable to parse volume, possibly corrupted.", nullptr, nullptr,
     {}, nullptr},
    {"version_0302", "archive.vx", nullptr, nullptr, "Unsupported archive version 3.2", nullptr, nullptr, {},
     nullptr},
    {"enc_wrong_password", "archive.vx", u"wrong one", nullptr, "Password not valid.", nullptr, nullptr, {},
     nullptr},
    {"enc_aes256_salted", "archive.vx", u"\u043f\u0430\u0440\u043e\u043b\u044c 256", nullptr, nullptr, nullptr,
     u"AES-256 archive", {}, nullptr},
    {"enc_square_salted", "archive.vx", u"Quadrat-Schl\u00fcssel", nullptr, nullptr, nullptr, u"Square archive", {}, nullptr},
    {"enc_twofish192_salted", "archive.vx", u"", nullptr, nullptr, nullptr, u"Twofish-192 archive", {}, nullptr},
    {"enc_twofish128_keyfile", "archive.vx", nullptr, "archive.key", nullptr, nullptr, nullptr, {}, nullptr},
    {"bitstream_3_4", "archive.vx", nullptr, nullptr, nullptr, nullptr, nullptr, {}, nullptr},
    {"fastcode32_x86", "archive.vx", nullptr, nullptr, nullptr, nullptr, nullptr, {}, nullptr},
    {"image_rgb", "archive.vx", nullptr, nullptr, nullptr, nullptr, nullptr, {}, nullptr},
    {"ppmd_orders_4_8", "archive.vx", nullptr, nullptr, nullptr, nullptr, nullptr, {}, nullptr},
    {"sorted_words", "archive.vx", nullptr, nullptr, nullptr, nullptr, nullptr, {}, nullptr},
    {"structured_records", "archive.vx", nullptr, nullptr, nullptr, nullptr, nullptr, {}, nullptr},
};

// One line of a fixture's entries.txt. Lines are matched to archive entries by index, so they have
// to be in the archive's own order.
struct ManifestEntry {
    bool folder;
    uint32_t attributes;
    uint16_t date, time;
    std::string path;
};

// Parses lines of four numbers and a path, separated by '|'. For "0|32|23000|30000|a.txt" the
// numbers end after 17 characters, and the path is everything from position 17 on, so it may
// itself contain blanks or further bars.
std::vector<ManifestEntry> readEntries(const std::string& fixture) {
    std::vector<ManifestEntry> out;
    const std::vector<uint8_t> bytes = readWholeFile(dataPath("vx/fixtures/" + fixture + "/entries.txt"));
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::string line;
    while (std::getline(in, line)) {
        ManifestEntry e;
        unsigned folder, attributes, date, time;
        int consumed = 0;
        // "%n" stores the characters read so far but is not counted in the return value, so 4 is
        // the full score. Lines with fewer numbers, such as a blank one, are skipped.
        if (std::sscanf(line.c_str(), "%u|%u|%u|%u|%n", &folder, &attributes, &date, &time, &consumed) < 4) continue;
        e.folder = folder != 0;
        e.attributes = attributes;
        e.date = static_cast<uint16_t>(date);
        e.time = static_cast<uint16_t>(time);
        e.path = line.substr(static_cast<size_t>(consumed));
        out.push_back(e);
    }
    return out;
}

vxString fromUtf8(const std::string& s) {
    // An empty text returns early, so the conversion is not called with a length of 0.
    return s.empty() ? vxString() : vxString::fromUtf8(reinterpret_cast<const uint8_t*>(s.data()), static_cast<int>(s.size()));
}

class ArchiveFixtures : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(ArchiveFixtures, ExtractsAsTheManifestSays) {
    // Comes first because the rows compare opening errors and log lines with message texts.
    loadMessages();
    const FixtureCase& c = GetParam();
    if (c.pendingReason) RecordProperty("pending", c.pendingReason);
    // Ends in a backslash, so the archive, the key file and the expected folder can be appended
    // directly.
    const vxString folder = dataPath(std::string("vx/fixtures/") + c.name + "\\");
    TestHost host;
    // Tests the pointer, not the length, so the row with an empty password still sets one.
    if (c.password) host.setPassword(c.password);
    if (c.keyFile) {
        const std::vector<uint8_t> key = readWholeFile(folder.concatNarrow(c.keyFile));
        host.setKeyText(std::string(key.begin(), key.end()));
    }
    vxVX_ArchiveHandler handler(3);
    vxArchive* opened = nullptr;
    try {
        opened = handler.open(folder.concatNarrow(c.archive), &host);
    } catch (const vxRuntimeException& ex) {
        // Reached for expected and unexpected failures alike. The assertion leaves the test when
        // the row names no error, which keeps the null pointer out of the search below.
        ASSERT_TRUE(c.openError) << "opening failed: " << ex.utf8();
        EXPECT_NE(ex.utf8().find(c.openError), std::string::npos) << ex.utf8();
        // The opening has to fail by itself, without first asking the user for another volume.
        EXPECT_TRUE(host.volumeQuestions.empty());
        return;
    }
    // The counterpart for an opening that succeeded although the row names an error. The text is
    // streamed when the assertion fails, and then the pointer is not null.
    ASSERT_FALSE(c.openError) << "opening should fail with " << c.openError;
    auto* archive = static_cast<vxVX_Archive*>(opened);
    EXPECT_EQ(archive->comment(), c.comment ? vxString(c.comment) : vxString());

    const std::vector<ManifestEntry> entries = readEntries(c.name);
    // Has to stop the test on a mismatch, because the loop below uses the archive's entry count to
    // index the manifest.
    ASSERT_EQ(archive->entryCount, static_cast<int>(entries.size()));

    const vxString out = freshFolder(std::string("fixture_") + c.name);
    // A count of 0 with a null list selects every entry.
    const bool ok = archive->extract(0, nullptr, out, kExtractStripRoot | kExtractOverwrite, &host, nullptr);
    const std::string log = host.logText();
    // Entries without a handler make the whole run report failure, just as a logged error does.
    const bool expectFailure = c.runError || !c.pending.empty();
    EXPECT_EQ(ok, !expectFailure) << log;
    if (c.runError) {
        EXPECT_NE(log.find(c.runError), std::string::npos) << log;
    }
    if (!c.pending.empty()) {
        EXPECT_NE(log.find("Cannot handle block, skipping."), std::string::npos) << log;
        std::printf("[ PENDING  ] %s: %s\n", c.name, c.pendingReason);
    }

    for (int e = 0; e < archive->entryCount; e++) {
        // A failed run does not end the comparison. For a row with runError and no pending
        // entries, such as bad_crc, each file must still exist and match the expected folder.
        const ManifestEntry& m = entries[static_cast<size_t>(e)];
        SCOPED_TRACE(m.path);
        EXPECT_EQ(archive->entryText(e, kPropStoredPath), fromUtf8(m.path));
        EXPECT_EQ(archive->entryAttributes(e), m.attributes);
        uint16_t date = 0, time = 0;
        EXPECT_TRUE(archive->entryTime(e, kPropWriteTime, date, time));
        EXPECT_EQ(date, m.date);
        EXPECT_EQ(time, m.time);
        const vxString target = out.concat(fromUtf8(m.path));
        if (m.folder) {
            EXPECT_TRUE(platform::isDirectory(target.str()));
            continue;
        }
        bool pending = false;
        for (const std::string& p : c.pending) pending |= p == m.path;
        if (pending) {
            // A pending entry has to be marked as failed, and its content is not compared.
            EXPECT_TRUE(archive->lastEntryFailed[static_cast<size_t>(e)]);
            continue;
        }
        const std::vector<uint8_t> expected = readWholeFile(folder.concatNarrow("expected\\").concat(fromUtf8(m.path)));
        const std::vector<uint8_t> got = readWholeFile(target);
        // Comparing by index keeps a failure message short, where printing two whole vectors would
        // not.
        EXPECT_EQ(firstDifference(expected, got), -1) << "sizes " << expected.size() << " and " << got.size();
        EXPECT_EQ(platform::getLastWriteTime(target.str()), dateTimeToFileTime(m.date, m.time));
    }
    if (std::string(c.name) == "unknown_block_type") {
        EXPECT_FALSE(fileExists(out.concatNarrow("skipped.txt")));
    }

    // Test mode decodes and checks the same entries without writing.
    TestHost again;
    // Carries the answers over, so a password or key question in the second run would get the same
    // reply as in the first.
    again.answerText = host.answerText;
    again.passwordAnswer = host.passwordAnswer;
    const vxString none = freshFolder(std::string("fixture_test_") + c.name);
    // The target folder is not created beforehand, and the check below expects it to be still
    // absent. The result must agree with the real run, failures included.
    EXPECT_EQ(archive->extract(0, nullptr, none.concatNarrow("never"), kExtractTest, &again, nullptr), !expectFailure);
    EXPECT_FALSE(fileExists(none.concatNarrow("never")));
    RefCounted::release(archive);
}

// Names each test after its row, for example
// Shared/ArchiveFixtures.ExtractsAsTheManifestSays/tiny_stored, so one fixture can be picked with
// a filter.
INSTANTIATE_TEST_SUITE_P(Shared, ArchiveFixtures, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FixtureCase>& info) { return std::string(info.param.name); });

}  // namespace
