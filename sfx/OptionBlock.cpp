/*
 * Loads a self-extractor's settings from the option block stored directly behind its executable
 * image. endOfImage() recognises ELF by its first bytes, treats everything else as PE, and
 * computes where the image ends; readOptionBlock() seeks there and decodes a length, a flag byte
 * and two zero-terminated strings. exePath and the defaults must be set beforehand, since a short
 * block leaves later fields untouched. The folder is resolved before the launch name is joined to
 * it.
 */
#include "sfx/OptionBlock.h"

#include "foundation/Exceptions.h"
#include "io/VarInt.h"
#include "io/vxFile.h"
#include "platform/Platform.h"

SfxGlobals& sfxGlobals() {
    static SfxGlobals globals;
    return globals;
}

vxString currentFolder() {
    vxString folder(platform::currentDirectory());
    folder.ensureTrailingBackslash();
    return folder;
}

vxString tempFolder() {
    vxString folder(platform::tempDirectory());
    // The platform call gives an empty string on failure, so the root of C: stands in.
    if (folder.empty()) folder = vxString("C:\\");
    folder.ensureTrailingBackslash();
    return folder;
}

// Replaces "." by the current folder and "?temp?", in any letter case, by the temporary one. Any
// other rule is kept, gaining at most a trailing backslash.
vxString resolveDestination(const vxString& rule) {
    vxString folder = rule;
    if (folder == vxString(".")) folder = currentFolder();
    if (folder.compareNoCase(vxString("?temp?")) == 0) folder = tempFolder();
    folder.ensureTrailingBackslash();
    return folder;
}

namespace {

uint64_t endOfPeImage(vxFile& in) {
    // Offset 60 of the DOS header holds the position of the PE signature. The 24 bytes there are
    // the 4-byte signature and the 20-byte file header, with the section count at 6 and the
    // optional header's size at 20.
    in.seek(60, 0);
    uint32_t peOffset = in.readU32();
    in.seek(peOffset, 0);
    uint8_t header[24] = {};
    in.read(header, 24);
    uint16_t sections = static_cast<uint16_t>(header[6] | header[7] << 8);
    uint16_t optionalSize = static_cast<uint16_t>(header[20] | header[21] << 8);
    uint8_t skip[256];
    in.read(skip, optionalSize < 256 ? optionalSize : 256);
    // An absolute seek puts the position at the section table whatever the length of the optional
    // header.
    in.seek(static_cast<uint64_t>(peOffset) + 24 + optionalSize, 0);
    uint32_t end = 0;
    for (int i = 0; i < sections; i++) {
        uint8_t s[40] = {};
        in.read(s, 40);
        // Bytes 16 to 19 hold the section's size in the file and 20 to 23 its position. Position
        // 0x400 with size 0x1A00 ends at 0x1E00; the furthest such end wins, so section order does
        // not matter.
        uint32_t size = static_cast<uint32_t>(s[16] | s[17] << 8 | s[18] << 16 | static_cast<uint32_t>(s[19]) << 24);
        uint32_t pointer = static_cast<uint32_t>(s[20] | s[21] << 8 | s[22] << 16 | static_cast<uint32_t>(s[23]) << 24);
        uint32_t e = pointer + size;  // 32-bit arithmetic, as the archiver computes it
        if (e > end) end = e;
    }
    return end;
}

// Reads a little-endian number from its last byte down: bytes 34 12 (hex) give 0x12, then 0x1234.
// At most 8 bytes fit the result.
uint64_t readField(const uint8_t* p, int size) {
    uint64_t v = 0;
    for (int i = size - 1; i >= 0; i--) v = (v << 8) | p[i];
    return v;
}

// ELF: the furthest of the section data (sections that occupy file space) and the section
// header table. Little-endian files only, which every Linux stub we build is.
uint64_t endOfElfImage(vxFile& in, bool is64) {
    uint8_t h[64] = {};
    in.seek(0, 0);
    in.read(h, 64);
    uint64_t shoff = is64 ? readField(h + 0x28, 8) : readField(h + 0x20, 4);
    uint32_t shentsize = static_cast<uint32_t>(readField(h + (is64 ? 0x3A : 0x2E), 2));
    uint32_t shnum = static_cast<uint32_t>(readField(h + (is64 ? 0x3C : 0x30), 2));
    // Starts from the end of the section header table: 30 entries of 64 bytes at 5000 end at 6920.
    // Sections may then push it further.
    uint64_t end = shoff + static_cast<uint64_t>(shentsize) * shnum;
    // Entries below the standard size cannot hold the fields read below, so the table's end is the
    // answer.
    if (shentsize < (is64 ? 64u : 40u)) return end;
    for (uint32_t i = 0; i < shnum; i++) {
        uint8_t s[64] = {};
        in.seek(shoff + static_cast<uint64_t>(i) * shentsize, 0);
        in.read(s, is64 ? 64 : 40);
        uint32_t type = static_cast<uint32_t>(readField(s + 4, 4));
        if (type == 8) continue;  // SHT_NOBITS: no bytes in the file
        uint64_t offset = is64 ? readField(s + 0x18, 8) : readField(s + 0x10, 4);
        uint64_t size = is64 ? readField(s + 0x20, 8) : readField(s + 0x14, 4);
        if (offset + size > end) end = offset + size;
    }
    return end;
}

}  // namespace

uint64_t endOfImage(vxFile& in) {
    uint8_t magic[5] = {};
    in.seek(0, 0);
    in.read(magic, 5);
    if (magic[0] == 0x7F && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F')
        return endOfElfImage(in, magic[4] == 2);
    return endOfPeImage(in);
}

void readOptionBlock(SfxGlobals& g) {
    vxFile* in = openDiskStream(g.exePath, 0);
    // Releases the stream on every way out, including the early returns and the exception.
    struct Closer {
        vxFile* f;
        ~Closer() { RefCounted::release(f); }
    } closer{in};

    in->seek(endOfImage(*in), 0);
    uint32_t length = readVarU32(*in);
    // Must precede the read, because content holds exactly kMaxOptionBlock bytes.
    if (length > kMaxOptionBlock) {
        vxString text;
        text.format(u"The self-extractor's option block is damaged: it claims %u bytes, at most %u are allowed.",
                    length, kMaxOptionBlock);
        throw vxRuntimeException(false, text);
    }
    // An empty block (or none: the length then reads as 0) keeps every default.
    if (length == 0) return;
    uint8_t content[kMaxOptionBlock] = {};
    in->read(content, length);
    const int L = static_cast<int>(length);

    g.overwrite = content[0] & 1;
    g.fullPaths = (content[0] >> 1) & 1;
    g.skipOptionsDialog = (content[0] >> 2) & 1;
    if (L < 2) return;

    // p stops at the zero that ends the folder and q at the one that ends the launch name. With
    // flags, ".", 0, "a.exe", 0 the length is 9, p is 2 and q is 8, so the name is the 5 bytes
    // from 3.
    int p = 1;
    while (p < L && content[p] != 0) p++;
    if (p >= L) return;  // no terminator: the default folder stays, no launch name
    g.destinationFolder = vxString::fromUtf8(content + 1, p - 1);
    if (p == 1) g.destinationFolder = vxString();
    g.destinationFolder = resolveDestination(g.destinationFolder);

    int q = p + 1;
    while (q < L && content[q] != 0) q++;
    // An empty or unterminated launch name leaves launchTarget as it was.
    if (q < L && q > p + 1) g.launchTarget = g.destinationFolder.concat(vxString::fromUtf8(content + p + 1, q - p - 1));
}
