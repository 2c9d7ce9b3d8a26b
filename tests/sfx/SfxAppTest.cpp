/*
 * Runs the self-extractor's helpers on literal inputs and compares exact results, with no window
 * involved. The text helpers (splitting a command line, resolving the program's own path, forming
 * flag words, preparing texts) are plain calls. The progress reporter and the system interface
 * need a front end, so a recording one is plugged in: it gives fixed answers and keeps what it was
 * sent, and the tests then check both the values and the number of calls. The key file test writes
 * real files into a fresh folder.
 */
#include <gtest/gtest.h>

#include <vector>

#include "foundation/Messages.h"
#include "io/vxFile.h"
#include "sfx/AppEnvironment.h"
#include "sfx/SfxApp.h"
#include "sfx/SfxSystem.h"
#include "support/TestSupport.h"

namespace {

// Copies the words out of the local string vector, so the result stays valid after that vector is
// gone and can be compared in one expression.
std::vector<std::u16string> words(const char16_t* line) {
    vxStringVector v;
    splitCommandLine(vxString(line), v);
    std::vector<std::u16string> out;
    for (int i = 0; i < v.count; i++) out.push_back(v[i]->str());
    return out;
}

TEST(SfxAppTest, CommandLineWords) {
    using W = std::vector<std::u16string>;
    EXPECT_EQ(words(u"\"C:\\My Files\\setup.exe\" /x  y"), (W{u"C:\\My Files\\setup.exe", u"/x", u"y"}));
    // Blanks before the first word must not produce an empty word, whereas the quoted empty pair
    // two lines below does count as one.
    EXPECT_EQ(words(u"  setup"), (W{u"setup"}));
    EXPECT_EQ(words(u"\"unterminated name"), (W{u"unterminated name"}));
    EXPECT_EQ(words(u"a \"\" b"), (W{u"a", u"", u"b"}));
    EXPECT_TRUE(words(u"   ").empty());

    AppEnvironment env(vxString(u"\"C:\\My Files\\setup.exe\" -q"));
    EXPECT_EQ(env.firstArgument().str(), u"C:\\My Files\\setup.exe");
    EXPECT_EQ(env.arguments.count, 2);
    // The folder is what precedes the file name in the first word, with its closing backslash
    // kept.
    EXPECT_EQ(env.programFolder.str(), u"C:\\My Files\\");  // no registry value here
}

TEST(SfxAppTest, OwnPathFromTheFirstWord) {
    const vxString current("D:\\work\\");
    struct Case { const char16_t* first; const char16_t* want; };
    // A bare name is joined to the current folder and gains ".exe" when it has no extension. A
    // drive letter without a backslash is completed to the drive's root, not to the current
    // folder. The last row shows that another extension is left as it is.
    const Case cases[] = {
        {u"setup", u"D:\\work\\setup.exe"},
        {u"setup.exe", u"D:\\work\\setup.exe"},
        {u"C:\\My Files\\setup.exe", u"C:\\My Files\\setup.exe"},
        {u"C:setup", u"C:\\setup.exe"},
        {u"\\\\srv\\share\\x.bin", u"\\\\srv\\share\\x.bin"},
    };
    for (const auto& c : cases) EXPECT_EQ(exePathFromArgument(vxString(c.first), current).str(), c.want) << c.first;
}

TEST(SfxAppTest, ExtractionFlagWords) {
    // Direct path: full paths clear gives 3, plus 8 (ask) or 4 (overwrite).
    EXPECT_EQ(directExtractFlags(false, false), 11);
    // Without full paths the base is 3, and overwriting adds 4, giving 7. With full paths the base
    // drops to 2, so asking gives 2 + 8 = 10.
    EXPECT_EQ(directExtractFlags(false, true), 7);
    EXPECT_EQ(directExtractFlags(true, false), 10);
    EXPECT_EQ(directExtractFlags(true, true), 6);
    // The main dialog's Go: "Extract full pathnames" not ticked and overwrite ticked gives 7.
    EXPECT_EQ(dialogExtractFlags(false, true), 7);
    EXPECT_EQ(dialogExtractFlags(true, false), 10);
}

TEST(SfxAppTest, CommentLineEndsAndFailureTexts) {
    EXPECT_EQ(commentForDisplay(vxString("one\ntwo")).str(), u"one\r\ntwo");
    // An existing "\r\n" must not grow a second "\r", while the lone "\n" at the end still gets
    // one.
    EXPECT_EQ(commentForDisplay(vxString("one\r\ntwo\n")).str(), u"one\r\ntwo\r\n");
    EXPECT_EQ(failureText(vxMemoryAllocException(1234)).str(), u"Out of memory trying to allocate 1234 bytes.");
    EXPECT_EQ(failureText(vxFileAccessException(vxString("C:\\a.exe"), vxString("Access is denied."))).str(),
              u"Failed to open file 'C:\\a.exe' with error Access is denied.");
    EXPECT_EQ(failureText(vxRuntimeException(864)).str(), u"Password not valid.");
}

// A front end that records what the progress display is sent.
struct RecordingUi : SfxUserInterface {
    bool open = true;
    std::vector<std::pair<int, int>> bars;
    std::vector<std::u16string> names, captions;
    int passwordDialog(vxString&, bool) override { return 0; }
    bool volumeDialog(vxString&) override { return false; }
    // Files the question among the captions, where a test can read it back, and answers 2, a value
    // the caller has to pass on unchanged.
    int overwriteDialog(const vxString& q) override {
        captions.push_back(q.str());
        return 2;
    }
    bool progressOpen() override { return open; }
    void showBars(int a, int b) override { bars.emplace_back(a, b); }
    void showCurrentName(const vxString& n) override { names.push_back(n.str()); }
    void showCaption(const vxString& c) override { captions.push_back(c.str()); }
};

TEST(SfxAppTest, ProgressDisplayBarsAndCaption) {
    RecordingUi ui;
    SFXProgressReporter r;
    r.ui = &ui;
    r.statusText = vxString("Extracting ...");
    r.fileCount = 10;
    r.doneCount = 3;
    r.errorCount = 1;
    r.itemTotal = 0;  // an empty item shows its bar at 0
    r.grandTotal = 1000;
    // 500 of 1,000 bytes puts the second bar at 500 * 4096 / 1000 = 2048.
    r.totalDone = 500;
    r.currentName = vxString("a.txt");
    r.update(0);
    r.update(0);
    ASSERT_EQ(ui.bars.size(), 2u);  // bars on every update
    EXPECT_EQ(ui.bars[0], std::make_pair(0, 2048));
    EXPECT_EQ(ui.names.size(), 1u);  // texts only when they change
    ASSERT_EQ(ui.captions.size(), 1u);
    // The number before the slash is 3 done plus 1 failed, so failed items count as handled.
    EXPECT_EQ(ui.captions[0], u"Extracting ... 4/10 ");

    r.itemTotal = 3;
    r.update(1);
    EXPECT_EQ(ui.bars.back().first, 1365);  // 1/3 of 4,096, rounded
    EXPECT_EQ(SFXProgressReporter::barPosition(7, 7), 4096);

    ui.open = false;
    r.update(2);
    // Three is two updates with an empty item plus the one with a total of 3; the update after
    // closing adds none.
    EXPECT_EQ(ui.bars.size(), 3u);  // nothing while the display is closed
}

TEST(SfxAppTest, SystemInterfaceAnswers) {
    RecordingUi ui;
    SFXSystemInterface system;
    system.setUserInterface(&ui);
    vxString text("kept");
    EXPECT_EQ(system.askPassword(text, true), 0);  // cancelled: the text is left alone
    EXPECT_EQ(text.str(), u"kept");
    EXPECT_EQ(system.askOverwrite(vxString("C:\\x.txt")), 2);
    EXPECT_EQ(ui.captions.back(), u"Overwrite the file 'C:\\x.txt'?");
    ASSERT_NE(system.logStream(), nullptr);
}

TEST(SfxAppTest, KeyFileTextIsCutAt500BytesAndAtAZero) {
    vxString folder = testing_support::freshFolder("keyfile");
    std::vector<uint8_t> longKey(700, 'k');
    longKey[0] = 0xC4;  // read as ISO-8859-1
    testing_support::writeWholeFile(folder.concat(vxString("long.key")), longKey);
    vxString t = readKeyFileText(folder.concat(vxString("long.key")));
    EXPECT_EQ(t.length(), 500);
    // One byte gives one character: 0xC4 followed by 'k' would not be valid UTF-8.
    EXPECT_EQ(t[0], 0xC4);
    testing_support::writeWholeFile(folder.concat(vxString("zero.key")), {'a', 'b', 0, 'c'});
    EXPECT_EQ(readKeyFileText(folder.concat(vxString("zero.key"))).str(), u"ab");
    EXPECT_THROW(readKeyFileText(folder.concat(vxString("missing.key"))), vxFileAccessException);
}

}  // namespace
