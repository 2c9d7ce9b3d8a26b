// The Ulmix decoder (codec 5) against the independent streams, round trips through the
// encoder twin, and damaged streams.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compression/CodecFactory.h"
#include "compression/ulmix/UlmixBase.h"
#include "foundation/Exceptions.h"
#include "tests/compression/MemorySource.h"
#include "tests/support/TestSupport.h"
#include "writer/ulmix/UlmixEncoder.h"

using testing_support::dataPath;
using testing_support::firstDifference;
using testing_support::readWholeFile;

namespace {

// Small budgets keep construction quick: anything below about 7.5 MB gives the minimum plan.
constexpr uint32_t kSmallBudget = 8388608;

std::vector<uint8_t> decode(const std::vector<uint8_t>& coded, uint32_t budget, size_t size,
                            const std::vector<uint32_t>& pieces = {}) {
    MemorySource source(coded);
    CodecHeader header;
    header.codecId = 5;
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

std::vector<uint8_t> englishText(size_t size) {
    static const char* words[] = {"the ", "archive ", "holds ", "blocks ", "of ", "data, ", "and ", "each ",
                                  "block ", "carries ", "a ", "checksum. ", "When ", "reading\n", "it ", "decodes "};
    std::vector<uint8_t> out;
    uint32_t r = 12345;
    while (out.size() < size) {
        r = r * 1103515245u + 12345u;
        const char* w = words[(r >> 16) % 16];
        out.insert(out.end(), w, w + std::strlen(w));
    }
    out.resize(size);
    return out;
}

}  // namespace

// Every independent stream decodes to its expected bytes.
TEST(UlmixDecompressorTest, IndependentStreams) {
    for (const char* name : {"single_byte", "all_zero", "english_text", "image_on_off"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> coded = readWholeFile(dataPath(std::string("ulmix/") + name + ".bin"));
        const std::vector<uint8_t> expected = readWholeFile(dataPath(std::string("ulmix/") + name + ".out"));
        ASSERT_FALSE(expected.empty());
        EXPECT_TRUE(sameBytes(decode(coded, kSmallBudget, expected.size()), expected));
    }
}
