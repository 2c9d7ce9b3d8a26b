// Damaged blocks of the transforming types end in a data error or a CRC mismatch, never in a
// crash, a hang or bytes beyond a fragment.
#include <gtest/gtest.h>

#include <string>

#include "vx/handlers/HandlerHarness.h"

using namespace handler_test;

namespace {

struct BlockCase {
    std::string name;
    Bytes block;
    std::vector<Bytes> fragments;
};

std::vector<BlockCase> validBlocks() {
    const vxw::StreamCodec codec = vxw::fastStreamCodec(11);
    const Bytes elf = testing_support::readWholeFile(testing_support::dataPath("handlers/x86_64_true.elf"));
    const Bytes code(elf.begin() + 4096, elf.begin() + 4096 + 6000);
    std::string text;
    for (int i = 0; i < 200; i++) text += "entry" + std::to_string(i * 3) + (i % 3 ? "\n" : " ");
    const Bytes words(text.begin(), text.end());
    Bytes table(2000);
    for (size_t i = 0; i < table.size(); i++) table[i] = static_cast<uint8_t>(i % 9 ? i / 9 : 0xAA);
    Bytes sheet;
    for (int r = 0; r < 100; r++)
        for (int b : {2, 0, 9, 0, r, 0, 1, 0, 7, 7, 7, 7, 7}) sheet.push_back(static_cast<uint8_t>(b));

    auto halves = [](const Bytes& b) {
        const size_t h = b.size() / 2 + 1;
        return std::vector<Bytes>{Bytes(b.begin(), b.begin() + h), Bytes(b.begin() + h, b.end())};
    };
    auto spans = [](const std::vector<Bytes>& parts) {
        std::vector<vxw::Span> s;
        for (const Bytes& p : parts) s.push_back({p.data(), p.size()});
        return s;
    };
    std::vector<BlockCase> cases;
    const auto codeParts = halves(code);
    cases.push_back({"fastcode", vxw::fastCodeBlock(codec, spans(codeParts)), codeParts});
    cases.push_back({"fastcode16", vxw::fastCode16Block(codec, spans(codeParts)), codeParts});
    cases.push_back({"image", vxw::imageBlock(codec, {{{table.data(), table.size()}, 300, 90, 3}}), {table}});
    cases.push_back({"structured", vxw::structuredBlock(codec, table.data(), table.size(), 9, 2), {table}});
    const auto wordParts = halves(words);
    cases.push_back({"sorted words", vxw::sortedWordBlock(codec, spans(wordParts)), wordParts});
    const auto sheetParts = halves(sheet);
    cases.push_back({"xls", vxw::xlsBlock(codec, spans(sheetParts)), sheetParts});
    return cases;
}

// Decodes the damaged block; true when it ended in a data error or produced exactly the
// fragments' lengths (wrong bytes then show as a CRC mismatch; the harness checks that the CRC
// state saw exactly the bytes written).
::testing::AssertionResult failsVisibly(const Bytes& block, const std::vector<Bytes>& fragments) {
    std::vector<uint64_t> lengths;
    for (const Bytes& f : fragments) lengths.push_back(f.size());
    std::vector<Bytes> out;
    try {
        out = decodeFragments(block, lengths);
    } catch (const vxRuntimeException&) {
        return ::testing::AssertionSuccess();
    }
    for (size_t i = 0; i < fragments.size(); i++) {
        if (out[i].size() != fragments[i].size())
            return ::testing::AssertionFailure() << "fragment " << i << " has " << out[i].size() << " bytes";
    }
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST(HandlerDamage, FlippedAndTruncatedBlocksFailVisibly) {
    for (const BlockCase& c : validBlocks()) {
        SCOPED_TRACE(c.name);
        // The valid block decodes.
        std::vector<uint64_t> lengths;
        for (const Bytes& f : c.fragments) lengths.push_back(f.size());
        const auto good = decodeFragments(c.block, lengths);
        for (size_t i = 0; i < c.fragments.size(); i++) expectSameBytes(c.fragments[i], good[i], c.name);
        // Bytes after the codec header (8 bytes with the block type) flipped, and the block cut.
        for (size_t at = 8; at < c.block.size(); at += c.block.size() / 23 + 1) {
            Bytes damaged = c.block;
            damaged[at] ^= 0x5A;
            EXPECT_TRUE(failsVisibly(damaged, c.fragments)) << "flip at " << at;
        }
        for (size_t keep : {size_t(9), c.block.size() / 3, c.block.size() - 5}) {
            const Bytes cut(c.block.begin(), c.block.begin() + static_cast<long>(keep));
            EXPECT_TRUE(failsVisibly(cut, c.fragments)) << "cut to " << keep;
        }
    }
}

TEST(HandlerDamage, ExtractReportsCrcFailuresOfDamagedFragments) {
    // A flip in the middle of each block: extract either throws the data error or
    // reports the CRC failure of a fragment; it never reports success with wrong bytes.
    for (const BlockCase& c : validBlocks()) {
        SCOPED_TRACE(c.name);
        Bytes damaged = c.block;
        damaged[damaged.size() / 2] ^= 0x01;
        std::vector<FileFragment> frags;
        uint64_t offset = 0;
        for (const Bytes& f : c.fragments) {
            frags.push_back({0, offset, f.size(), kFragmentCheck, crc32Bzip2(f.data(), f.size())});
            offset += f.size();
        }
        try {
            const ExtractRun run = extractBlock(damaged, frags, 1, "damage");
            if (!run.crcFailed) {
                // Only possible when the flip changed nothing that is decoded.
                const auto out = decodeFragments(damaged, [&] {
                    std::vector<uint64_t> l;
                    for (const Bytes& f : c.fragments) l.push_back(f.size());
                    return l;
                }());
                for (size_t i = 0; i < c.fragments.size(); i++) expectSameBytes(c.fragments[i], out[i], "unreported damage");
            } else {
                EXPECT_EQ(run.failCount, 1);
            }
        } catch (const vxRuntimeException&) {
        }
    }
}
