// Block type 11: fixed-length records stored column group by column group.
#include <gtest/gtest.h>

#include "vx/handlers/HandlerHarness.h"
#include "vx/handlers/StructuredDecompressHandler.h"

using namespace handler_test;

namespace {

// A block of type 11 around an already column-ordered stream.
Bytes storedBlock(int recordLength, int groupWidth, const Bytes& columns) {
    const vxw::StreamCodec codec = vxw::fastStreamCodec();
    Bytes block = vxw::singleStreamBlock(11, codec, {});
    block.resize(2 + codec.header.size());
    block.push_back(static_cast<uint8_t>(recordLength));
    block.push_back(static_cast<uint8_t>(groupWidth));
    const Bytes coded = codec.encode(columns.data(), columns.size(), {});
    block.insert(block.end(), coded.begin(), coded.end());
    return block;
}

// Records of `width` bytes: a counter, a slowly changing field, text and padding.
Bytes table(size_t width, size_t bytes) {
    Bytes out;
    for (uint32_t r = 0; out.size() < bytes; r++)
        for (size_t c = 0; c < width; c++) {
            uint8_t b = 0;
            if (c < 4) b = static_cast<uint8_t>((r * 3) >> (8 * c));
            else if (c < 6) b = static_cast<uint8_t>((r / 10) >> (8 * (c - 4)));
            else if (c < width / 2) b = static_cast<uint8_t>('A' + (r + c) % 26);
            out.push_back(b);
        }
    out.resize(bytes);
    return out;
}

}  // namespace

TEST(StructuredHandler, ScattersColumnGroupsBackIntoRecords) {
    // R = 6, G = 4, L = 12: bytes 0..3 of both records, then bytes 4 and 5 of both.
    const Bytes columns = {0, 1, 2, 3, 6, 7, 8, 9, 4, 5, 10, 11};
    expectSameBytes({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, decodeFragments(storedBlock(6, 4, columns), {12})[0], "R6 G4");
    // L = 10 is not a multiple of 6: the partial record gets only the columns below 10.
    const Bytes partial = {0, 1, 2, 3, 6, 7, 8, 9, 4, 5};
    expectSameBytes({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, decodeFragments(storedBlock(6, 4, partial), {10})[0], "partial record");
}

TEST(StructuredHandler, RoundTripsTablesOfSeveralRecordWidths) {
    struct Case {
        int recordLength, groupWidth;
        size_t length;
    };
    const Case cases[] = {{24, 4, 24 * 150 + 10}, {6, 4, 1805}, {13, 1, 1268}, {200, 8, 4150}, {16, 3, 2078},
                          {1, 1, 777},          {255, 255, 600}, {7, 200, 70}, {5, 2, 3}};
    for (const Case& c : cases) {
        const Bytes data = table(static_cast<size_t>(c.recordLength), c.length);
        const Bytes block = vxw::structuredBlock(vxw::fastStreamCodec(), data.data(), data.size(), c.recordLength, c.groupWidth);
        const std::string name = "R" + std::to_string(c.recordLength) + " G" + std::to_string(c.groupWidth);
        expectSameBytes(data, decodeFragments(block, {c.length})[0], name);
        // Without an output the bytes are rebuilt in memory for the CRC.
        EXPECT_EQ(fragmentCrcs(block, {c.length})[0], crc32Bzip2(data.data(), data.size())) << name;
    }
}

TEST(StructuredHandler, FragmentsPastTheMemoryLimitAreScatteredInTheOutput) {
    // Past the in-memory limit the handler seeks in the output (a memory file filled with
    // zeros when only the CRC is wanted); the output file already holds other bytes around
    // the fragment, which is written at offset 100.
    const size_t length = 20000;
    const Bytes data = table(10, length);
    const Bytes block = vxw::structuredBlock(vxw::fastStreamCodec(15), data.data(), data.size(), 10, 3);
    for (bool withOutput : {true, false}) {
        vxFile* stream = streamOver(block);
        QuietProgress progress;
        vxVX_DecompressHandler* h = createDecompressHandler(3, stream, &progress);
        auto* structured = dynamic_cast<vxVX_StructuredDecompressHandler*>(h);
        ASSERT_NE(structured, nullptr);
        structured->inMemoryLimit = 1000;
        vxFile* out = withOutput ? streamOver(Bytes(length + 200, 0xEE)) : nullptr;
        CrcState crc;
        crc.reset();
        h->decodeFragment(100, length, 0, &crc, out);
        EXPECT_EQ(crc.result(), crc32Bzip2(data.data(), data.size()));
        if (out) {
            Bytes expected(length + 200, 0xEE);
            std::copy(data.begin(), data.end(), expected.begin() + 100);
            expectSameBytes(expected, contents(out), "scattered into the file");
            RefCounted::release(out);
        }
        delete h;
        RefCounted::release(stream);
    }
}

TEST(StructuredHandler, RecordLengthZeroWritesNothing) {
    // The memory file for the CRC holds L zero bytes; nothing is decoded.
    const Bytes block = storedBlock(0, 1, {});
    const Bytes zeros(100, 0);
    EXPECT_EQ(fragmentCrcs(block, {100})[0], crc32Bzip2(zeros.data(), zeros.size()));
}

TEST(StructuredHandler, FragmentWithoutOutputOrCrcReadsOnlyItsHeader) {
    const vxw::StreamCodec codec = vxw::fastStreamCodec();
    Bytes block = vxw::singleStreamBlock(11, codec, {});
    block.resize(2 + codec.header.size());
    for (uint8_t b : {6, 4, 0xAB}) block.push_back(b);
    vxFile* stream = streamOver(block);
    QuietProgress progress;
    vxVX_DecompressHandler* h = createDecompressHandler(3, stream, &progress);
    h->decodeFragment(0, 12, 0, nullptr, nullptr);
    EXPECT_EQ(stream->readU8(), 0xAB);
    delete h;
    RefCounted::release(stream);
}

TEST(StructuredHandler, GroupWidthZeroIsADataError) {
    const Bytes block = storedBlock(6, 0, Bytes(12, 1));
    EXPECT_TRUE(failsWithDataError([&] { decodeFragments(block, {12}); }));
    EXPECT_THROW(vxw::structuredBlock(vxw::fastStreamCodec(), nullptr, 0, 6, 0), vxw::TransformError);
}
