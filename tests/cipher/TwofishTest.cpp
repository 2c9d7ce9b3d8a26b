// Twofish's own checks of its state and arguments: each failure is an internal runtime
// exception from "cipher/twofish" with its line.
#include <gtest/gtest.h>

#include <string>

#include "cipher/twofish.h"
#include "foundation/Exceptions.h"

namespace {

template <typename F>
std::string failureOf(F f) {
    try {
        f();
    } catch (const vxRuntimeException& e) {
        EXPECT_EQ(e.internal, 1);
        EXPECT_STREQ(e.sourceFile, "cipher/twofish");
        EXPECT_GT(e.line, 0);
        return e.utf8();
    }
    return "(no exception)";
}

// "(cipher/twofish:LINE) text" with any line number.
void expectMessage(const std::string& got, const std::string& text) {
    const std::string prefix = "(cipher/twofish:";
    ASSERT_EQ(got.compare(0, prefix.size(), prefix), 0) << got;
    size_t close = got.find(") ");
    ASSERT_NE(close, std::string::npos) << got;
    for (size_t i = prefix.size(); i < close; i++) ASSERT_TRUE(got[i] >= '0' && got[i] <= '9') << got;
    EXPECT_EQ(got.substr(close + 2), text);
}

}  // namespace

TEST(TwofishTest, FailureMessages) {
    const uint8_t key[40] = {};
    TwofishKey out;
    const TwofishTables& tables = twofishTables();
    const TwofishTables empty;  // never built

    expectMessage(failureOf([&] { twofishPrepareKey(empty, key, 16, &out); }),
                  "Twofish implementation was not initialised.");
    expectMessage(failureOf([&] { twofishPrepareKey(tables, key, 33, &out); }),
                  "Twofish_prepare_key: illegal key length");
    expectMessage(failureOf([&] { twofishPrepareKey(tables, key, -1, &out); }),
                  "Twofish_prepare_key: illegal key length");
    for (int cycles : {0, 1, 5}) {
        expectMessage(failureOf([&] { twofishH(tables, 0, key, cycles); }), "Twofish h(): Illegal argument");
        expectMessage(failureOf([&] { twofishFillKeyedSboxes(tables, key, cycles, &out); }),
                      "Twofish fill_keyed_sboxes(): Illegal argument");
    }
}

// Short keys are zero-padded: a 10-byte key is the 16-byte key with six zero bytes, a 20-byte
// key the 24-byte one, a 32-byte key stays as it is.
TEST(TwofishTest, ShortKeysAreZeroPadded) {
    const TwofishTables& tables = twofishTables();
    uint8_t key[32] = {};
    for (int i = 0; i < 32; i++) key[i] = static_cast<uint8_t>(0xA0 + i);
    struct Case {
        int shortLength, paddedLength;
    } cases[] = {{0, 16}, {10, 16}, {20, 24}, {25, 32}};
    for (const Case& c : cases) {
        uint8_t padded[32] = {};
        for (int i = 0; i < c.shortLength; i++) padded[i] = key[i];
        TwofishKey a, b;
        twofishPrepareKey(tables, key, c.shortLength, &a);
        twofishPrepareKey(tables, padded, c.paddedLength, &b);
        uint8_t x[16] = {1, 2, 3}, y[16] = {1, 2, 3};
        twofishEncrypt(a, x);
        twofishEncrypt(b, y);
        EXPECT_EQ(std::string(x, x + 16), std::string(y, y + 16)) << c.shortLength;
    }
}
