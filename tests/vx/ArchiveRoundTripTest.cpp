// Archives made by the test-side writer, read back: volumes, self-extractors, encryption,
// comments, duplicates, overwrite answers, unknown blocks, cancelling, unsafe paths, damage.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "foundation/Exceptions.h"
#include "foundation/Messages.h"
#include "io/DateTime.h"
#include "io/FileSystem.h"
#include "io/vxFile.h"
#include "platform/Platform.h"
#include "sfx/OptionBlock.h"
#include "support/TestSupport.h"
#include "vx/VXArchive.h"
#include "vx/VxTestHost.h"
#include "writer/container/ArchiveWriter.h"

using namespace testing_support;
using vxw::Bytes;

namespace {

// Builds compressible text whose lines differ by a number: the length so far, modulo 977. For the
// seed "a" it begins "a 0", "a 4", "a 8", "a 12", each with a line end. The line is formed once
// before the inner loop starts, so the growing vector does not alter it. The final resize cuts the
// last line to reach the exact size.
Bytes textBytes(const std::string& seed, size_t size) {
    Bytes b;
    while (b.size() < size)
        for (char c : seed + " " + std::to_string(b.size() % 977) + "\n") b.push_back(static_cast<uint8_t>(c));
    b.resize(size);
    return b;
}

// The standard fixes the output of this generator, so a seed gives the same bytes on every
// platform and a failure can be repeated. Such data hardly compresses.
Bytes randomBytes(uint32_t seed, size_t size) {
    std::mt19937 rng(seed);
    Bytes b(size);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

vxString utf8(const std::string& s) {
    return vxString::fromUtf8(reinterpret_cast<const uint8_t*>(s.data()), static_cast<int>(s.size()));
}

// The usual content: folders, an empty file, a non-ASCII name, text and random data.
void addSampleFiles(vxw::ArchiveWriter& w) {
    w.addFolder("docs");
    w.addFile("docs\\readme.txt", textBytes("read me", 5000));
    w.addFile("empty.txt", Bytes());
    w.addFile(u8"docs\\\u00fcber \u20ac\u65e5\u672c.txt", textBytes("unicode", 777));
    // At 20,000 bytes this is larger than the size that each test using this content first passes
    // to packFiles (4,000 to 12,000).
    w.addFile("data\\random.bin", randomBytes(7, 20000));
}

// Outcome of one opening: either the archive is set or the error text is. It owns the archive and
// must not be copied, or the destructor would release it twice. After a failed opening the
// destructor passes null to release.
struct Opened {
    vxVX_Archive* archive = nullptr;
    std::string error;
    ~Opened() { RefCounted::release(archive); }
};

// Turns the exception of a failed opening into text, so a test can assert on it. The handler is
// gone when this returns, while the archive lives on in the result. Declare the host before the
// Opened object, as the tests do: locals are destroyed in reverse order, so the archive then goes
// before its host.
void openArchive(const vxString& path, TestHost& host, Opened& o) {
    vxVX_ArchiveHandler handler(3);
    try {
        o.archive = static_cast<vxVX_Archive*>(handler.open(path, &host));
    } catch (const vxRuntimeException& ex) {
        o.error = ex.utf8();
    }
}

// Extracts everything and compares each file with the writer's entries.
void expectExtractsAll(vxVX_Archive& archive, const vxw::ArchiveWriter& w, TestHost& host, const vxString& out,
                       int flags = kExtractStripRoot | kExtractOverwrite) {
    // Does not stop at a failed run, so the comparison below still shows which entries are
    // affected. The destination has to end in a backslash, because the paths are simply appended
    // to it.
    EXPECT_TRUE(archive.extract(0, nullptr, out, flags, &host, nullptr)) << host.logText();
    for (const vxw::Entry& e : w.entries) {
        SCOPED_TRACE(e.path);
        const vxString target = out.concat(utf8(e.path));
        if (e.folder()) {
            EXPECT_TRUE(platform::isDirectory(target.str()));
            continue;
        }
        EXPECT_EQ(firstDifference(readWholeFile(target), e.data), -1);
    }
}

std::string writeArchive(const vxw::ArchiveWriter& w, const std::string& folder, const std::string& name) {
    const vxString dir = freshFolder(folder);
    const std::vector<std::string> files = w.writeFiles((dir.concatNarrow(name.c_str())).toUtf8());
    (void)files;
    // Returns the path the archive was asked to have, even when the writer produced several files;
    // the other volumes lie beside it.
    return dir.concatNarrow(name.c_str()).toUtf8();
}

TEST(ArchiveRoundTrip, SingleVolumeWithCommentAndMixedBlocks) {
    loadMessages();
    vxw::ArchiveWriter w;
    w.options.hasComment = true;
    w.options.comment = u"Kommentar \u00e4\u00f6\u00fc\r\nline two";
    addSampleFiles(w);
    w.packFiles(1, 9000, 11);
    // Added after the first packFiles call, so it goes into blocks of the other type and the
    // archive holds both kinds.
    w.addFile("stored\\tail.bin", randomBytes(9, 3000));
    w.packFiles(0, 1 << 20);
    const std::string path = writeArchive(w, "rt_single", "a.vx");
    TestHost host;
    Opened o;
    openArchive(utf8(path), host, o);
    ASSERT_TRUE(o.archive) << o.error;
    EXPECT_EQ(o.archive->comment(), vxString(w.options.comment));
    EXPECT_EQ(o.archive->volumeCount(), 1u);
    // An archive without encryption must open without asking for a password.
    EXPECT_EQ(host.passwordQuestions, 0);
    expectExtractsAll(*o.archive, w, host, freshFolder("rt_single_out"));
    // Folders and the empty file count as done too, which makes six here.
    EXPECT_EQ(host.reporter.doneCount, static_cast<int>(w.entries.size()));
}

// Sections that cross volume ends, with records cut small; for each block kind.
TEST(ArchiveRoundTrip, MultiVolumeSetsWithSectionsAcrossVolumes) {
    loadMessages();
    for (int type : {0, 1}) {
        SCOPED_TRACE(type);
        vxw::ArchiveWriter w;
        w.options.volumeSize = 7000;
        w.options.recordLimit = 1500;
        addSampleFiles(w);
        // Together with the sample files this gives 38,557 bytes: 25,777 from the samples and
        // 12,780 from these forty. At 7,000 bytes a volume that is at least six volumes when
        // nothing shrinks. The 20,000 random bytes hardly shrink, so the packed kind is expected
        // to exceed three as well.
        for (int i = 0; i < 40; i++) w.addFile("many\\f" + std::to_string(i) + ".txt", textBytes("file", 300 + i));
        w.packFiles(type, 12000);
        const std::string path = writeArchive(w, "rt_multi" + std::to_string(type), "set.vx");
        TestHost host;
        Opened o;
        openArchive(utf8(path), host, o);
        ASSERT_TRUE(o.archive) << o.error;
        EXPECT_GT(o.archive->volumeCount(), 3u);
        expectExtractsAll(*o.archive, w, host, freshFolder("rt_multi_out" + std::to_string(type)));
    }
}

TEST(ArchiveRoundTrip, MissingVolumeAsksAndFails) {
    loadMessages();
    vxw::ArchiveWriter w;
    w.options.volumeSize = 6000;
    addSampleFiles(w);
    w.packFiles(0, 4000);
    const std::string path = writeArchive(w, "rt_missing", "m.vx");
    // Replaces the last three characters, so "m.vx" becomes "m.x00", the volume that is then
    // deleted.
    const std::string first = path.substr(0, path.size() - 3) + ".x00";
    platform::removeFile(platform::fromUtf8(first));
    TestHost host;
    Opened o;
    openArchive(utf8(path), host, o);
    // The gap may show at the opening or during extraction, and both are accepted. In either case
    // the host must have been asked for the volume.
    if (o.archive) {
        EXPECT_FALSE(o.archive->extract(0, nullptr, freshFolder("rt_missing_out"), kExtractStripRoot, &host, nullptr));
    }
    ASSERT_FALSE(host.volumeQuestions.empty());
}

TEST(ArchiveRoundTrip, SelfExtractorsPeAndElfSingleAndMultiVolume) {
    loadMessages();
    struct Case {
        const char* name;
        Bytes stub;
        uint64_t volumeSize;
    } cases[] = {{"pe", vxw::minimalPeImage(3), 0}, {"elf", vxw::minimalElfImage(), 0}, {"pe_multi", vxw::minimalPeImage(2), 6000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vxw::ArchiveWriter w;
        w.options.sfx.stub = c.stub;
        w.options.sfx.optionBlock = vxw::optionBlock(true, true, false, "?temp?", "docs\\readme.txt");
        w.options.volumeSize = c.volumeSize;
        addSampleFiles(w);
        w.packFiles(1, 8000);
        const std::string dir = freshFolder(std::string("rt_sfx_") + c.name).toUtf8();
        // The name given ends in ".vx", but with a stub in front the file opened next is setup.exe
        // in the same folder.
        w.writeFiles(dir + "setup.vx");
        const vxString exe = utf8(dir + "setup.exe");

        SfxGlobals g;
        g.exePath = exe;
        // The options and the archive are read from the same executable: this reader has to find
        // its block behind the image, and the opening below has to find the archive behind both.
        readOptionBlock(g);
        EXPECT_EQ(g.overwrite, 1);
        EXPECT_EQ(g.skipOptionsDialog, 0);

        TestHost host;
        Opened o;
        openArchive(exe, host, o);
        ASSERT_TRUE(o.archive) << o.error;
        expectExtractsAll(*o.archive, w, host, freshFolder(std::string("rt_sfx_out_") + c.name));
    }
}

// Every cipher, salted and not, by password; both readings of the derivation's digest.
TEST(ArchiveRoundTrip, EncryptedWithEveryCipher) {
    loadMessages();
    // Runs 7 ciphers in 3 variants, 21 archives in all: 0 is unsalted, 1 is salted, and 2 is
    // salted with the doubled digest.
    for (int type = 1; type <= 7; type++) {
        for (int variant = 0; variant < 3; variant++) {
            const bool salted = variant != 0;
            const bool doubled = variant == 2;
            SCOPED_TRACE(testing::Message() << "cipher " << type << " variant " << variant);
            vxw::ArchiveWriter w;
            w.options.encryption.cipherType = type;
            w.options.encryption.salted = salted;
            // The salt depends on the cipher number, so it differs between ciphers but stays the
            // same from run to run.
            w.options.encryption.salt = randomBytes(static_cast<uint32_t>(type), 32);
            w.options.encryption.password = u"pass \u00e9";
            w.options.encryption.doubledDigest = doubled;
            w.options.hasComment = true;
            w.options.comment = u"secret comment";
            addSampleFiles(w);
            // The salted variant uses block type 0 and the two others type 1, so both block kinds
            // pass through decryption.
            w.packFiles(variant == 1 ? 0 : 1, 9000);
            const std::string path = writeArchive(w, "rt_enc", "e.vx");
            TestHost host;
            host.setPassword(u"pass \u00e9");
            Opened o;
            openArchive(utf8(path), host, o);
            ASSERT_TRUE(o.archive) << o.error;
            EXPECT_EQ(o.archive->comment(), vxString(u"secret comment"));
            expectExtractsAll(*o.archive, w, host, freshFolder("rt_enc_out"));

            TestHost wrong;
            // Differs from the right password in the accent alone. It must be refused at the
            // opening, before any extraction, so the accent may not be folded away.
            wrong.setPassword(u"pass e");
            Opened bad;
            openArchive(utf8(path), wrong, bad);
            EXPECT_EQ(bad.error, "Password not valid.");
        }
    }
}

TEST(ArchiveRoundTrip, KeyFilesAndTheirFailures) {
    loadMessages();
    vxw::ArchiveWriter w;
    w.options.encryption.cipherType = 4;
    w.options.encryption.key = Bytes(32);
    // The values run 1, 10, 19 and so on, wrapping at 256, so the last is 280 - 256 = 24. Since 9
    // is odd, all 32 bytes differ, and a swapped or shifted byte would give another key.
    for (int i = 0; i < 32; i++) w.options.encryption.key[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 9 + 1);
    addSampleFiles(w);
    w.packFiles(1, 9000);
    const std::string path = writeArchive(w, "rt_key", "k.vx");
    std::string hex;
    for (uint8_t b : w.options.encryption.key) {
        char t[8];
        // Each byte becomes two digits and a blank, so the whole key is 96 characters.
        std::snprintf(t, sizeof t, "%02x ", b);
        hex += t;
    }
    TestHost host;
    // The second line must not become part of the key.
    host.setKeyText(hex + "\r\nffff");
    Opened o;
    openArchive(utf8(path), host, o);
    ASSERT_TRUE(o.archive) << o.error;
    expectExtractsAll(*o.archive, w, host, freshFolder("rt_key_out"));

    TestHost shortKey;
    // The text ends in "0f 18 ". Cutting four characters removes the last byte whole and leaves 31
    // complete ones, so the error is about the length and not about a broken digit pair.
    shortKey.setKeyText(hex.substr(0, hex.size() - 4));
    Opened s;
    openArchive(utf8(path), shortKey, s);
    EXPECT_NE(s.error.find("The cipher key file is not the correct length"), std::string::npos) << s.error;

    // No key or password is set on this host. The refusal carries the same text as a wrong
    // password.
    TestHost cancelled;
    Opened c;
    openArchive(utf8(path), cancelled, c);
    EXPECT_EQ(c.error, "Password not valid.");

    vxw::ArchiveWriter salted;
    salted.options.encryption.cipherType = 2;
    salted.options.encryption.salted = true;
    salted.options.encryption.password = u"x";
    salted.addFile("a.txt", textBytes("a", 100));
    salted.packFiles(0, 1000);
    const std::string saltedPath = writeArchive(salted, "rt_key_salted", "s.vx");
    TestHost keyForSalted;
    // These are valid hexadecimal digits, so the refusal expected below is about offering a key
    // where a password is required, not about unreadable text.
    keyForSalted.setKeyText(std::string(32, 'a'));
    Opened ks;
    openArchive(utf8(saltedPath), keyForSalted, ks);
    EXPECT_NE(ks.error.find("Must enter a password, not key!"), std::string::npos) << ks.error;
}

// Duplicates across files (a chain) and inside one file; test mode counts them undecoded.
TEST(ArchiveRoundTrip, DuplicatesAreCopied) {
    loadMessages();
    vxw::ArchiveWriter w;
    const Bytes same = textBytes("same", 9000);
    const int a = w.addFile("a.txt", same);
    const int b = w.addFile("b.txt", same);
    // Keeps the returned entry number, which the fragments and the selection below use to refer to
    // the file.
    const int c = w.addFile("copy\\c.txt", same);
    Bytes halves = randomBytes(3, 5000);
    halves.insert(halves.end(), halves.begin(), halves.end());
    const int t = w.addFile("twice.bin", halves);
    for (int type : {1, 0}) {
        vxw::Block block;
        block.type = type;
        // Each fragment names an entry, an offset, a size and whether it repeats earlier data. The
        // second and third repeat the first file, and the last repeats the first half of its own
        // file. Of 37,000 bytes described, 14,000 are not marked as repeats.
        block.fragments = {{a, 0, 9000}, {b, 0, 9000, true}, {c, 0, 9000, true}, {t, 0, 5000}, {t, 5000, 5000, true}};
        // Drops the block of the previous round but keeps the entries, so both block types
        // describe the same four files.
        w.blocks.clear();
        w.addBlock(block);
        const std::string path = writeArchive(w, "rt_dup", "d.vx");
        TestHost host;
        Opened o;
        openArchive(utf8(path), host, o);
        ASSERT_TRUE(o.archive) << o.error;
        expectExtractsAll(*o.archive, w, host, freshFolder("rt_dup_out"));
        // Counts files and not fragments: there are five fragments but four files.
        EXPECT_EQ(host.reporter.doneCount, 4);

        TestHost tester;
        // Test mode writes nothing, so an empty destination is enough.
        EXPECT_TRUE(o.archive->extract(0, nullptr, vxString(), kExtractTest, &tester, nullptr)) << tester.logText();
        EXPECT_EQ(tester.reporter.doneCount, 4);

        // Only the second copy selected: its bytes come from the stream, not from a file.
        TestHost partial;
        const vxString out = freshFolder("rt_dup_partial");
        // Selects by entry number. Neither of the files this one repeats is extracted along with
        // it.
        const int only[] = {c};
        EXPECT_TRUE(o.archive->extract(1, only, out, kExtractStripRoot, &partial, nullptr)) << partial.logText();
        EXPECT_EQ(firstDifference(readWholeFile(out.concatNarrow("copy\\c.txt")), same), -1);
        // The source of the copy must not be written as a side effect.
        EXPECT_FALSE(fileExists(out.concatNarrow("a.txt")));
    }
}

// Existing files: ask with All, ask with None, never, and a read-only file overwritten.
TEST(ArchiveRoundTrip, OverwriteAnswers) {
    loadMessages();
    vxw::ArchiveWriter w;
    for (int i = 0; i < 4; i++) w.addFile("f" + std::to_string(i) + ".txt", textBytes("new", 100 + i));
    w.packFiles(1, 150);  // several blocks
    const std::string path = writeArchive(w, "rt_over", "o.vx");
    TestHost host;
    Opened o;
    openArchive(utf8(path), host, o);
    ASSERT_TRUE(o.archive) << o.error;

    struct Case {
        // One way of handling existing files: the answers are given in order, and the number of
        // questions shows when asking stops. In "no_then_all", No keeps f0, All replaces f1, and
        // f2 and f3 follow without a question, which makes two.
        const char* name;
        int flags;
        std::deque<int> answers;
        size_t questions;
        bool replaced[4];
    } cases[] = {
        {"no_then_all", kExtractAsk, {vxArchiveSystemInterface::kNo, vxArchiveSystemInterface::kAll}, 2,
         {false, true, true, true}},
        {"yes_then_none", kExtractAsk, {vxArchiveSystemInterface::kYes, vxArchiveSystemInterface::kNone}, 2,
         {true, false, false, false}},
        {"never", 0, {}, 0, {false, false, false, false}},
        {"always", kExtractOverwrite, {}, 0, {true, true, true, true}},
    };
    // The same opened archive is extracted four times, so a run has to leave it usable for the
    // next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const vxString out = freshFolder(std::string("rt_over_") + c.name);
        const Bytes old = textBytes("old", 50);
        for (int i = 0; i < 4; i++) writeWholeFile(out.concatNarrow(("f" + std::to_string(i) + ".txt").c_str()), old);
        // In the cases that replace f3, extraction has to get past this attribute; in the others
        // the file must keep its old content.
        setFileAttributes(out.concatNarrow("f3.txt"), kAttrReadOnly);
        TestHost h;
        h.overwriteAnswers = c.answers;
        // Keeping a file because of an answer or a flag is not a failure, so each case must report
        // success.
        EXPECT_TRUE(o.archive->extract(0, nullptr, out, kExtractStripRoot | c.flags, &h, nullptr)) << h.logText();
        EXPECT_EQ(h.overwriteQuestions.size(), c.questions);
        for (int i = 0; i < 4; i++) {
            const vxString f = out.concatNarrow(("f" + std::to_string(i) + ".txt").c_str());
            EXPECT_EQ(readWholeFile(f), c.replaced[i] ? w.entries[static_cast<size_t>(i)].data : old) << i;
        }
        // Takes the read-only attribute off again, which the cases that keep f3 leave in place.
        setFileAttributes(out.concatNarrow("f3.txt"), 0x20);
    }
}

TEST(ArchiveRoundTrip, UnrecognisedBlocksFailOnlyTheirEntries) {
    loadMessages();
    vxw::ArchiveWriter w;
    const int good = w.addFile("good.txt", textBytes("good", 400));
    const int bad = w.addFile("bad.txt", textBytes("bad", 300));
    const int badCodec = w.addFile("codec.txt", textBytes("codec", 200));
    const int late = w.addFile("late.txt", textBytes("late", 100));
    vxw::Block b0, b1, b2, b3;
    b0.type = 0;
    b0.fragments = {{good, 0, 400}};
    b1.type = 22;
    // The payload is given as raw bytes, since a block type without a handler cannot be packed
    // from the files. The fragment still states 300 bytes, so the entry is fully described.
    b1.rawPayload = Bytes(300, 1);
    b1.fragments = {{bad, 0, 300}};
    b2.type = 7;
    b2.rawPayload = {0x85, 0x01, 0x00};  // an extended codec id has no decoder either
    b2.fragments = {{badCodec, 0, 200}};
    b3.type = 1;
    b3.fragments = {{late, 0, 100}};
    // The good blocks enclose the two unreadable ones. Getting late.txt right shows that the
    // reader finds the next block after skipping.
    for (auto* b : {&b0, &b1, &b2, &b3}) w.addBlock(*b);
    const std::string path = writeArchive(w, "rt_unknown", "u.vx");
    TestHost host;
    Opened o;
    openArchive(utf8(path), host, o);
    ASSERT_TRUE(o.archive) << o.error;
    const vxString out = freshFolder("rt_unknown_out");
    EXPECT_FALSE(o.archive->extract(0, nullptr, out, kExtractStripRoot, &host, nullptr));
    // One flag per entry in the order added: good.txt, bad.txt, codec.txt, late.txt.
    EXPECT_EQ(o.archive->lastEntryFailed, (std::vector<uint8_t>{0, 1, 1, 0}));
    EXPECT_EQ(readWholeFile(out.concatNarrow("late.txt")), w.entries[3].data);
    EXPECT_EQ(host.reporter.errorCount, 2);
}

TEST(ArchiveRoundTrip, CancellingBetweenBlocks) {
    loadMessages();
    vxw::ArchiveWriter w;
    w.addFile("first.txt", textBytes("first", 3000));
    w.addFile("second.txt", textBytes("second", 3000));
    // The block size equals the size of each file, so each gets a block of its own and the first
    // is finished before the second starts.
    w.packFiles(0, 3000);
    const std::string path = writeArchive(w, "rt_cancel", "c.vx");
    TestHost host;
    Opened o;
    openArchive(utf8(path), host, o);
    ASSERT_TRUE(o.archive) << o.error;
    volatile int cancel = 0;
    host.reporter.onUpdate = [&](TestReporter& r) {
        // Raises the flag from inside the progress callback, while extract is running. The
        // extraction sees it through the pointer passed to it.
        if (r.currentName == vxString("second.txt")) cancel = 1;
    };
    const vxString out = freshFolder("rt_cancel_out");
    EXPECT_FALSE(o.archive->extract(0, nullptr, out, kExtractStripRoot, &host, &cancel));
    EXPECT_EQ(readWholeFile(out.concatNarrow("first.txt")), w.entries[0].data);
    // Times are not restored after a cancel: the file keeps the time of extraction.
    EXPECT_NE(platform::getLastWriteTime(out.concatNarrow("first.txt").str()),
              dateTimeToFileTime(w.entries[0].date, w.entries[0].time));
    EXPECT_NE(host.logText().find("Cancelled."), std::string::npos);
}

TEST(ArchiveRoundTrip, PathsThatLeaveTheDestinationAreNotWritten) {
    loadMessages();
    vxw::ArchiveWriter w;
    w.addFile("..\\escape.txt", textBytes("evil", 10));
    w.addFile("sub\\..\\..\\escape2.txt", textBytes("evil", 10));
    w.addFile("ok\\fine.txt", textBytes("fine", 10));
    w.addFile("\\rooted.txt", textBytes("rooted", 10));
    w.addFile("C:\\abs\\drive.txt", textBytes("drive", 10));
    w.packFiles(0, 1000);
    const std::string path = writeArchive(w, "rt_unsafe", "p.vx");
    TestHost host;
    Opened o;
    openArchive(utf8(path), host, o);
    ASSERT_TRUE(o.archive) << o.error;
    const vxString root = freshFolder("rt_unsafe_root");
    // The destination lies one level below the test's own folder. Both "..\escape.txt" and
    // "sub\..\..\escape2.txt" would therefore resolve to that folder, where the test can look for
    // them.
    const vxString out = root.concatNarrow("dest\\");
    // With no flags the root is not stripped, so the rooted name and the one with a drive letter
    // are refused as well. Entry 2, ok\fine.txt, is the one that passes.
    EXPECT_FALSE(o.archive->extract(0, nullptr, out, 0, &host, nullptr));
    EXPECT_EQ(o.archive->lastEntryFailed, (std::vector<uint8_t>{1, 1, 0, 1, 1}));
    EXPECT_TRUE(fileExists(out.concatNarrow("ok\\fine.txt")));
    EXPECT_FALSE(fileExists(root.concatNarrow("escape.txt")));
    EXPECT_FALSE(fileExists(root.concatNarrow("escape2.txt")));
    EXPECT_NE(host.logText().find("leaves the destination"), std::string::npos);
    // With the root stripped, the absolute name lands inside.
    TestHost strip;
    const vxString out2 = freshFolder("rt_unsafe_strip");
    // The result is not checked, because the entries with ".." are still part of this run.
    // Stripping turns "C:\abs\drive.txt" into "abs\drive.txt".
    o.archive->extract(0, nullptr, out2, kExtractStripRoot, &strip, nullptr);
    EXPECT_TRUE(fileExists(out2.concatNarrow("abs\\drive.txt")));
}

// Damage never crashes or hangs: either a clear error, a failed run, or (when only bytes the
// reader ignores were hit) the right files.
TEST(ArchiveRoundTrip, DamagedArchivesFailCleanly) {
    loadMessages();
    for (int encrypted = 0; encrypted < 2; encrypted++) {
        vxw::ArchiveWriter w;
        if (encrypted) {
            w.options.encryption.cipherType = 2;
            w.options.encryption.password = u"pw";
        }
        w.options.hasComment = true;
        w.options.comment = u"c";
        w.addFolder("d");
        w.addFile("d\\a.txt", textBytes("alpha", 1500));
        w.addFile("d\\b.bin", randomBytes(1, 800));
        w.addFile("d\\a2.txt", textBytes("alpha", 1500));
        w.packFiles(1, 2000);
        w.addFile("s.bin", randomBytes(2, 600));
        w.packFiles(0, 2000);
        // Built in memory, so each damaged variant starts from the same bytes. No volume size is
        // set, and the first volume is the one used.
        const Bytes original = w.build()[0];
        const vxString dir = freshFolder("rt_damage");
        const vxString file = dir.concatNarrow("x.vx");
        // A fixed seed repeats the same damage on each run, and it restarts for the encrypted
        // round.
        std::mt19937 rng(42);
        // Runs one damaged archive to whichever end it reaches. A refused opening and an exception
        // during extraction must both carry a text, and a run that reports failure is accepted as
        // it is. A run that reports success must have produced every file exactly.
        auto run = [&](const Bytes& bytes, const std::string& what) {
            SCOPED_TRACE(what);
            writeWholeFile(file, bytes);
            TestHost host;
            host.setPassword(u"pw");
            Opened o;
            openArchive(file, host, o);
            if (!o.archive) {
                // The text is filled in when a vxRuntimeException is caught; another exception
                // type would escape and fail the test.
                EXPECT_FALSE(o.error.empty());
                return;
            }
            const vxString out = freshFolder("rt_damage_out");
            bool ok = false;
            try {
                ok = o.archive->extract(0, nullptr, out, kExtractStripRoot | kExtractOverwrite, &host, nullptr);
            } catch (const vxRuntimeException& ex) {
                EXPECT_FALSE(ex.utf8().empty());
                return;
            }
            if (!ok) return;
            for (const vxw::Entry& e : w.entries) {
                if (!e.folder()) {
                    EXPECT_EQ(readWholeFile(out.concat(utf8(e.path))), e.data) << e.path;
                }
            }
        };
        // Starts with an empty file and lengthens the kept part by 97 bytes each time, so the cuts
        // fall in many different structures.
        for (size_t cut = 0; cut < original.size(); cut += 97) run(Bytes(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(cut)), "cut at " + std::to_string(cut));
        for (int i = 0; i < 150; i++) {
            Bytes bytes = original;
            const size_t at = rng() % bytes.size();
            // The mask is between 1 and 255, so the byte really changes; a mask of 0 would test
            // the intact archive.
            bytes[at] ^= static_cast<uint8_t>(1 + rng() % 255);
            run(bytes, "flip at " + std::to_string(at));
        }
    }
}

}  // namespace
