// The text block handler (types 2, 3, 4): the independent blocks, scanToken's escapes and
// capitalisation, line mode, round trips through the forward transform, and the blocks that
// must fail.
#include "vx/handlers/text/TextDecompressHandler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/Exceptions.h"
#include "foundation/Messages.h"
#include "tests/support/TestSupport.h"
#include "tests/vx/handlers/HandlerHarness.h"

namespace {

using handler_test::Bytes;
using handler_test::decodeFragments;
using handler_test::expectSameBytes;

// A block of the independent set as a whole block (u16 type first).
Bytes sharedBlock(const std::string& name, int type) {
    Bytes block = {static_cast<uint8_t>(type), static_cast<uint8_t>(type >> 8)};
    const Bytes payload = testing_support::readWholeFile(testing_support::dataPath("text/" + name + "/block.bin"));
    block.insert(block.end(), payload.begin(), payload.end());
    return block;
}

struct SharedCase {
    const char* name;
    int type;
    std::vector<uint64_t> lengths;
    std::vector<uint32_t> crcs;
    const char* error;  // the whole message text, or null
};

const SharedCase kSharedBlocks[] = {
    {"english_prose", 2, {1008}, {0xca8d1aae}, nullptr},
    {"space_before_punct", 2, {410}, {0x4781d3a9}, nullptr},
    {"reflowed_lines", 2, {1345}, {0xc17ce3d1}, nullptr},
    {"cyrillic_cp1251", 4, {747}, {0xc9d5f718}, nullptr},
    {"mixed_latin_first", 3, {700, 600, 467, 398, 400, 47, 309},
     {0x586434ae, 0x3950302d, 0x11de880f, 0x1062964a, 0xda01da8e, 0xaed59ba7, 0x7ae07f5f}, nullptr},
    {"dictionary_flag", 2, {12, 0}, {}, "(vxVX_TextDecompressHandler:182) Cannot find the dictionary file for the text encoding language."},
    {"dictionary_ranges_unterminated", 3, {12, 0}, {},
     "(vxVX_TextDecompressHandler:176) Error in data stream, unable to complete decoding"},
};

TEST(TextHandler, IndependentBlocksDecodeAsTheirMetaSays) {
    loadMessages();
    for (const SharedCase& c : kSharedBlocks) {
        SCOPED_TRACE(c.name);
        const Bytes block = sharedBlock(c.name, c.type);
        if (c.error) {
            try {
                decodeFragments(block, c.lengths);
                ADD_FAILURE() << "no error";
            } catch (const vxRuntimeException& e) {
                EXPECT_EQ(e.utf8(), c.error);
            }
            continue;
        }
        std::vector<Bytes> out;
        ASSERT_NO_THROW(out = decodeFragments(block, c.lengths));
        for (size_t i = 0; i < c.lengths.size(); i++) {
            const Bytes expected = testing_support::readWholeFile(
                testing_support::dataPath("text/" + std::string(c.name) + "/out_" + std::to_string(i) + ".bin"));
            expectSameBytes(expected, out[i], "fragment " + std::to_string(i));
            EXPECT_EQ(crc32Bzip2(out[i].data(), out[i].size()), c.crcs[i]) << "fragment " << i;
        }
    }
}

}  // namespace
