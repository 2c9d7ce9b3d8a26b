/*
 * Pins the packed date and time codes and the variable-length integers to known values, and checks
 * that encoding gives back what was decoded. Dates count days from 1 January 1980 and times count
 * steps of two seconds. The integer test reads through a small in-memory reader, whose end
 * position shows whether a value was read back in exactly the bytes it was written in.
 */
#include <gtest/gtest.h>

#include <vector>

#include "io/DateTime.h"
#include "io/VarInt.h"
#include "io/vxFile.h"

namespace {

TEST(DateTimeTest, DecodesAcrossLeapYearsAnd2100) {
    struct Case { uint16_t date; int y, m, d; };
    // Day 31 is 1 February, so 59 is the leap day of 1980. 2100 has none: 43888 is 28 February and
    // 43889 is already 1 March.
    const Case cases[] = {
        {0, 1980, 1, 1},      {59, 1980, 2, 29},     {60, 1980, 3, 1},      {366, 1981, 1, 1},
        {43829, 2099, 12, 31}, {43830, 2100, 1, 1},  {43888, 2100, 2, 28},  {43889, 2100, 3, 1},
        {65535, 2159, 6, 6},
    };
    for (const auto& c : cases) {
        CalendarTime t = decodeDateTime(c.date, 0);
        EXPECT_EQ(t.year, c.y) << c.date;
        EXPECT_EQ(t.month, c.m) << c.date;
        EXPECT_EQ(t.day, c.d) << c.date;
        EXPECT_EQ(encodeDate(c.y, c.m, c.d), c.date);
    }
    // 10:40:58 is 38,458 seconds, and half of that is 19,229.
    CalendarTime t = decodeDateTime(0, 19229);
    EXPECT_EQ(t.hour, 10);
    EXPECT_EQ(t.minute, 40);
    EXPECT_EQ(t.second, 58);
    EXPECT_EQ(encodeTime(10, 40, 58), 19229);
}

TEST(DateTimeTest, FileTimeOfKnownInstants) {
    // 1 January 1980 00:00:00 and 1 January 2000 12:00:00, as FILETIME values.
    EXPECT_EQ(dateTimeToFileTime(0, 0), 119600064000000000ULL);
    // FILETIME counts 100 ns units, so the added noon is 43,200 seconds times 10,000,000.
    EXPECT_EQ(dateTimeToFileTime(encodeDate(2000, 1, 1), encodeTime(12, 0, 0)), 125911584000000000ULL + 432000000000ULL);
}

// The least a reader needs here: past the end it gives 0 and does not advance.
struct Bytes {
    std::vector<uint8_t> data;
    size_t at = 0;
    uint8_t readU8() { return at < data.size() ? data[at++] : 0; }
};

TEST(DateTimeTest, VariableLengthIntegers) {
    struct Case { std::vector<uint8_t> bytes; uint32_t value; };
    // The leading one bits of the first byte tell how many bytes follow, and its remaining bits
    // are the highest ones: 0x81 0x02 is 1 * 256 + 2 = 258.
    const Case cases32[] = {
        {{0x7F}, 0x7F},
        {{0x81, 0x02}, 258},
        {{0xC1, 0x02, 0x03}, 0x010203},
        {{0xE1, 0x02, 0x03, 0x04}, 0x01020304},
        {{0xFF, 0x12, 0x34, 0x56, 0x78}, 0x12345678},
        {{0x81}, 256},  // a missing byte reads as 0
    };
    for (const auto& c : cases32) {
        Bytes b{c.bytes};
        EXPECT_EQ(readVarU32(b), c.value);
    }
    const std::vector<uint8_t> u64max = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    Bytes m{u64max};
    EXPECT_EQ(readVarU64(m), ~0ULL);
    const std::vector<uint8_t> fe = {0xFE, 1, 2, 3, 4, 5, 6, 7};
    Bytes f{fe};
    EXPECT_EQ(readVarU64(f), 0x01020304050607ULL);

    // Mostly neighbours on both sides of a length change, such as 127 and 128, or 2^56 - 1 and
    // 2^56.
    for (uint64_t v : {0ULL, 127ULL, 128ULL, 16383ULL, 16384ULL, 0xFFFFFFFFULL, 1ULL << 48, (1ULL << 56) - 1,
                       1ULL << 56, ~0ULL}) {
        std::vector<uint8_t> out;
        writeVarU64(out, v);
        Bytes b{out};
        EXPECT_EQ(readVarU64(b), v);
        EXPECT_EQ(b.at, out.size());
        if (v <= 0xFFFFFFFFULL) {
            std::vector<uint8_t> o32;
            writeVarU32(o32, static_cast<uint32_t>(v));
            Bytes b32{o32};
            EXPECT_EQ(readVarU32(b32), v);
            EXPECT_EQ(b32.at, o32.size());
        }
    }
}

}  // namespace
