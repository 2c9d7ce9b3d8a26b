/*
 * Checks the two steps that lead from a block's header to its decoder. readCodecHeader turns a few
 * bytes into a CodecHeader whose length depends on the codec id, and createDecompressor then
 * builds a decoder from those fields or throws. The steps are tested apart because a header can
 * parse well and still name a codec that cannot be built.
 */
#include "compression/CodecFactory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/Exceptions.h"
#include "io/AbstractFile.h"
#include "tests/compression/MemorySource.h"

namespace {

CodecHeader parse(const std::vector<uint8_t>& bytes, uint64_t* consumed = nullptr) {
    vxFile stream(new MemoryFile());
    stream.write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    stream.flush();
    stream.seek(0, 0);
    CodecHeader h;
    readCodecHeader(stream, h);
    if (consumed) *consumed = stream.tell();
    return h;
}

TEST(CodecFactory, HeaderFields) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int id;
        uint32_t param, param2;
        int fastParam, ppmdOrder, bitStreamParam;
        uint64_t length;
    };
    // Multi-byte parameters are little-endian: 00 00 40 00 gives 4 << 20. A first byte with its
    // high bit set starts a three-byte id, its low seven bits on top: 85 01 00 gives 0x050001. The
    // length column matters because a wrong count would leave the stream off the start of the data
    // that follows.
    const Case cases[] = {
        {"directory sections", {0x0B, 0x00, 0x00, 0x40, 0x00, 0x08}, 11, 4u << 20, 0, 8, 0, 0, 6},
        {"plain distances", {0x0C, 0x78, 0x56, 0x34, 0x12, 0x03}, 12, 0x12345678, 0, 3, 0, 0, 6},
        {"external literals", {0x0F, 0x00, 0x00, 0x10, 0x00}, 15, 1u << 20, 0, 0, 0, 0, 5},
        {"two parameters", {0x01, 1, 0, 0, 0, 2, 0, 0, 0}, 1, 1, 2, 0, 0, 0, 9},
        {"ppmd", {0x0E, 0xFF, 0x0B}, 14, 1024u << 20, 0, 0, 3, 0, 3},
        {"bit stream", {0x04, 0x11}, 4, 0, 0, 0, 0, 0x11, 2},
        {"ulmix", {0x05, 0x00, 0x00, 0x00, 0x08}, 5, 0x08000000, 0, 0, 0, 0, 5},
        {"extended fast", {0x80, 0x0B, 0x00, 0x00, 0x00, 0x40, 0x00, 0x07}, 11, 4u << 20, 0, 7, 0, 0, 8},
        {"extended unknown", {0x85, 0x01, 0x00, 0x10, 0x00, 0x00, 0x00}, 0x050001, 16, 0, 0, 0, 0, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t consumed = 0;
        CodecHeader h = parse(c.bytes, &consumed);
        EXPECT_EQ(h.codecId, c.id);
        EXPECT_EQ(h.codecParam, c.param);
        EXPECT_EQ(h.codecParam2, c.param2);
        EXPECT_EQ(h.fastParam, c.fastParam);
        EXPECT_EQ(h.ppmdOrder, c.ppmdOrder);
        EXPECT_EQ(h.bitStreamParam, c.bitStreamParam);
        EXPECT_EQ(consumed, c.length);
    }
}

TEST(CodecFactory, IdsWithoutDecoderCannotBeHandled) {
    // 0x050001 also appears among the headers that parse above, so the refusal comes at creation.
    // It must be an exception, not a null pointer.
    for (int id : {0, 1, 2, 10, 13, 16, 0x050001}) {
        SCOPED_TRACE(id);
        CodecHeader h;
        h.codecId = id;
        h.codecParam = 1 << 20;
        MemorySource src(std::vector<uint8_t>(64, 0));
        EXPECT_THROW(createDecompressor(h, &src), vxCannotHandleBlockException);
    }
}

TEST(CodecFactory, FastIdsBuildTheirDecoder) {
    for (int id : {11, 12, 15}) {
        SCOPED_TRACE(id);
        CodecHeader h;
        h.codecId = id;
        h.codecParam = 1 << 20;
        h.fastParam = 8;
        MemorySource src(std::vector<uint8_t>(64, 0xFF));
        vxIDecompressor* d = createDecompressor(h, &src);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->queryInterface(111), d);
        EXPECT_EQ(d->queryInterface(3), nullptr);
        // The caller ends the decoder's life through release(), not delete.
        d->release();
    }
}

}  // namespace
