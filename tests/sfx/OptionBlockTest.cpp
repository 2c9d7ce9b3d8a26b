#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "foundation/Exceptions.h"
#include "io/vxFile.h"
#include "platform/Platform.h"
#include "sfx/OptionBlock.h"
#include "support/TestSupport.h"
#include "writer/sfx/OptionBlockWriter.h"

namespace {

using testing_support::freshFolder;
using testing_support::writeWholeFile;

void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; i++) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}
void put16(std::vector<uint8_t>& v, size_t at, uint16_t x) {
    v[at] = static_cast<uint8_t>(x);
    v[at + 1] = static_cast<uint8_t>(x >> 8);
}
void put64(std::vector<uint8_t>& v, size_t at, uint64_t x) {
    for (int i = 0; i < 8; i++) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

// A PE image: DOS header, PE header at 0x80, an optional header of 240 bytes and three
// sections whose furthest data ends at 0x1400 (the middle one, not the last).
std::vector<uint8_t> peImage() {
    std::vector<uint8_t> v(0x1400, 0xCC);
    std::memset(v.data(), 0, 0x400);
    v[0] = 'M';
    v[1] = 'Z';
    put32(v, 60, 0x80);
    std::memcpy(v.data() + 0x80, "PE\0\0", 4);
    put16(v, 0x80 + 4, 0x8664);
    put16(v, 0x80 + 6, 3);
    put16(v, 0x80 + 20, 240);
    size_t sections = 0x80 + 24 + 240;
    const uint32_t raw[3][2] = {{0x400, 0x800}, {0xC00, 0x800}, {0x600, 0x200}};
    for (int i = 0; i < 3; i++) {
        put32(v, sections + 40 * i + 16, raw[i][1]);
        put32(v, sections + 40 * i + 20, raw[i][0]);
    }
    return v;
}

// A 64-bit ELF image whose section header table (at 0x2000, 3 entries of 64 bytes) lies
// behind the furthest section data; a NOBITS section claims more but has no bytes.
std::vector<uint8_t> elfImage() {
    std::vector<uint8_t> v(0x2000 + 3 * 64, 0);
    const uint8_t ident[] = {0x7F, 'E', 'L', 'F', 2, 1, 1};
    std::memcpy(v.data(), ident, sizeof ident);
    put64(v, 0x28, 0x2000);
    put16(v, 0x3A, 64);
    put16(v, 0x3C, 3);
    size_t sh = 0x2000;
    // section 1: PROGBITS at 0x100, 0x1000 bytes; section 2: NOBITS at 0x1100 claiming 0x9000
    put32(v, sh + 64 + 4, 1);
    put64(v, sh + 64 + 0x18, 0x100);
    put64(v, sh + 64 + 0x20, 0x1000);
    put32(v, sh + 128 + 4, 8);
    put64(v, sh + 128 + 0x18, 0x1100);
    put64(v, sh + 128 + 0x20, 0x9000);
    return v;
}

SfxGlobals readFrom(const std::vector<uint8_t>& image, const std::vector<uint8_t>& block, const char* name) {
    vxString folder = freshFolder(name);
    std::vector<uint8_t> file = image;
    file.insert(file.end(), block.begin(), block.end());
    // Archive bytes follow the block; they must not matter.
    for (int i = 0; i < 64; i++) file.push_back(static_cast<uint8_t>(i * 7));
    SfxGlobals g;
    g.exePath = folder.concat(vxString("stub.exe"));
    writeWholeFile(g.exePath, file);
    readOptionBlock(g);
    return g;
}

std::vector<uint8_t> raw(std::initializer_list<uint8_t> bytes) { return std::vector<uint8_t>(bytes); }

TEST(OptionBlockTest, EndOfImageForPeAndElf) {
    vxString folder = freshFolder("endofimage");
    struct Case { std::vector<uint8_t> image; uint64_t end; };
    const Case cases[] = {{peImage(), 0x1400}, {elfImage(), 0x2000 + 3 * 64}};
    int i = 0;
    for (const auto& c : cases) {
        vxString path = folder.concat(vxString(("img" + std::to_string(i++)).c_str()));
        writeWholeFile(path, c.image);
        vxFile* f = openDiskStream(path, 0);
        EXPECT_EQ(endOfImage(*f), c.end);
        RefCounted::release(f);
    }
}

TEST(OptionBlockTest, FlagsFolderAndLaunchOnBothImageKinds) {
    SfxOptions o;
    o.overwrite = true;
    o.fullPaths = false;
    o.skipOptionsDialog = true;
    o.destination = "D:\\Programme\\\xC3\xA4pp";  // UTF-8 "ä"
    o.launch = "setup.exe";
    for (const auto& image : {peImage(), elfImage()}) {
        SfxGlobals g = readFrom(image, encodeOptionBlock(o), "flags");
        EXPECT_EQ(g.overwrite, 1);
        EXPECT_EQ(g.fullPaths, 0);
        EXPECT_EQ(g.skipOptionsDialog, 1);
        EXPECT_EQ(g.destinationFolder.str(), u"D:\\Programme\\\u00E4pp\\");
        EXPECT_EQ(g.launchTarget.str(), u"D:\\Programme\\\u00E4pp\\setup.exe");
    }
}

TEST(OptionBlockTest, DestinationRules) {
    vxString current(platform::currentDirectory());
    current.ensureTrailingBackslash();
    vxString temp(platform::tempDirectory());
    temp.ensureTrailingBackslash();
    struct Case { const char* rule; vxString want; };
    const Case cases[] = {
        {".", current}, {"?temp?", temp}, {"?TeMp?", temp}, {"C:\\out\\", vxString("C:\\out\\")}, {"", vxString()},
    };
    for (const auto& c : cases) {
        SfxOptions o;
        o.destination = c.rule;
        SfxGlobals g = readFrom(peImage(), encodeOptionBlock(o), "rules");
        EXPECT_EQ(g.destinationFolder.str(), c.want.str()) << c.rule;
        EXPECT_TRUE(g.launchTarget.empty());
    }
}

TEST(OptionBlockTest, MalformedAndMissingBlocks) {
    // No block at all: every default stays.
    SfxGlobals none = readFrom(peImage(), {}, "none");
    EXPECT_EQ(none.destinationFolder.str(), u"c:\\temp");
    EXPECT_EQ(none.fullPaths, 1);
    EXPECT_EQ(none.overwrite, 0);

    // A rule without its terminator keeps "c:\temp" and reads no launch name.
    SfxGlobals open = readFrom(peImage(), raw({4, 0x07, 'a', 'b', 'c'}), "unterminated");
    EXPECT_EQ(open.destinationFolder.str(), u"c:\\temp");
    EXPECT_TRUE(open.launchTarget.empty());
    EXPECT_EQ(open.skipOptionsDialog, 1);

    // Two zeros in a row: an empty launch name.
    SfxGlobals empty = readFrom(peImage(), raw({5, 0x02, 'x', 0, 0, 0}), "emptylaunch");
    EXPECT_EQ(empty.destinationFolder.str(), u"x\\");
    EXPECT_TRUE(empty.launchTarget.empty());

    // A launch name without terminator inside the block is not taken.
    SfxGlobals cut = readFrom(peImage(), raw({4, 0x02, 'x', 0, 'y'}), "cutlaunch");
    EXPECT_TRUE(cut.launchTarget.empty());

    // Length 0x81 0x02 = 258 bytes of content is accepted.
    std::vector<uint8_t> big = {0x81, 0x02, 0x00};
    big.insert(big.end(), 255, 'f');
    big.push_back(0);
    big.push_back(0);
    SfxGlobals g = readFrom(peImage(), big, "len258");
    EXPECT_EQ(g.destinationFolder.length(), 256);

    // More than 512 bytes is refused before anything is read into the block.
    std::vector<uint8_t> huge = {0x82, 0x01};
    huge.insert(huge.end(), 600, 'a');
    EXPECT_THROW(readFrom(peImage(), huge, "huge"), vxRuntimeException);
}

TEST(OptionBlockTest, MissingExecutableThrows) {
    SfxGlobals g;
    g.exePath = freshFolder("noexe").concat(vxString("absent.exe"));
    EXPECT_THROW(readOptionBlock(g), vxFileAccessException);
}

}  // namespace
