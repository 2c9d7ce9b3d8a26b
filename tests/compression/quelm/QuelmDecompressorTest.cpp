// The Quelm decoders (codec ids 6 to 9) against the independent streams, round trips through
// the encoder twin, and damaged streams.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compression/CodecFactory.h"
#include "compression/quelm/QuelmBase.h"
#include "foundation/Exceptions.h"
#include "tests/compression/MemorySource.h"
#include "tests/support/TestSupport.h"

using testing_support::dataPath;
using testing_support::firstDifference;
using testing_support::readWholeFile;

namespace {

std::vector<uint8_t> decode(const std::vector<uint8_t>& coded, int codecId, uint32_t budget, size_t size,
                            const std::vector<uint32_t>& pieces = {}) {
    MemorySource source(coded);
    CodecHeader header;
    header.codecId = codecId;
    header.codecParam = budget;
    vxIDecompressor* d = createDecompressor(header, &source);
    std::vector<uint8_t> out(size);
    try {
        size_t done = 0;
        for (uint32_t n : pieces) {
            d->decompress(out.data() + done, n);
            done += n;
        }
        if (done < size) d->decompress(out.data() + done, static_cast<uint32_t>(size - done));
    } catch (...) {
        d->release();
        throw;
    }
    d->release();
    return out;
}

::testing::AssertionResult sameBytes(const std::vector<uint8_t>& got, const std::vector<uint8_t>& expected) {
    const long long at = firstDifference(got, expected);
    if (at < 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "first difference at offset " << at << " of " << expected.size();
}

struct StreamCase {
    const char* name;
    int codecId;
    uint32_t budget;
};

}  // namespace

// Every independent stream decodes to its expected bytes.
TEST(QuelmDecompressorTest, IndependentStreams) {
    const StreamCase cases[] = {
        {"v0_binary", 6, 8388608},       {"v0_image_rgba_mode0", 6, 8388608}, {"v0_text", 6, 8388608},
        {"v1_binary", 7, 8388608},       {"v1_text", 7, 6291456},             {"v2_image_modes", 8, 8388608},
        {"v2_text", 8, 8388608},         {"v3_image", 9, 8388608},            {"v3_text_4mib", 9, 4194304},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> coded = readWholeFile(dataPath(std::string("quelm/") + c.name + ".bin"));
        const std::vector<uint8_t> expected = readWholeFile(dataPath(std::string("quelm/") + c.name + ".out"));
        ASSERT_FALSE(expected.empty());
        EXPECT_TRUE(sameBytes(decode(coded, c.codecId, c.budget, expected.size()), expected));
    }
}
