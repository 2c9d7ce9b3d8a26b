// Block type 17: record streams whose records of types 1 to 6 carry row and column deltas.
#include <gtest/gtest.h>

#include "vx/handlers/HandlerHarness.h"

using namespace handler_test;

namespace {

// Writes the low byte first, so 0x1234 becomes 34 12. Record headers and their row and column
// fields all go through here.
void put16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

// Builds a four-byte header of type and size, then the fields, then fill bytes up to the stated
// size. The final resize matters when the size is smaller than the fields: size 3 with two fields
// gives 4 + 3 = 7 bytes, cutting the second field in half.
Bytes record(uint16_t type, uint16_t size, std::initializer_list<uint16_t> fields, uint8_t fill = 0x5A) {
    Bytes r;
    put16(r, type);
    put16(r, size);
    for (uint16_t f : fields) put16(r, f);
    while (r.size() < 4u + size) r.push_back(fill);
    r.resize(4u + size);
    return r;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes block(const Bytes& stored) { return vxw::singleStreamBlock(17, vxw::fastStreamCodec(), stored); }

}  // namespace

TEST(XLSHandler, RebuildsRowsAndColumnsFromDeltas) {
    struct Case {
        const char* name;
        Bytes stored, expected;
    };
    // The expected values follow from running sums in which the row starts at 0 and the column at
    // 0xFFFF. Stored {5, 1} gives row 0 + 5 = 5 and column 0xFFFF + 1 = 0 in 16 bits; {0, 2} then
    // gives row 5 and column 2. In the wrapping case the row goes 1 + 0xFFFF = 0.
    const Case cases[] = {
        {"deltas 5,1 then 0,2", cat({record(3, 8, {5, 1}), record(6, 7, {0, 2})}),
         cat({record(3, 8, {5, 0}), record(6, 7, {5, 2})})},
        {"a delta sum wraps", cat({record(1, 7, {1, 1}), record(2, 9, {0xFFFF, 0})}),
         cat({record(1, 7, {1, 0}), record(2, 9, {0, 0})})},
        {"types 0 and 7, and size below 7, are copied", cat({record(0, 8, {5, 5}), record(7, 8, {5, 5}), record(4, 6, {5, 5})}),
         cat({record(0, 8, {5, 5}), record(7, 8, {5, 5}), record(4, 6, {5, 5})})},
        {"fragment of 7 bytes", {1, 0, 9, 0, 1, 2, 3}, {1, 0, 9, 0, 1, 2, 3}},
        // 8 bytes left: the header and the four delta bytes are still taken as a record.
        {"8 bytes left", cat({record(0, 0, {}), record(5, 40, {3, 4})}), cat({record(0, 0, {}), record(5, 40, {3, 3})})},
    };
    for (const Case& c : cases) {
        // A record whose size runs past the fragment's end is cut there.
        const uint64_t length = std::string(c.name) == "8 bytes left" ? 4 + 8 : c.expected.size();
        const auto out = decodeFragments(block(c.stored), {length});
        expectSameBytes(Bytes(c.expected.begin(), c.expected.begin() + static_cast<long>(length)), out[0], c.name);
    }
}

TEST(XLSHandler, RoundTripsRecordStreamsInFragments) {
    // Records of types 1 to 6 with rows and columns that creep forward, other types, short
    // payloads, and fragments of fewer than 8 bytes.
    Bytes data;
    uint32_t seed = 99;
    // The comma operator first advances the seed and then returns bits 16 to 30, a value from 0 to
    // 32767. The fixed starting seed makes every run test the same data.
    auto rnd = [&]() { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    uint16_t row = 0, column = 0;
    for (int i = 0; i < 600; i++) {
        const uint16_t type = static_cast<uint16_t>(rnd() % 10);
        const uint16_t size = static_cast<uint16_t>(rnd() % 20);
        if (rnd() % 4 == 0) row++;
        column = static_cast<uint16_t>(rnd() % 3 ? column + 1 : 0);
        data = cat({data, record(type, size, {row, column}, static_cast<uint8_t>(rnd()))});
    }
    // The cuts ignore record borders and must stay in ascending order. They give fragments of 5,
    // 7, 2988, 3 and 7 bytes and so on, with 6 at the end.
    const std::vector<size_t> cuts = {0, 5, 12, 3000, 3003, 3010, 6100, data.size() - 6, data.size()};
    std::vector<vxw::Span> parts;
    std::vector<FileFragment> frags;
    for (size_t i = 0; i + 1 < cuts.size(); i++) {
        parts.push_back({data.data() + cuts[i], cuts[i + 1] - cuts[i]});
        // Each fragment goes to file 0 at its own offset in the data, so the joined output must
        // equal the whole stream.
        frags.push_back({0, cuts[i], cuts[i + 1] - cuts[i], kFragmentWrite | kFragmentCheck,
                         crc32Bzip2(data.data() + cuts[i], cuts[i + 1] - cuts[i])});
    }
    const ExtractRun run = extractBlock(vxw::xlsBlock(vxw::fastStreamCodec(12), parts), frags, 1, "xls-roundtrip");
    EXPECT_FALSE(run.crcFailed);
    expectSameBytes(data, run.files[0], "record stream");
}
