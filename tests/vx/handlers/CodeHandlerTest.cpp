// Block type 12: the independent fixtures (streams given decoded, coded here with the
// project's codecs), round trips of real 32-bit code through the forward transform, the edge
// cases of the token and field passes, and damaged blocks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "io/VarInt.h"
#include "tests/vx/handlers/HandlerHarness.h"
#include "vx/VXArchive.h"
#include "vx/VxTestHost.h"
#include "writer/container/ArchiveWriter.h"
#include "writer/ppmd/PPMdJEncoder.h"
#include "writer/transforms/code/CodeTransform.h"

using namespace handler_test;
using testing_support::dataPath;
using testing_support::readWholeFile;

namespace {

// ---- a small JSON reader for the fixtures' descriptions ------------------------------------

struct Json {
    // A default-constructed value is Null with number 0 and no text, items or fields, so an absent
    // value reads as 0 or as empty.
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    double number = 0;
    std::string text;
    std::vector<Json> items;
    std::map<std::string, Json> fields;

    // A missing key gives one shared Null value instead of inserting an entry, so lookups work on
    // const objects and can be chained: for a fragment without "out", `m["out"].kind` is simply
    // Null.
    const Json& operator[](const std::string& key) const {
        static const Json none;
        auto it = fields.find(key);
        return it == fields.end() ? none : it->second;
    }
    // The value passes through a double, which is exact for whole numbers up to 2^53. That covers
    // 32-bit CRCs, while larger 64-bit values could lose their low bits.
    long long integer() const { return static_cast<long long>(number); }
};

// A recursive descent parser with a single cursor, `i`, shared by the nested parse() calls: each
// call starts at its value and leaves the cursor just behind it. Syntax is hardly checked, so the
// input must be well-formed JSON.
class JsonParser {
public:
    explicit JsonParser(const std::string& s) : s(s) {}
    Json parse() {
        skip();
        Json v;
        const char c = s[i];
        if (c == '{') {
            v.kind = Json::Object;
            i++;
            skip();
            // The comma expression steps over the closing brace and then returns `v`. The empty
            // object needs its own exit because the loop below expects at least one key.
            if (s[i] == '}') return i++, v;
            for (;;) {
                skip();
                // A key is an ordinary JSON string, so it is read by the same parse() and only its
                // text is kept.
                const std::string key = parse().text;
                skip();
                i++;  // ':'
                v.fields[key] = parse();
                skip();
                // The character behind a value is consumed either way: a closing brace ends the
                // object, and anything else is taken for the comma before the next key.
                if (s[i++] == '}') return v;
            }
        }
        if (c == '[') {
            v.kind = Json::Array;
            i++;
            skip();
            if (s[i] == ']') return i++, v;
            for (;;) {
                v.items.push_back(parse());
                skip();
                if (s[i++] == ']') return v;
            }
        }
        if (c == '"') {
            v.kind = Json::String;
            i++;
            while (s[i] != '"') {
                // Only \n is translated. Any other escaped character stands for itself, which is
                // right for quotes, backslashes and slashes, but \t would become the letter t.
                if (s[i] == '\\') {
                    i++;
                    if (s[i] == 'u') {
                        v.text += '?';
                        // From the 'u' this moves to the last of the four hex digits, and the
                        // shared increment below then steps past it. The character itself is
                        // reduced to a question mark.
                        i += 4;
                    } else {
                        v.text += s[i] == 'n' ? '\n' : s[i];
                    }
                    i++;
                } else {
                    v.text += s[i++];
                }
            }
            i++;
            return v;
        }
        // Null needs no assignment, since `v` starts out as Null. The literals are tried before
        // numbers because whatever falls through goes to std::stod, which throws on text that is
        // no number.
        if (s.compare(i, 4, "null") == 0) return i += 4, v;
        if (s.compare(i, 4, "true") == 0) return i += 4, v.kind = Json::Bool, v.number = 1, v;
        if (s.compare(i, 5, "false") == 0) return i += 5, v.kind = Json::Bool, v;
        size_t used = 0;
        v.kind = Json::Number;
        // The copy is limited to 32 characters so that a large file is not copied again for each
        // number. `used` then tells how many of them belonged to the number, and the cursor moves
        // by just that.
        v.number = std::stod(s.substr(i, 32), &used);
        i += used;
        return v;
    }

private:
    void skip() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\r' || s[i] == '\t')) i++;
    }
    // Held by reference, so the text must outlive the parser. readJson keeps it in a local
    // variable for the whole call.
    const std::string& s;
    size_t i = 0;
};

Json readJson(const std::string& relative) {
    const Bytes b = readWholeFile(dataPath(relative));
    const std::string text(b.begin(), b.end());
    return JsonParser(text).parse();
}

// Two digits make one byte, so "2F90" becomes 2F 90. A single digit left at the end is dropped,
// and an empty string gives no bytes.
Bytes fromHex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// ---- codecs ------------------------------------------------------------------------------

vxw::StreamCodec ppmdCodec(int order, uint32_t megabytes) {
    vxw::StreamCodec c;
    const uint16_t packed = PPMdJEncoder::packedHeader(order, megabytes << 20);
    // The codec header is the number 14 followed by the packed parameters, low byte first. They
    // must come from the same order and memory size as the encoder below, since the decoder sets
    // up its model from this header.
    c.header = {14, static_cast<uint8_t>(packed), static_cast<uint8_t>(packed >> 8)};
    // Captured by value, because the codec is called long after this function has returned. Each
    // call makes a new encoder, so no model state carries over from one coded stream to the next.
    c.encode = [=](const uint8_t* data, size_t size, const std::vector<vxw::ImageHint>&) {
        PPMdJEncoder e(order, megabytes << 20);
        e.encode(data, size);
        e.finish();
        return e.output;
    };
    return c;
}

struct NamedCodec {
    const char* name;
    vxw::StreamCodec codec;
};

// Built once and shared by the tests. Several of them take codecs()[0], so the first entry decides
// which codec they run with.
const std::vector<NamedCodec>& codecs() {
    static const std::vector<NamedCodec> list = {
        {"fast 11", vxw::fastStreamCodec(11)},
        {"fast 12", vxw::fastStreamCodec(12, 1u << 20, 4)},
        {"fast 15", vxw::fastStreamCodec(15)},
        {"ppmd 14", ppmdCodec(6, 16)},
    };
    return list;
}

// A fast codec with a small model, for the many small blocks of the edge-case and damage tests.
const vxw::StreamCodec& smallCodec() {
    // Kept in a static so that the returned reference stays valid and the codec is set up only
    // once.
    static const vxw::StreamCodec c = vxw::fastStreamCodec(11, 1u << 18, 8);
    return c;
}

// ---- the fixtures ------------------------------------------------------------------------

struct Fixture {
    std::string name;
    Bytes block;                       // without codec: built per codec
    Json meta;
    std::vector<FileFragment> fragments;
    std::vector<Bytes> expected;       // per fragment (empty when not given)
    // The highest file index among the fragments plus one, so unused indexes in between count as
    // well.
    int fileCount = 0;
};

// The block of a fixture with every decompressor's content coded by `codec`.
Bytes fixtureBlock(const Json& streams, const vxw::StreamCodec& codec) {
    // The block starts with its type, 12, and a zero byte, and the codec header follows. The raw
    // reads and coded streams come after that in the order in which the decoder reads them.
    Bytes block = {12, 0};
    block.insert(block.end(), codec.header.begin(), codec.header.end());
    // Several reads can draw on the same decompressor. Its whole content is coded as one stream
    // and placed where the first of those reads happens, and later reads of it add nothing to the
    // block.
    std::vector<bool> emitted(streams["codecs"].items.size(), false);
    for (const Json& read : streams["reads"].items) {
        // Reads that do not come from a codec are plain bytes of the block and are copied as they
        // are.
        if (read["source"].text != "codec") {
            const Bytes raw = fromHex(read["hex"].text);
            block.insert(block.end(), raw.begin(), raw.end());
            continue;
        }
        const size_t c = static_cast<size_t>(read["codec"].integer());
        if (emitted[c]) continue;
        emitted[c] = true;
        const Bytes decoded = fromHex(streams["codecs"].items[c]["hex"].text);
        const Bytes coded = codec.encode(decoded.data(), decoded.size(), {});
        block.insert(block.end(), coded.begin(), coded.end());
    }
    return block;
}

Fixture loadFixture(const std::string& name) {
    Fixture f;
    f.name = name;
    f.meta = readJson("code/" + name + "/meta.json");
    for (const Json& m : f.meta["fragments"].items) {
        FileFragment frag;
        frag.file = static_cast<int>(m["fileIndex"].integer());
        frag.offset = static_cast<uint64_t>(m["offset"].integer());
        frag.length = static_cast<uint64_t>(m["length"].integer());
        frag.flags = static_cast<int>(m["flags"].integer());
        frag.crc = static_cast<uint32_t>(m["crc"].integer());
        f.fragments.push_back(frag);
        f.fileCount = std::max(f.fileCount, frag.file + 1);
        // A fragment without an output file gets empty expected bytes, which tells expectFragments
        // to skip the byte comparison and rely on the CRC result.
        f.expected.push_back(m["out"].kind == Json::String ? readWholeFile(dataPath("code/" + name + "/" + m["out"].text))
                                                          : Bytes());
    }
    return f;
}

// Each name is a folder under code/ that holds a meta.json and a streams.json.
const char* const kFixtures[] = {"all_opcodes", "branches", "multi_fragment", "prefixes_escape", "self_built"};

// A range that runs past the end is cut instead of read out of bounds, so output that is too short
// shows up as a byte mismatch. With 10 bytes, offset 8 and length 5 give the last 2, and offset 12
// gives none.
Bytes slice(const Bytes& b, uint64_t offset, uint64_t length) {
    if (offset + length > b.size()) return Bytes(b.begin() + static_cast<long>(std::min<uint64_t>(offset, b.size())), b.end());
    return Bytes(b.begin() + static_cast<long>(offset), b.begin() + static_cast<long>(offset + length));
}

// Runs a block and compares every written fragment with its expected bytes; memory-only
// fragments are checked through their CRCs.
void expectFragments(const Bytes& block, const std::vector<FileFragment>& fragments,
                     const std::vector<Bytes>& expected, int fileCount, const std::string& what,
                     bool crcFailures = false) {
    const ExtractRun run = extractBlock(block, fragments, fileCount, "code-handler");
    EXPECT_EQ(run.crcFailed, crcFailures) << what;
    // A fixture that expects a CRC failure must have exactly one failing fragment, and all others
    // must have none.
    EXPECT_EQ(run.failCount, 0 + (crcFailures ? 1 : 0)) << what;
    for (size_t i = 0; i < fragments.size(); i++) {
        const FileFragment& f = fragments[i];
        // Only written fragments have bytes in run.files. An empty expectation means that none was
        // given, so an empty fragment is not compared either.
        if (!(f.flags & kFragmentWrite) || expected[i].empty()) continue;
        expectSameBytes(expected[i], slice(run.files[static_cast<size_t>(f.file)], f.offset, f.length),
                        what + ", fragment " + std::to_string(i));
    }
}

}  // namespace

TEST(CodeHandler, IndependentFixturesRebuildWithEveryCodec) {
    for (const char* name : kFixtures) {
        const Fixture f = loadFixture(name);
        const Json streams = readJson(std::string("code/") + name + "/streams.json");
        // The fixtures' reads follow the stream layout of version 3. An assertion stops the whole
        // test here, since blocks built for another layout would only give misleading mismatches.
        ASSERT_EQ(streams["handlerVersion"].integer(), 3);
        for (const NamedCodec& c : codecs()) {
            const Bytes block = fixtureBlock(streams, c.codec);
            expectFragments(block, f.fragments, f.expected, f.fileCount, std::string(name) + " with " + c.name,
                            f.meta["extractResult"].number != 0);
            // The block files for `vx decode-block`, when asked for.
            if (const char* dir = std::getenv("VX_CODE_BLOCK_DUMP")) {
                // One codec is enough for the dump: the file name holds only the fixture's name,
                // so further codecs would overwrite the same file.
                if (std::string(c.name) == "fast 11")
                    testing_support::writeWholeFile(vxString((std::string(dir) + "/" + name + ".block").c_str()), block);
            }
        }
    }
}

// ---- round trips through the forward transform ---------------------------------------------

namespace {

struct CodePart {
    Bytes bytes;
    // The address of the first byte. The transform turns relative branch targets into absolute
    // ones, so a fragment's address has to be known along with its bytes.
    uint32_t baseAddress;
};

// The three builds of the real sample, each linked at its own address.
std::vector<CodePart> samples() {
    // The binary holds the builds back to back. The text file has one line for each, in the same
    // order, with a name, the base address in hex and the size in decimal.
    const Bytes all = readWholeFile(dataPath("code/sample32/sample32.bin"));
    const Bytes list = readWholeFile(dataPath("code/sample32/sample32.txt"));
    std::vector<CodePart> parts;
    std::string text(list.begin(), list.end());
    size_t at = 0, line = 0;
    // Each pass cuts one line off the front of the text. A last line without a newline would be
    // ignored.
    while ((line = text.find('\n')) != std::string::npos) {
        const std::string l = text.substr(0, line);
        text.erase(0, line + 1);
        // The fields are split at single spaces: in "x 401000 5000" the text between the two
        // spaces is read as address 0x401000 and the rest as size 5000.
        const size_t s1 = l.find(' '), s2 = l.find(' ', s1 + 1);
        const uint32_t base = static_cast<uint32_t>(std::stoul(l.substr(s1 + 1, s2 - s1 - 1), nullptr, 16));
        const size_t size = std::stoul(l.substr(s2 + 1));
        parts.push_back({Bytes(all.begin() + static_cast<long>(at), all.begin() + static_cast<long>(at + size)), base});
        at += size;
    }
    return parts;
}

// A block case: fragments cut from files, each with its flags.
struct Piece {
    int file;
    size_t offset, length;
    // Bit 1 checks the CRC and bit 2 writes the bytes, so 3 does both, and 0 leaves a fragment
    // that is neither written nor checked.
    int flags;
};

// `files` and `bases` run in parallel, one base address per file. The order of `pieces` is the
// order of the fragments in the block.
struct RoundTrip {
    std::vector<Bytes> files;
    std::vector<uint32_t> bases;
    std::vector<Piece> pieces;
};

// Builds the block of a round-trip case and checks every written fragment and every CRC.
void expectRoundTrip(const RoundTrip& rt, const vxw::StreamCodec& codec, const std::string& what,
                     vxw::CodeTransformCounts* counts = nullptr) {
    std::vector<vxw::CodeFragment> code;
    std::vector<FileFragment> fragments;
    std::vector<Bytes> expected;
    for (const Piece& p : rt.pieces) {
        const Bytes& file = rt.files[static_cast<size_t>(p.file)];
        // A fragment's address is its file's base plus its offset: base 0x10000000 and offset 1200
        // give 0x100004B0. The entry points into `rt.files`, which therefore must not change
        // before the block is built.
        code.push_back({file.data() + p.offset, p.length, rt.bases[static_cast<size_t>(p.file)] + static_cast<uint32_t>(p.offset)});
        FileFragment f;
        f.file = p.file;
        f.offset = p.offset;
        f.length = p.length;
        f.flags = p.flags;
        // The CRC is taken from the original bytes, so a fragment that is only checked in memory
        // is still compared with its source.
        f.crc = crc32Bzip2(file.data() + p.offset, p.length);
        fragments.push_back(f);
        expected.push_back(Bytes(file.begin() + static_cast<long>(p.offset), file.begin() + static_cast<long>(p.offset + p.length)));
    }
    const Bytes block = vxw::codeBlock(codec, code, counts);
    expectFragments(block, fragments, expected, static_cast<int>(rt.files.size()), what);
}

// The output of std::mt19937 is fixed by the C++ standard, so a seed gives the same bytes on every
// platform and a failing seed can be repeated.
Bytes randomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

}  // namespace

TEST(CodeHandler, RealCodeRoundTripsInFragmentsWithMixedFlags) {
    const std::vector<CodePart> parts = samples();
    // The pieces below index three files, so the test has to stop here if the sample list has
    // changed.
    ASSERT_EQ(parts.size(), 3u);
    RoundTrip rt;
    for (const CodePart& p : parts) {
        rt.files.push_back(p.bytes);
        rt.bases.push_back(p.baseAddress);
    }
    // The sizes are unsigned: the cuts need a first build longer than 3501 bytes and a third
    // longer than 877, or the subtractions below would wrap around.
    const size_t a = parts[0].bytes.size(), b = parts[1].bytes.size(), c = parts[2].bytes.size();
    // The first build cut in three (one piece only checked in memory), a discarded fragment in
    // the middle, the second build written without a check, the third cut at an odd place,
    // and a trailing flags-0 fragment.
    rt.pieces = {{0, 0, 1500, 3},        {0, 1500, 2001, 1},      {0, 3501, a - 3501, 3},
                 {1, 0, b / 2, 0},       {1, b / 2, b - b / 2, 2}, {2, 0, 777, 3},
                 {2, 777, c - 777 - 100, 3}, {2, c - 100, 100, 0}};
    vxw::CodeTransformCounts counts;
    for (const NamedCodec& codec : codecs()) expectRoundTrip(rt, codec.codec, std::string("sample with ") + codec.name, &counts);

    // Real code exercises the forms of the field pass.
    EXPECT_GT(counts.instructions, 3000);
    EXPECT_GT(counts.shortIndex, 0);
    // A short branch without an index may be coded in either of these two forms, and the test asks
    // only that one of them occurs.
    EXPECT_GT(counts.shortCached + counts.shortRaw, 0);
    EXPECT_GT(counts.callIndex, 0);
    EXPECT_GT(counts.jumpForward + counts.jumpBackward, 0);
    EXPECT_GT(counts.cachedSmall, 0);
    EXPECT_GT(counts.cachedRelative, 0);
    EXPECT_GT(counts.cachedFull, 0);
    EXPECT_GT(counts.pointers, 0);
    EXPECT_GT(counts.byteStrings, 0);
    EXPECT_GT(counts.zeroRuns, 0);
    EXPECT_GT(counts.gaps, 0);
}

TEST(CodeHandler, ArbitraryBytesRoundTrip) {
    // Random bytes parse into every opcode, prefix run, escape and 16-bit field the model has,
    // and into gaps where an instruction would run past a fragment.
    vxw::CodeTransformCounts counts;
    for (uint32_t seed = 1; seed <= 6; seed++) {
        RoundTrip rt;
        // The sizes run from 3517 bytes for seed 1 to 6102 for seed 6.
        rt.files = {randomBytes(3000 + seed * 517, seed)};
        rt.bases = {0x10000000u * seed};
        std::mt19937 rng(seed);
        size_t at = 0;
        const size_t size = rt.files[0].size();
        while (at < size) {
            // Pieces are 1 to 1200 bytes long, with the last one cut to what is left, so together
            // they cover the file without holes. Cuts at random places split instructions between
            // fragments.
            const size_t n = std::min<size_t>(size - at, 1 + rng() % 1200);
            // About one piece in four is only checked in memory, and the others are written as
            // well.
            rt.pieces.push_back({0, at, n, (rng() % 4 == 0) ? 1 : 3});
            at += n;
        }
        expectRoundTrip(rt, codecs()[0].codec, "random bytes, seed " + std::to_string(seed), &counts);
    }
    EXPECT_GT(counts.escapes, 0);
    EXPECT_GT(counts.address16, 0);
    EXPECT_GT(counts.gaps, 0);
}

// ---- hand-made blocks: the passes' edge cases ------------------------------------------------

namespace {

using StreamBytes = std::map<int, Bytes>;

// A block of one fragment (plus `extra` empty ones) from tokens, side streams and gap bytes.
vxw::CodeStreams handMadeStreams(uint32_t base, const Bytes& tokens, const StreamBytes& streams, const Bytes& gaps = {},
                                 int extra = 0) {
    vxw::CodeStreams s;
    const size_t n = 1 + static_cast<size_t>(extra);
    s.baseAddresses.assign(n, base);
    // Each fragment has 24 side streams, so the keys of `streams` must lie between 0 and 23.
    // Streams that a case does not name stay empty.
    s.sides.assign(n, std::vector<Bytes>(24));
    for (const auto& kv : streams) s.sides[0][static_cast<size_t>(kv.first)] = kv.second;
    s.tokens.assign(n, Bytes());
    s.tokens[0] = tokens;
    s.gaps.assign(n, Bytes());
    s.gaps[0] = gaps;
    return s;
}

// The block is built straight from the given streams without the forward transform, which lets a
// case hold token sequences that the transform would never produce.
Bytes handMade(uint32_t base, const Bytes& tokens, const StreamBytes& streams, const Bytes& gaps = {}) {
    return vxw::codeBlock(smallCodec(), handMadeStreams(base, tokens, streams, gaps));
}

// Side streams hold 32-bit values with the high byte first, while the rebuilt x86 code has them
// low byte first. The cases below therefore use be32 for input and le32 for expected output.
Bytes be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// The full form of a cached value.
Bytes cachedFull(uint32_t v) {
    // After a 0 come eight bytes, one per hex digit from the highest down. Digit k is stored as
    // its value plus 0x10 * k + 1, so each position has its own range of byte values. 0x1000
    // becomes 00 01 11 21 31 42 51 61 71.
    Bytes out = {0, static_cast<uint8_t>((v >> 28) + 1)};
    for (uint32_t k = 1; k <= 7; k++) out.push_back(static_cast<uint8_t>(((v >> (28 - 4 * k)) & 15) + 0x10 * k + 1));
    return out;
}

struct PassCase {
    const char* name;
    Bytes tokens;
    StreamBytes streams;
    // Its size is also the fragment's length, so it must be exactly what the tokens produce.
    Bytes expected;
};

// Decodes a one-fragment block written to a file.
Bytes decodeOne(const Bytes& block, size_t length, const std::string& what) {
    // The CRC is left unset, which is fine because only the write flag is given: the caller
    // compares the bytes instead.
    FileFragment f;
    f.length = length;
    f.flags = kFragmentWrite;
    const ExtractRun run = extractBlock(block, {f}, 1, "code-pass");
    EXPECT_FALSE(run.crcFailed) << what;
    return run.files[0];
}

constexpr uint32_t kBase = 0x00401000;

}  // namespace

// These streams are written by hand, so a mistake that the forward transform and the decoder
// share, which a round trip would miss, can still show up here.
TEST(CodeHandler, PassesRebuildTheirFields) {
    // Token 2F starts an instruction with its opcode behind it, 3F stands for a pointer and 37 for
    // zeros. In the first case stream 5 holds the target plus 0x12345678. The target is kBase +
    // 0x100 and the jump is 6 bytes long, so the rebuilt displacement is 0x100 - 6 = 0xFA.
    const PassCase cases[] = {
        {"tokens 63 85 give 0F 85 (an absolute near target)",
         {0x2F, 0x63, 0x85},
         {{6, {0x86}}, {5, be32(kBase + 0x100 + 0x12345678)}},
         cat({{0x0F, 0x85}, le32(0x100 - 6)})},
        {"tokens 63 63 give one 63 opcode", {0x2F, 0x63, 0x63, 0xC0}, {}, {0x63, 0xC0}},
        {"66 narrows only its own instruction",
         {0x2F, 0x66, 0xB8, 0x2F, 0xB8},
         {{7, {0x12, 0x34}}, {11, cachedFull(0xCAFEBABE)}},
         cat({{0x66, 0xB8, 0x34, 0x12, 0xB8}, le32(0xCAFEBABE)})},
        {"67 carries a 16-bit address in the tokens", {0x2F, 0x67, 0xA1, 0xBE, 0xEF}, {}, {0x67, 0xA1, 0xEF, 0xBE}},
        {"adjacent pointers are differences, a lone one is from its address",
         {0x3F, 0x3F, 0x3F, 0x37, 0, 0, 0, 0, 0x3F},
         {{3, cat({{0x20}, be32(0x10 + 0x01020304), {0x20}, be32(0x20 + 0x01020304), {0x20}, be32(0x01020304 - 4),
                   {0x20}, be32(0x01020304 + 8)})}},
         cat({le32(kBase + 0x10), le32(kBase + 0x30), le32(kBase + 0x2C), {0, 0, 0, 0}, le32(kBase + 16 + 8)})},
        {"a pointer to an instruction index",
         {0x2F, 0x90, 0x2F, 0x90, 0x3F},
         {{3, {0x1F}}},
         cat({{0x90, 0x90}, le32(kBase + 1)})},
        {"short branches: index, cache of their kind, raw",
         {0x2F, 0x74, 0x21, 0x2F, 0x90, 0x2F, 0xEB, 0xA0, 0xFE, 0x2F, 0x75, 0x20, 0x2F, 0xEB, 0x20},
         {},
         {0x74, 0x01, 0x90, 0xEB, 0xFE, 0x75, 0xFC, 0xEB, 0xFA}},
        {"calls: repeat of 0 first, absolute, index, repeat",
         {0x2F, 0xE8, 0x2F, 0xE8, 0x2F, 0xE8, 0x2F, 0xE8},
         {{4, cat({{0x00, 0x20}, be32(kBase + 0x1000 + 10 + 0x12345678), {0x21}, be32(0 - 0x76543211), {0x55}})}},
         cat({{0xE8}, le32(0), {0xE8}, le32(0x1000), {0xE8}, le32(uint32_t(-15)), {0xE8}, le32(uint32_t(-15))})},
        {"near jumps: forward and backward indexes, the recent list",
         {0x2F, 0xE9, 0x2F, 0x90, 0x2F, 0xE9, 0x2F, 0xE9},
         {{6, {0x87, 0x10, 0x20, 0x30, 0x40, 0x50, 0x61, 0x88, 0x10, 0x20, 0x30, 0x40, 0x50, 0x61, 0x81}}},
         cat({{0xE9}, le32(1), {0x90, 0xE9}, le32(uint32_t(-11)), {0xE9}, le32(uint32_t(-10))})},
        {"F6 and F7 have an immediate only with reg 0",
         {0x2F, 0xF6, 0xC0, 0x3F, 0x2F, 0xF6, 0xD0, 0x2F, 0xF7, 0xC1, 0x2F, 0xF7, 0xD9},
         {{9, {0x00, 0xA5}}},
         cat({{0xF6, 0xC0, 0x01, 0xF6, 0xD0, 0xF7, 0xC1}, le32(5), {0xF7, 0xD9}})},
        {"displacements: 8-bit by kind, 32-bit cached, EBP-based",
         {0x2F, 0x8B, 0x45, 0x2F, 0x8D, 0x44, 0x24, 0x2F, 0x8B, 0x80, 0x2F, 0x8B, 0x80, 0x2F, 0x8B, 0x85},
         {{22, {0x38}}, {23, {0xC8}}, {12, cat({cachedFull(0x1000), {0, 0xE4}})}, {17, {0, 0x9F}}},
         cat({{0x8B, 0x45, 0x78, 0x8D, 0x44, 0x24, 0x08, 0x8B, 0x80}, le32(0x1000), {0x8B, 0x80}, le32(0x1004),
              {0x8B, 0x85}, le32(0xFFFFFFFF)})},
        {"0x9A takes its stream from the last ModRM byte",
         {0x2F, 0x8B, 0x05, 0x2F, 0x9A},
         {{14, cachedFull(0x00402000)}, {7, {0x00, 0x1B}}, {16, cachedFull(0x00403000)}},
         cat({{0x8B, 0x05}, le32(0x00402000), {0x9A, 0x1B, 0x00}, le32(0x00403000)})},
        {"zero runs, strings and a zero run cut by the fragment end",
         {0x37, 0, 0, 0xD4, 0xD5, 0x37, 0, 0},
         {{0, {'h', 'i', 0}}, {1, {'A', 0, 'B', 0, 0, 0}}},
         {0, 0, 'h', 'i', 0, 'A', 0, 'B', 0, 0, 0, 0, 0}},
    };
    // The branch cases can be checked by hand, as a displacement counts from the end of its
    // instruction. All four short branches meet at offset 3: 2 + 1, 5 - 2, 7 - 4 and 9 - 6. In the
    // call case the third call ends at 15 and goes back 15 to offset 0, and the fourth ends at 20
    // and reaches offset 5.
    for (const PassCase& c : cases) {
        const Bytes block = handMade(kBase, c.tokens, c.streams);
        expectSameBytes(c.expected, decodeOne(block, c.expected.size(), c.name), c.name);
    }
}

TEST(CodeHandler, RawGapsComeFromTheirOwnStream) {
    // Stream 2 gives the gap lengths, 3 and 2, and the bytes themselves come from the gap stream.
    // The first gap takes 1 2 3, the instruction adds 90, and the second gap goes on with 4 5,
    // which makes 6 bytes.
    const Bytes block = handMade(kBase, {0x27, 0x2F, 0x90, 0x27}, {{2, cat({be32(3), be32(2)})}}, {1, 2, 3, 4, 5});
    expectSameBytes({1, 2, 3, 0x90, 4, 5}, decodeOne(block, 6, "gaps"), "gaps");
}

TEST(CodeHandler, BlockOfOnlyFlagsZeroFragmentsDecodesNothing) {
    // The block's streams are garbage: nothing may be read.
    Bytes block = {12, 0, 11, 0, 0, 0x40, 0, 8};
    const Bytes junk = randomBytes(64, 7);
    block.insert(block.end(), junk.begin(), junk.end());
    FileFragment f;
    f.length = 10;
    f.flags = 0;
    const ExtractRun run = extractBlock(block, {f, f}, 1, "code-flags0");
    // With nothing to write or check, the run reports crcFailed although no failure is counted, so
    // the two results must be read separately. The mixed round trip above also has flags-0
    // fragments and leaves crcFailed clear.
    EXPECT_TRUE(run.crcFailed);
    EXPECT_EQ(run.failCount, 0);
}

namespace {

// The text of the data error the call ends in, or "" when it ends otherwise.
template <class F>
std::string dataErrorOf(F f) {
    // Only vxRuntimeException is turned into text. An exception of another type passes through and
    // fails the calling test.
    try {
        f();
    } catch (const vxRuntimeException& e) {
        return e.utf8();
    }
    return "";
}

std::string runError(const Bytes& block, size_t length) {
    return dataErrorOf([&] {
        FileFragment f;
        f.length = length;
        // Nothing is written, so the damaged block is decoded in memory only. If it decodes
        // without an exception the returned text is empty, which the caller treats as a failure.
        f.flags = kFragmentCheck;
        extractBlock(block, {f}, 1, "code-damage");
    });
}

}  // namespace

TEST(CodeHandler, DamagedStreamsGiveTheDataError) {
    // The error text starts with the place of the check and ends with this message, so the tests
    // compare it as a suffix.
    const std::string dataError = message(kMsgDataError).toUtf8();
    struct ErrorCase {
        const char* name;
        Bytes block;
        // The length the fragment claims to have. Several cases depend on it: opcode B8 needs 5
        // bytes but gets 3, and a gap of 9 bytes meets a fragment of 4.
        size_t length;
        const char* where;  // expected "(source:line)" or nullptr for any
    };
    // A token size table of zeros.
    const Bytes noTokens = handMade(kBase, {}, {});
    Bytes noGapTable = handMade(kBase, {0x2F, 0x90}, {});
    // Without gap bytes the block ends in the gap size table, so dropping the last four bytes cuts
    // into that table and leaves everything before it intact.
    noGapTable.resize(noGapTable.size() - 4);
    const ErrorCase cases[] = {
        {"token size table sums to 0", noTokens, 1, "(vxVX_CodeDecompressHandler:768) "},
        {"gap size table cut short", noGapTable, 1, "(vxVX_CodeDecompressHandler:847) "},
        {"unknown token", handMade(kBase, {0x55}, {}), 1, nullptr},
        {"more tokens needed than the table holds", handMade(kBase, {0x2F}, {}), 1, nullptr},
        {"short branch index past the list", handMade(kBase, {0x2F, 0xEB, 0x30}, {}), 2, nullptr},
        {"short branch index before the list", handMade(kBase, {0x2F, 0xEB, 0x10}, {}), 2, nullptr},
        {"call index past the list", handMade(kBase, {0x2F, 0xE8}, {{4, cat({{0x21}, be32(5 - 0x76543211)})}}), 5, nullptr},
        {"jump index before the list", handMade(kBase, {0x2F, 0xE9}, {{6, {0x88, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60}}}), 5, nullptr},
        {"pointer index past the list", handMade(kBase, {0x3F}, {{3, {0x21}}}), 4, nullptr},
        {"gap past the fragment", handMade(kBase, {0x27}, {{2, be32(9)}}, Bytes(9, 1)), 4, nullptr},
        {"instruction past the fragment", handMade(kBase, {0x2F, 0xB8}, {}), 3, nullptr},
        {"string past the fragment", handMade(kBase, {0xD4}, {{0, {'a', 'b', 'c', 0}}}), 2, nullptr},
        {"gap bytes missing", handMade(kBase, {0x27}, {{2, be32(4)}}, {1, 2}), 4, nullptr},
    };
    for (const ErrorCase& c : cases) {
        const std::string text = runError(c.block, c.length);
        // This has to be an assertion: with a shorter text the unsigned subtraction in the next
        // line would wrap around and substr would throw.
        ASSERT_GE(text.size(), dataError.size()) << c.name << ": \"" << text << "\"";
        EXPECT_EQ(text.substr(text.size() - dataError.size()), dataError) << c.name;
        // Only the two size table cases name a place. The others may be caught by any check, as
        // long as the error is the data error.
        if (c.where) {
            EXPECT_EQ(text.substr(0, std::string(c.where).size()), c.where) << c.name;
        }
    }
}

TEST(CodeHandler, RandomDamageEndsInTheDataErrorOrACrcFailure) {
    const std::vector<CodePart> parts = samples();
    std::vector<vxw::CodeFragment> code;
    std::vector<FileFragment> fragments;
    size_t at = 0;
    const Bytes& bytes = parts[0].bytes;
    // The first build is cut into 2000, 1000 and the remaining bytes, so it must be longer than
    // 3000 bytes.
    for (size_t n : {size_t(2000), size_t(1000), bytes.size() - 3000}) {
        code.push_back({bytes.data() + at, n, parts[0].baseAddress + static_cast<uint32_t>(at)});
        FileFragment f;
        f.offset = at;
        f.length = n;
        f.flags = kFragmentCheck;
        f.crc = crc32Bzip2(bytes.data() + at, n);
        fragments.push_back(f);
        at += n;
    }
    const Bytes good = vxw::codeBlock(smallCodec(), code);
    // Damage starts behind the two type bytes and the codec header, so each trial still selects
    // the same codec with the same parameters.
    const size_t header = 2 + smallCodec().header.size();
    const std::string dataError = message(kMsgDataError).toUtf8();
    // A fixed seed makes the trials repeatable, and the counts expected below rest on it. The same
    // generator runs on into the second loop, so a change to the first loop also changes the
    // damage done in the second.
    std::mt19937 rng(12);
    int errors = 0, crcFailures = 0;
    for (int trial = 0; trial < 60; trial++) {
        Bytes block = good;
        const int flips = 1 + static_cast<int>(rng() % 3);
        // The XOR value lies between 1 and 255, so a single flip always changes its byte. Two
        // flips that hit the same place can still cancel out.
        for (int k = 0; k < flips; k++) block[header + rng() % (block.size() - header)] ^= static_cast<uint8_t>(1 + rng() % 255);
        // Six of the 60 trials are also cut short, at any length from the bare header up to one
        // byte less than the full block.
        if (trial % 10 == 9) block.resize(header + rng() % (block.size() - header));
        ExtractRun run;
        const std::string text = dataErrorOf([&] { run = extractBlock(block, fragments, 1, "code-damage"); });
        if (!text.empty()) {
            ASSERT_GE(text.size(), dataError.size()) << text;
            EXPECT_EQ(text.substr(text.size() - dataError.size()), dataError) << "trial " << trial;
            errors++;
        } else if (run.crcFailed) {
            crcFailures++;
        }
    }
    EXPECT_GT(errors, 0);
    // A trial that ends in neither an error nor a CRC failure is allowed, but more than 40 of the
    // 60 must be noticed.
    EXPECT_GT(crcFailures + errors, 40);

    // Damage to the decoded tokens and side streams reaches the passes' own checks.
    const vxw::CodeStreams streams = vxw::codeForward(code);
    errors = crcFailures = 0;
    for (int trial = 0; trial < 60; trial++) {
        vxw::CodeStreams damaged = streams;
        const size_t fragment = rng() % damaged.tokens.size();
        // Odd trials damage the tokens of a random fragment, and even ones one of its 24 side
        // streams.
        Bytes& target = (trial % 2) ? damaged.tokens[fragment]
                                    : damaged.sides[fragment][rng() % 24];
        // Many side streams can be empty, and there is nothing to damage in those. Such a trial is
        // dropped and counts for neither result.
        if (target.empty()) continue;
        for (int k = 0; k < 3; k++) target[rng() % target.size()] = static_cast<uint8_t>(rng());
        // The streams are coded after the damage, so the compressed data itself is well formed and
        // decodes to exactly the damaged bytes.
        const Bytes block = vxw::codeBlock(smallCodec(), damaged);
        ExtractRun run;
        const std::string text = dataErrorOf([&] { run = extractBlock(block, fragments, 1, "code-damage"); });
        if (!text.empty()) {
            ASSERT_GE(text.size(), dataError.size()) << text;
            EXPECT_EQ(text.substr(text.size() - dataError.size()), dataError) << "stream trial " << trial;
            errors++;
        } else if (run.crcFailed) {
            crcFailures++;
        }
    }
    EXPECT_GT(errors, 0);
    // Unlike in the first loop, both outcomes must occur: some damage breaks a rule of the passes,
    // and some only changes a value and is left for the CRC to find.
    EXPECT_GT(crcFailures, 0);
}

namespace {

// Sets the cancel flag once progress has passed a given position.
class CancellingProgress final : public ProgressReporter {
public:
    CancellingProgress(volatile int* flag, uint64_t at) : flag(flag), at(at) {}
    void update(uint64_t position) override {
        // The flag is set and never cleared, so a later, smaller position cannot undo the cancel.
        // With `at` 0 the first report already sets it.
        if (position >= at) *flag = 1;
    }
    // Not owned: it points to the variable that is also handed to extract(), and that variable
    // must outlive the reporter.
    volatile int* flag;
    uint64_t at;
};

}  // namespace

TEST(CodeHandler, CancelStopsBetweenSteps) {
    const std::vector<CodePart> parts = samples();
    const Bytes& bytes = parts[0].bytes;
    const Bytes block = vxw::codeBlock(codecs()[0].codec, {{bytes.data(), bytes.size(), parts[0].baseAddress}});
    // The three positions cancel at the first report, early on and further into the work.
    for (uint64_t at : {uint64_t(0), uint64_t(1000), uint64_t(4000)}) {
        vxFile* stream = streamOver(block);
        volatile int cancel = 0;
        CancellingProgress progress(&cancel, at);
        progress.adaptive = 0;
        progress.step = 1;
        vxVX_DecompressHandler* h = createDecompressHandler(3, stream, &progress);
        h->addFragment(vxString("unused"), vxString("name"), 0, bytes.size(), bytes.size(), 0,
                       crc32Bzip2(bytes.data(), bytes.size()), kFragmentCheck);
        uint64_t done = 0;
        uint8_t failed = 0;
        int failCount = 0, doneCount = 0;
        EXPECT_FALSE(h->extract(nullptr, 2, &done, &failed, &failCount, &doneCount, &cancel)) << at;
        // The return value alone does not prove a cancel, since extract() also returns false in
        // the version test below, where all three files finish. The count of 0 is what shows that
        // the work stopped.
        EXPECT_EQ(doneCount, 0) << at;
        // The handler was created on the stream, so it is deleted before the stream is released.
        delete h;
        RefCounted::release(stream);
    }
}

TEST(CodeHandler, HandlerVersionsBeforeThreeGiveEachStreamItsOwnDecompressor) {
    const std::vector<CodePart> parts = samples();
    std::vector<vxw::CodeFragment> code;
    for (const CodePart& p : parts) code.push_back({p.bytes.data(), p.bytes.size(), p.baseAddress});
    const vxw::CodeStreams streams = vxw::codeForward(code);
    for (int version : {2, 3}) {
        // The same streams are laid out for the given version, and the handler below must be
        // created with that version too, or it would look for the streams in the wrong places.
        const Bytes block = vxw::codeBlock(smallCodec(), streams, version);
        vxFile* stream = streamOver(block);
        QuietProgress progress;
        vxVX_DecompressHandler* h = createDecompressHandler(version, stream, &progress);
        for (size_t i = 0; i < parts.size(); i++) {
            const Bytes& b = parts[i].bytes;
            h->addFragment(vxString("unused"), vxString("name"), 0, b.size(), b.size(), static_cast<int>(i),
                           crc32Bzip2(b.data(), b.size()), kFragmentCheck);
        }
        // The results are indexed by the file index given to addFragment, so these arrays need one
        // entry for each of the three sample builds.
        uint64_t done[3] = {};
        uint8_t failed[3] = {};
        int failCount = 0, doneCount = 0;
        volatile int cancel = 0;
        // False together with three finished files means that every CRC matched.
        EXPECT_FALSE(h->extract(nullptr, 2, done, failed, &failCount, &doneCount, &cancel)) << version;
        EXPECT_EQ(doneCount, 3) << version;
        for (size_t i = 0; i < parts.size(); i++) EXPECT_EQ(done[i], parts[i].bytes.size()) << version;
        delete h;
        RefCounted::release(stream);
    }
}

TEST(CodeHandler, ArchiveWithACodeBlockAcrossVolumesExtracts) {
    loadMessages();
    const std::vector<CodePart> parts = samples();
    vxw::ArchiveWriter w;
    // Small limits force the one block to be spread over several records and volumes. The check of
    // volumeCount() below makes sure that this really happens.
    w.options.recordLimit = 4096;
    w.options.volumeSize = 3000;
    vxw::Block block;
    block.type = 12;
    std::vector<vxw::CodeFragment> code;
    for (size_t i = 0; i < parts.size(); i++) {
        const int entry = w.addFile("code\\part" + std::to_string(i) + ".bin", parts[i].bytes);
        // The first file in two fragments.
        const size_t size = parts[i].bytes.size();
        // The first build must be longer than 2500 bytes, or the unsigned size of its second piece
        // would wrap around.
        const std::vector<std::pair<size_t, size_t>> pieces =
            i == 0 ? std::vector<std::pair<size_t, size_t>>{{0, 2500}, {2500, size - 2500}}
                   : std::vector<std::pair<size_t, size_t>>{{0, size}};
        for (const auto& piece : pieces) {
            // The block's fragment list and the transform's input must stay in the same order,
            // since the decoder assigns the rebuilt bytes to fragments by position.
            block.fragments.push_back({entry, piece.first, piece.second});
            code.push_back({parts[i].bytes.data() + piece.first, piece.second,
                            parts[i].baseAddress + static_cast<uint32_t>(piece.first)});
        }
    }
    const Bytes typed = vxw::codeBlock(codecs()[0].codec, code);
    // codeBlock() puts two type bytes in front. They are left out here because the type is already
    // given in block.type, and the payload starts with the codec header.
    block.rawPayload.assign(typed.begin() + 2, typed.end());
    w.addBlock(block);

    const vxString dir = testing_support::freshFolder("code-archive");
    w.writeFiles(dir.concatNarrow("a.vx").toUtf8());
    TestHost host;
    vxVX_ArchiveHandler handler(3);
    vxVX_Archive* archive = static_cast<vxVX_Archive*>(handler.open(dir.concatNarrow("a.vx"), &host));
    ASSERT_TRUE(archive);
    EXPECT_GT(archive->volumeCount(), 1u);
    const vxString out = testing_support::freshFolder("code-archive-out");
    EXPECT_TRUE(archive->extract(0, nullptr, out, kExtractStripRoot | kExtractOverwrite, &host, nullptr)) << host.logText();
    for (size_t i = 0; i < parts.size(); i++)
        expectSameBytes(parts[i].bytes, readWholeFile(out.concatNarrow(("code\\part" + std::to_string(i) + ".bin").c_str())),
                        "part " + std::to_string(i));
    // This counts files and not fragments: the block has four fragments, but the first two belong
    // to one file.
    EXPECT_EQ(host.reporter.doneCount, 3);
    RefCounted::release(archive);
}
