// Every cipher id against the published vectors (FIPS-197 appendices B and C, the Twofish
// paper's ecb_tbl/ecb_ival values, Square's reference vector and validation data) and the
// further triples of the independent vectors file, in both directions.
#include <gtest/gtest.h>

#include <cstring>

#include "cipher/CipherFactory.h"
#include "cipher/rijndael.h"
#include "cipher/square.h"
#include "cipher/twofish.h"
#include "tests/cipher/CryptoVectors.h"

using namespace cryptotest;

// Checks the block ciphers through createBlockCipher and against vectors parsed once from the
// shared JSON file. The first two tests compare with known results, with a fresh object for each
// key and then with one object rekeyed again and again. The third needs no vectors and checks that
// decryption undoes encryption, while the last two fix what the factory and the constructors do
// with ids and sizes they do not support. Ciphers work in place on 16-byte blocks, so the tests
// copy their data first.
TEST(BlockCipherTest, PublishedVectorsDecryptAndEncrypt) {
    int checked = 0;
    for (const Json& cipher : vectors()["ciphers"].items) {
        const int type = cipher["cipher_type"].integer();
        SCOPED_TRACE(cipher["name"].text);
        ASSERT_EQ(cipherKeyLength(type), cipher["key_length"].integer());
        for (const Json& v : cipher["vectors"].items) {
            SCOPED_TRACE(v["source"].text);
            std::vector<uint8_t> key = fromHex(v["key"].text);
            std::vector<uint8_t> plain = fromHex(v["plaintext"].text);
            std::vector<uint8_t> coded = fromHex(v["ciphertext"].text);
            ASSERT_EQ(key.size(), static_cast<size_t>(cipherKeyLength(type)));
            std::unique_ptr<vxBlockCipher> c = createBlockCipher(type, key.data());
            ASSERT_TRUE(c);
            EXPECT_EQ(c->blockLength, 16);
            EXPECT_EQ(c->keyLength, static_cast<int>(key.size()));

            std::vector<uint8_t> block = coded;
            c->decryptBlock(block.data());
            EXPECT_EQ(toHex(block), toHex(plain)) << "decrypt";
            block = plain;
            c->encryptBlock(block.data());
            EXPECT_EQ(toHex(block), toHex(coded)) << "encrypt";
            checked++;
        }
    }
    // Guards against a vectors file with too few entries, where the loops would pass without
    // checking much.
    EXPECT_GE(checked, 7);
}

// Keys set one after another on the same object must not leak state between schedules.
TEST(BlockCipherTest, RekeyingGivesTheSameResultAsAFreshObject) {
    for (const Json& cipher : vectors()["ciphers"].items) {
        const int type = cipher["cipher_type"].integer();
        const Json& list = cipher["vectors"];
        // Created without a key; setKey must come before the first block.
        std::unique_ptr<vxBlockCipher> reused = createBlockCipher(type);
        // Walks the list backwards, so keys arrive in another order than in the first test. The
        // test compares before it decrements, which keeps the unsigned index from wrapping: three
        // vectors give 2, 1, 0 and an empty list gives none.
        for (size_t i = list.items.size(); i-- > 0;) {
            const Json& v = list.items[i];
            std::vector<uint8_t> key = fromHex(v["key"].text);
            std::vector<uint8_t> block = fromHex(v["ciphertext"].text);
            reused->setKey(key.data());
            reused->decryptBlock(block.data());
            // Compared with the file's text directly, so the plaintext there has to be in
            // upper-case hex, as toHex writes it.
            EXPECT_EQ(toHex(block), v["plaintext"].text) << cipher["name"].text << " vector " << i;
        }
    }
}

// A longer buffer, block by block, as encrypted sections are laid out: encrypt then decrypt
// gives the original back for every cipher (a key of every length, a few thousand blocks).
TEST(BlockCipherTest, RoundTripOverManyBlocks) {
    for (int type = 1; type <= 7; type++) {
        uint8_t key[32];
        // Different bytes for each cipher id, wrapped to 8 bits: for type 1 they start 1, 38, 75,
        // and the eighth is 260 - 256 = 4. Ciphers with shorter keys use only the front of the
        // array.
        for (int i = 0; i < 32; i++) key[i] = static_cast<uint8_t>(i * 37 + type);
        std::unique_ptr<vxBlockCipher> c = createBlockCipher(type, key);
        std::vector<uint8_t> original(16 * 4096);
        uint32_t x = 12345u + static_cast<uint32_t>(type);
        for (uint8_t& b : original) {
            // A linear congruential generator gives the same data on each run. The top byte is
            // taken because the low bits of such a generator repeat after short periods.
            x = x * 1103515245u + 12345u;
            b = static_cast<uint8_t>(x >> 24);
        }
        std::vector<uint8_t> data = original;
        // Each block is encrypted on its own, with no chaining between neighbours.
        for (size_t off = 0; off < data.size(); off += 16) c->encryptBlock(data.data() + off);
        EXPECT_NE(data, original);
        for (size_t off = 0; off < data.size(); off += 16) c->decryptBlock(data.data() + off);
        for (size_t i = 0; i < data.size(); i++) {
            // Reports the first differing offset and stops, instead of printing two 64 KB buffers.
            if (data[i] != original[i]) {
                ADD_FAILURE() << "cipher " << type << ": first difference at offset " << i;
                break;
            }
        }
    }
}

TEST(BlockCipherTest, FactoryKnowsIdsOneToSevenOnly) {
    // The values just outside the valid range on both sides, and some far from it.
    for (int type : {0, 8, 9, 127, -1}) {
        EXPECT_EQ(createBlockCipher(type), nullptr) << type;
        EXPECT_EQ(cipherKeyLength(type), 0) << type;
    }
    // The cast proves the concrete class. The object lives only to the end of the statement, so
    // just the null check is made.
    EXPECT_NE(dynamic_cast<vxSquareBlockCipher*>(createBlockCipher(kCipherSquare).get()), nullptr);
    for (int type : {kCipherRijndael128, kCipherRijndael192, kCipherRijndael256})
        EXPECT_NE(dynamic_cast<vxRijndaelBlockCipher*>(createBlockCipher(type).get()), nullptr);
    for (int type : {kCipherTwofish128, kCipherTwofish192, kCipherTwofish256})
        EXPECT_NE(dynamic_cast<vxTwoFishBlockCipher*>(createBlockCipher(type).get()), nullptr);
}

TEST(BlockCipherTest, ConstructorsLeaveLengthsUnsetForOtherSizes) {
    // The constructors take the key size in bits. Neither 100 nor 64 is supported here, and a
    // length of 0 is how the object shows it; 192 bits below give 192 / 8 = 24 bytes.
    vxRijndaelBlockCipher r(100);
    vxTwoFishBlockCipher t(64);
    EXPECT_EQ(r.keyLength, 0);
    EXPECT_EQ(r.blockLength, 0);
    EXPECT_EQ(t.keyLength, 0);
    EXPECT_EQ(t.blockLength, 0);
    vxRijndaelBlockCipher r192(192);
    EXPECT_EQ(r192.keyLength, 24);
    EXPECT_EQ(r192.blockLength, 16);
}
