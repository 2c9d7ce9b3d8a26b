// Whole archives with the transforming block types: the independent fixtures extract to
// their expected files, and archives written with these blocks extract again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/Messages.h"
#include "vx/VXArchive.h"
#include "vx/handlers/HandlerHarness.h"
#include "writer/FastEncoder.h"
#include "writer/container/ArchiveWriter.h"

using namespace handler_test;
using testing_support::dataPath;
using testing_support::freshFolder;
using testing_support::readWholeFile;

namespace {

// Extracts whole archives through the real open and extract calls and compares each output file
// byte for byte with known content. Host answers the archive code's questions without a user:
// passwords are cancelled, further volumes refused, overwriting accepted, and messages land in a
// memory stream it owns. extractAll ties a Host to one run and hands back the output folder, the
// result flag and the log. One test reads stored fixtures. The other writes its own archive first,
// so a mistake mirrored in writer and reader could slip past it but not past the fixtures.
class Host : public vxArchiveSystemInterface {
public:
    Host() : log(newMemoryStream()) {}
    ~Host() override { RefCounted::release(log); }
    int askPassword(vxString&, bool) override { return kCancelled; }
    bool askVolume(vxString&) override { return false; }
    ProgressReporter* progress() override { return &reporter; }
    vxFile* logStream() override { return log; }
    int askOverwrite(const vxString&) override { return kYes; }
    // Both temporaries from contents live until the full expression ends, so the pointer stays
    // valid while the string copies the bytes.
    std::string logText() { return std::string(reinterpret_cast<const char*>(contents(log).data()), contents(log).size()); }
    QuietProgress reporter;
    vxFile* log;
};

// Opens and extracts the archive into a fresh folder; returns the folder, or an empty string
// after a failure that the test has reported.
vxString extractAll(const vxString& archivePath, const std::string& name, bool& ok, std::string& log) {
    // The outcome is reported through `ok` and `log`, and the folder path comes back even when
    // extraction returns false. The log has to be copied out here because the stream dies with
    // `host`.
    loadMessages();
    Host host;
    vxVX_ArchiveHandler handler(3);
    vxArchive* opened = handler.open(archivePath, &host);
    const vxString out = freshFolder(name);
    ok = opened->extract(0, nullptr, out, kExtractStripRoot | kExtractOverwrite, &host, nullptr);
    log = host.logText();
    RefCounted::release(opened);
    return out;
}

struct FixtureCase {
    const char* name;
    std::vector<const char*> files;  // '/' separated, under expected/
};

}  // namespace

TEST(HandlerArchives, IndependentFixturesExtractToTheirExpectedFiles) {
    const FixtureCase cases[] = {
        {"image_rgb", {"img/photo.rgb", "img/empty.rgb", "img/gray.raw"}},
        {"fastcode32_x86", {"bin/sample32.bin", "bin/head.bin"}},
        {"structured_records",
         {"tables/records24.bin", "tables/pairs6.bin", "tables/cols13.bin", "tables/wide200.bin", "tables/split16.bin"}},
        {"sorted_words", {"words/list_lf.txt", "words/list_crlf.txt", "words/list_spaces.txt"}},
    };
    for (const FixtureCase& c : cases) {
        SCOPED_TRACE(c.name);
        bool ok = false;
        std::string log;
        const vxString out =
            extractAll(dataPath(std::string("handlers/") + c.name + "/archive.vx"), std::string("fixture-") + c.name, ok, log);
        // A non-fatal check, so the files are still compared after a failed extraction and show
        // which of them differ.
        EXPECT_TRUE(ok) << log;
        for (const char* file : c.files) {
            std::string rel = file;
            const Bytes expected = readWholeFile(dataPath(std::string("handlers/") + c.name + "/expected/" + rel));
            // The expected file has already been read with '/' in its path; the extracted one is
            // looked up with '\\', so img/photo.rgb becomes img\photo.rgb.
            for (char& ch : rel)
                if (ch == '/') ch = '\\';
            expectSameBytes(expected, readWholeFile(out.concatNarrow(rel.c_str())), file);
        }
    }
}

TEST(HandlerArchives, WrittenBlocksOfEveryTypeExtractAgain) {
    // The adapter reorders arguments: the codec id arrives third but goes to encode last.
    vxw::setFastEncoder([](const uint8_t* data, size_t size, int codecId, uint32_t param, int fastParam) {
        return FastEncoder::encode(data, size, param, fastParam, codecId);
    });
    const vxw::StreamCodec codec = vxw::fastStreamCodec(11);
    const Bytes elf = readWholeFile(dataPath("handlers/x86_64_true.elf"));
    // Each line is 11 bytes, 3300 in all, so the cut at 1001 below falls exactly after the 91st
    // line.
    const Bytes words = [] {
        std::string s;
        for (int i = 0; i < 300; i++) s += "prefix" + std::to_string(1000 + i) + "\n";
        return Bytes(s.begin(), s.end());
    }();
    Bytes records(1000);
    // Records of 12 bytes: the first four repeat the record number, the rest hold their own
    // column. Byte 26 is 2 (record 2), byte 30 is 6 (column 6). 1000 bytes make 83 records and a
    // 4-byte partial one.
    for (size_t i = 0; i < records.size(); i++) records[i] = static_cast<uint8_t>(i % 12 < 4 ? i / 12 : i % 12);
    Bytes sheet;
    // Each row is 14 bytes; the 10 in its third byte equals the count of bytes that follow the
    // first four.
    for (int r = 0; r < 50; r++)
        for (int b : {3, 0, 10, 0, r & 0xFF, 0, 2, 0, 1, 2, 3, 4, 5, 6}) sheet.push_back(static_cast<uint8_t>(b));

    vxw::ArchiveWriter w;
    const int fElf = w.addFile("code\\true.elf", elf);
    const int fWords = w.addFile("words.txt", words);
    const int fTable = w.addFile("table.bin", records);
    const int fSheet = w.addFile("sheet.bin", sheet);
    const int fImage = w.addFile("image.raw", records);
    const int fCode16 = w.addFile("code\\head16.bin", Bytes(elf.begin(), elf.begin() + 5000));
    // The builders put the type in the first two bytes, low byte first, so 13 00 gives type 19;
    // the payload starts after them. The refs must follow the order and lengths of the spans
    // encoded in the block.
    auto addBlock = [&](const Bytes& block, std::vector<vxw::FragmentRef> refs) {
        vxw::Block b;
        b.type = block[0] | (block[1] << 8);
        b.rawPayload.assign(block.begin() + 2, block.end());
        b.fragments = std::move(refs);
        w.addBlock(b);
    };
    const size_t half = elf.size() / 2 + 3;
    // The first span also passes the bytes behind it, since an operand may straddle the cut; the
    // second ends with the file and has none.
    addBlock(vxw::fastCodeBlock(codec, {{elf.data(), half, elf.data() + half, elf.size() - half},
                                        {elf.data() + half, elf.size() - half}}),
             {{fElf, 0, half}, {fElf, half, elf.size() - half}});
    addBlock(vxw::fastCode16Block(codec, {{elf.data(), 5000}}), {{fCode16, 0, 5000}});
    addBlock(vxw::sortedWordBlock(codec, {{words.data(), 1001}, {words.data() + 1001, words.size() - 1001}}),
             {{fWords, 0, 1001}, {fWords, 1001, words.size() - 1001}});
    addBlock(vxw::structuredBlock(codec, records.data(), records.size(), 12, 4), {{fTable, 0, records.size()}});
    addBlock(vxw::xlsBlock(codec, {{sheet.data(), sheet.size()}}), {{fSheet, 0, sheet.size()}});
    addBlock(vxw::imageBlock(codec, {{{records.data(), records.size()}, 100, 40, 1}}), {{fImage, 0, records.size()}});

    const vxString folder = freshFolder("handler-archive");
    const std::string path = folder.toUtf8() + "blocks.vx";
    std::string native = path;
#ifndef _WIN32
    // Outside Windows a backslash is an ordinary file name character, not a separator.
    for (char& ch : native)
        if (ch == '\\') ch = '/';
#endif
    w.writeFiles(native);
    bool ok = false;
    std::string log;
    const vxString out = extractAll(vxString(native.c_str()), "handler-archive-out", ok, log);
    EXPECT_TRUE(ok) << log;
    expectSameBytes(elf, readWholeFile(out.concatNarrow("code\\true.elf")), "fastcode");
    expectSameBytes(Bytes(elf.begin(), elf.begin() + 5000), readWholeFile(out.concatNarrow("code\\head16.bin")),
                    "fastcode16");
    expectSameBytes(words, readWholeFile(out.concatNarrow("words.txt")), "sorted words");
    expectSameBytes(records, readWholeFile(out.concatNarrow("table.bin")), "structured");
    expectSameBytes(sheet, readWholeFile(out.concatNarrow("sheet.bin")), "xls");
    expectSameBytes(records, readWholeFile(out.concatNarrow("image.raw")), "image");
}
