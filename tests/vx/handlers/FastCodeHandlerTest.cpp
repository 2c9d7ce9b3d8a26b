// Block types 19 and 20: the call/jump operand conversion, its state across fragment ends,
// and round trips of real and code-like samples through the forward transform.
#include <gtest/gtest.h>

#include "vx/handlers/HandlerHarness.h"

using namespace handler_test;

namespace {

const vxw::StreamCodec& codec() {
    static const vxw::StreamCodec c = vxw::fastStreamCodec(11);
    return c;
}

Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// `n` bytes that are no opcode the transform watches.
Bytes filler(size_t n) { return Bytes(n, 0x90); }

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct OperandCase {
    const char* name;
    Bytes stored;    // the decoded stream of one fragment
    Bytes expected;  // what the handler produces
};

}  // namespace

TEST(FastCodeHandler, ConvertsOperandsOfOneFragment) {
    const uint32_t L = 0x100;
    auto fragment = [&](size_t at, const Bytes& instruction) {
        Bytes b = cat({filler(at), instruction});
        b.resize(L, 0x90);
        return b;
    };
    const OperandCase cases[] = {
        {"call at 0x20 to 0x10", fragment(0x20, cat({{0xE8}, le32(0x10)})), fragment(0x20, cat({{0xE8}, le32(0xFFFFFFF0)}))},
        {"jump beyond the fragment stays", fragment(0x20, cat({{0xE9}, le32(0x1000)})), fragment(0x20, cat({{0xE9}, le32(0x1000)}))},
        {"value below -P stays", fragment(0x20, cat({{0xE8}, le32(uint32_t(-0x21))})), fragment(0x20, cat({{0xE8}, le32(uint32_t(-0x21))}))},
        {"negative value reaches past the end", fragment(0x10, cat({{0xE8}, le32(uint32_t(-1))})), fragment(0x10, cat({{0xE8}, le32(0xFF)}))},
        {"call: -P is exclusive", fragment(0x10, cat({{0xE8}, le32(uint32_t(-0x10))})), fragment(0x10, cat({{0xE8}, le32(uint32_t(-0x10))}))},
        {"jcc: -P is inclusive", fragment(0x10, cat({{0x0F, 0x85}, le32(uint32_t(-0x10))})), fragment(0x10, cat({{0x0F, 0x85}, le32(0xF0)}))},
        {"jcc inside", fragment(0x10, cat({{0x0F, 0x80}, le32(0x40)})), fragment(0x10, cat({{0x0F, 0x80}, le32(0x30)}))},
        {"0F 05 advances by 2", cat({{0x0F, 0x05, 0xE8}, le32(0x10), filler(L - 7)}), cat({{0x0F, 0x05, 0xE8}, le32(0x0E), filler(L - 7)})},
        {"0F 0F 85 converts nothing", cat({{0x0F, 0x0F, 0x85}, le32(0x10), filler(L - 7)}), cat({{0x0F, 0x0F, 0x85}, le32(0x10), filler(L - 7)})},
        {"0F E8 converts nothing", cat({{0x0F, 0xE8}, le32(0x10), filler(L - 6)}), cat({{0x0F, 0xE8}, le32(0x10), filler(L - 6)})},
        {"operand opcode bytes are not opcodes", cat({{0xE8, 0xE8, 0x0F, 0x85, 0x00, 0xE8}, le32(0x20), filler(L - 10)}),
         cat({{0xE8}, le32(0x00850FE8), {0xE8}, le32(0x20 - 5), filler(L - 10)})},
    };
    for (const OperandCase& c : cases) {
        const auto out = decodeFragments(vxw::singleStreamBlock(19, codec(), c.stored), {L});
        expectSameBytes(c.expected, out[0], c.name);
    }
}

TEST(FastCodeHandler, OperandsCutByTheFragmentEndAreDropped) {
    // Fragment 0 ends right after 0xE8, fragment 1 two bytes into an operand, fragment 2 right
    // after 0x0F whose next byte is 0x85; every next fragment starts in state 0 at position 0.
    const Bytes stored = cat({{0x90, 0xE8}, le32(0x11111111),
                              {0xE8, 0x05, 0x00}, {0x00, 0x00},
                              {0x0F}, {0x85}, le32(0x22222222),
                              {0xE8}, le32(0x03), filler(3)});
    const auto out = decodeFragments(vxw::singleStreamBlock(19, codec(), stored), {2, 3, 1, 8});
    expectSameBytes({0x90, 0xE8}, out[0], "cut after E8");
    expectSameBytes({0xE8, 0x05 - 0, 0x00}, out[1], "cut inside the operand");
    expectSameBytes({0x0F}, out[2], "cut after 0F");
    expectSameBytes(cat({{0xE8}, le32(0x03), filler(3)}), out[3], "next fragment");
}

TEST(FastCodeHandler16, PositionsAndOperandsWrapAt65536) {
    Bytes stored = filler(0xFFFE);
    const Bytes tail = {0xE8, 0x03, 0x00, 0xE9, 0x01, 0x00, 0x0F, 0x84, 0x07, 0x00, 0x0F, 0x05, 0xE8, 0x00, 0x00};
    stored.insert(stored.end(), tail.begin(), tail.end());
    Bytes expected = filler(0xFFFE);
    // E8 at 0xFFFE: 3 - 0xFFFE = 5; E9 at 0x10001 = 1: 0; 0F 84 at 4: 7 - 4 = 3; 0F 05 at 8;
    // E8 at 10: -10.
    const Bytes want = {0xE8, 0x05, 0x00, 0xE9, 0x00, 0x00, 0x0F, 0x84, 0x03, 0x00, 0x0F, 0x05, 0xE8, 0xF6, 0xFF};
    expected.insert(expected.end(), want.begin(), want.end());
    const auto out = decodeFragments(vxw::singleStreamBlock(20, codec(), stored), {stored.size()});
    expectSameBytes(expected, out[0], "16-bit wrap");
}

namespace {

Bytes elfSample() { return testing_support::readWholeFile(testing_support::dataPath("handlers/x86_64_true.elf")); }

// Fragment ends at the awkward places of the transform: inside an operand, right behind 0xE8,
// right behind 0x0F with 0x8x next, right behind 0x0F 0x8x, and the file's end.
std::vector<size_t> awkwardCuts(const Bytes& code) {
    size_t inOperand = 0, afterCall = 0, afterEscape = 0, afterJcc = 0;
    for (size_t i = 1000; i + 6 < code.size(); i++) {
        if (code[i] == 0xE8 && !inOperand) inOperand = i + 3;
        if (code[i] == 0xE8 && inOperand && i > inOperand + 5000 && !afterCall) afterCall = i + 1;
        if (code[i] == 0x0F && (code[i + 1] & 0xF0) == 0x80 && afterCall && i > afterCall + 3000 && !afterEscape)
            afterEscape = i + 1;
        if (code[i] == 0x0F && (code[i + 1] & 0xF0) == 0x80 && afterEscape && i > afterEscape + 2000 && !afterJcc)
            afterJcc = i + 2;
    }
    EXPECT_TRUE(inOperand && afterCall && afterEscape && afterJcc);
    return {0, inOperand, afterCall, afterEscape, afterJcc, code.size()};
}

std::vector<vxw::Span> spans(const Bytes& file, const std::vector<size_t>& cuts) {
    std::vector<vxw::Span> s;
    for (size_t i = 0; i + 1 < cuts.size(); i++)
        s.push_back({file.data() + cuts[i], cuts[i + 1] - cuts[i], file.data() + cuts[i + 1], file.size() - cuts[i + 1]});
    return s;
}

// A code-like sample for 16-bit operands: short instructions, calls and jumps with nearby
// targets, conditional jumps, 0x0F escapes of other kinds, and data runs.
Bytes code16Sample(size_t size) {
    Bytes out;
    uint32_t seed = 12345;
    auto rnd = [&]() { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    while (out.size() < size) {
        const uint32_t k = rnd() % 10;
        const uint16_t target = static_cast<uint16_t>(rnd() % 512 - 256);
        if (k < 2) {
            out.insert(out.end(), {uint8_t(k ? 0xE9 : 0xE8), uint8_t(target), uint8_t(target >> 8)});
        } else if (k == 2) {
            out.insert(out.end(), {0x0F, uint8_t(0x80 + rnd() % 16), uint8_t(target), uint8_t(target >> 8)});
        } else if (k == 3) {
            out.insert(out.end(), {0x0F, uint8_t(rnd() % 0x80)});
        } else if (k < 8) {
            const uint8_t ops[] = {0x89, 0x8B, 0x50, 0x58, 0xB8, 0x83, 0xC3, 0x74, 0x31, 0xFF};
            out.push_back(ops[rnd() % 10]);
            out.push_back(static_cast<uint8_t>(rnd()));
        } else {
            for (int i = 0; i < 6; i++) out.push_back(static_cast<uint8_t>(rnd() % 40));
        }
    }
    out.resize(size);
    return out;
}

}  // namespace

TEST(FastCodeHandler, RoundTripsAnElfBinaryInAwkwardFragments) {
    const Bytes elf = elfSample();
    ASSERT_GT(elf.size(), 20000u);
    const std::vector<size_t> cuts = awkwardCuts(elf);
    std::vector<vxw::Span> parts = spans(elf, cuts);
    parts.push_back({elf.data(), 700, elf.data() + 700, elf.size() - 700});  // again from the start
    std::vector<uint64_t> lengths;
    for (const auto& p : parts) lengths.push_back(p.size);
    const auto out = decodeFragments(vxw::fastCodeBlock(codec(), parts), lengths);
    for (size_t i = 0; i < parts.size(); i++)
        expectSameBytes(Bytes(parts[i].data, parts[i].data + parts[i].size), out[i], "fragment " + std::to_string(i));
}

TEST(FastCodeHandler16, RoundTripsCodeLikeDataInFragments) {
    const Bytes code = code16Sample(90000);
    // Cuts right behind an 0xE8 and inside an operand; the last fragment passes 65536.
    size_t afterCall = 0, inOperand = 0;
    for (size_t i = 100; i < 20000 && !(afterCall && inOperand); i++) {
        if (code[i] == 0xE8 && !afterCall) afterCall = i + 1;
        if (code[i] == 0xE9 && afterCall && i > afterCall + 1000 && !inOperand) inOperand = i + 2;
    }
    const std::vector<vxw::Span> parts = spans(code, {0, afterCall, inOperand, code.size()});
    std::vector<uint64_t> lengths;
    for (const auto& p : parts) lengths.push_back(p.size);
    const auto out = decodeFragments(vxw::fastCode16Block(codec(), parts), lengths);
    for (size_t i = 0; i < parts.size(); i++)
        expectSameBytes(Bytes(parts[i].data, parts[i].data + parts[i].size), out[i], "fragment " + std::to_string(i));
}

TEST(FastCodeHandler, ExtractWritesFragmentsAtTheirOffsetsAndChecksCrcs) {
    const Bytes elf = elfSample();
    const std::vector<size_t> cuts = awkwardCuts(elf);
    const std::vector<vxw::Span> parts = spans(elf, cuts);
    std::vector<FileFragment> frags;
    for (size_t i = 0; i < parts.size(); i++)
        frags.push_back({0, cuts[i], parts[i].size, kFragmentWrite | kFragmentCheck,
                         crc32Bzip2(parts[i].data, parts[i].size)});
    const ExtractRun run = extractBlock(vxw::fastCodeBlock(codec(), parts), frags, 1, "fastcode-extract");
    EXPECT_FALSE(run.crcFailed);
    EXPECT_EQ(run.doneCount, 1);
    expectSameBytes(elf, run.files[0], "extracted file");
}

TEST(FastCodeHandler, ForwardTransformRefusesACallToTheFragmentEnd) {
    // A call at position 4 whose target is the fragment's end has no stored value.
    Bytes code = cat({filler(4), {0xE8}, le32(16 - 4), filler(7)});
    ASSERT_EQ(code.size(), 16u);
    Bytes out;
    EXPECT_THROW(vxw::fastCodeForward32({code.data(), code.size()}, out), vxw::TransformError);
    // The conditional jump form has one (its lower bound is inclusive).
    code = cat({filler(4), {0x0F, 0x85}, le32(16 - 4), filler(6)});
    out.clear();
    vxw::fastCodeForward32({code.data(), code.size()}, out);
    expectSameBytes(code, decodeFragments(vxw::singleStreamBlock(19, codec(), out), {16})[0], "jcc to the end");
}
