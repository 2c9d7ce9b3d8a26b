// Square's key schedule and table orientation. Three choices are pinned here by the
// reference vector: the affine matrix row 0xD6 makes the most significant bit of the S-box
// output, the key evolution rotates the last row so that its byte 1 comes first (right by 8
// bits in little-endian word terms) with the round offset in byte 0, and the table-driven
// inverse cipher ends with theta(k0), not k0.
#include <gtest/gtest.h>

#include "cipher/square.h"
#include "tests/cipher/CryptoVectors.h"

using namespace cryptotest;

namespace {

std::string rowsHex(const uint32_t (&rows)[4]) {
    uint8_t bytes[16];
    for (int i = 0; i < 16; i++) bytes[i] = static_cast<uint8_t>(rows[i / 4] >> (8 * (i % 4)));
    return toHex(bytes, 16);
}

}  // namespace

TEST(SquareTest, KeyScheduleMatchesReference) {
    const Json& s = vectors()["square_schedule"];
    std::vector<uint8_t> key = fromHex(s["key"].text);
    uint32_t evolved[vxSquareBlockCipher::kRounds + 1][4];
    squareEvolveKey(key.data(), evolved);
    vxSquareBlockCipher cipher;
    cipher.setKey(key.data());
    for (int r = 0; r <= vxSquareBlockCipher::kRounds; r++) {
        EXPECT_EQ(rowsHex(evolved[r]), s["evolved_keys"].items[r].text) << "evolved key " << r;
        EXPECT_EQ(rowsHex(cipher.encryptionKeys[r]), s["encryption_round_keys"].items[r].text) << "encryption key " << r;
        EXPECT_EQ(rowsHex(cipher.decryptionKeys[r]), s["decryption_round_keys"].items[r].text) << "decryption key " << r;
    }
}
