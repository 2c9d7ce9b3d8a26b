// Password key derivation, key check values and key-file texts against the independent
// vectors file, for cipher types 1 to 7, both digest readings, salted and unsalted.
#include <gtest/gtest.h>

#include <cstring>

#include "cipher/CipherFactory.h"
#include "cipher/KeyDerivation.h"
#include "cipher/sha.h"
#include "tests/cipher/CryptoVectors.h"

using namespace cryptotest;

namespace {

// The password as the archive's password dialog hands it over: UTF-16 units. Taken from the
// UTF-16LE hex of the case when present (it also checks the UTF-8 text decodes to the same).
std::u16string passwordOf(const Json& c) {
    std::u16string text = utf16(c["password"].text);
    if (c.has("password_utf16le")) {
        std::vector<uint8_t> raw = fromHex(c["password_utf16le"].text);
        std::u16string fromRaw;
        // The low byte comes first, so 61 00 becomes 0x0061.
        for (size_t i = 0; i + 1 < raw.size(); i += 2) fromRaw += static_cast<char16_t>(raw[i] | raw[i + 1] << 8);
        EXPECT_TRUE(fromRaw == text) << "password text and its UTF-16LE form differ";
        return fromRaw;
    }
    return text;
}

// An unknown name marks the test as failed but still returns a digest, since the function has to
// return something and the caller goes on.
KeyDigest digestNamed(const std::string& name) {
    if (name == "SHA-256") return KeyDigest::Sha256;
    if (name == "SHA-384") return KeyDigest::Sha384;
    if (name == "SHA-512") return KeyDigest::Sha512;
    ADD_FAILURE() << "unknown digest " << name;
    return KeyDigest::Sha256;
}

// Runs one case through every step it has data for: choice of digest, key, check value and one
// cipher block. With expectDoubledReading the digest is chosen for twice the key length, otherwise
// for the key length itself. A failed ASSERT leaves only this helper, so the callers' loops go on
// with the next case.
void checkDerivation(const Json& c, bool expectDoubledReading) {
    const std::u16string password = passwordOf(c);
    const int n = c["key_length"].integer();
    std::vector<uint8_t> salt;
    if (!c["salt"].isNull()) salt = fromHex(c["salt"].text);
    // An unsalted case is passed as a null pointer, and an empty salt is treated the same way.
    const uint8_t* saltPtr = salt.empty() ? nullptr : salt.data();
    const KeyDigest named = digestNamed(c["hash"].text);

    KeyDigest chosen;
    if (expectDoubledReading)
        ASSERT_TRUE(keyDigestForDoubledLength(n, &chosen));
    else
        ASSERT_TRUE(keyDigestForLength(n, &chosen));
    EXPECT_EQ(chosen, named);

    // Starts as zeros, so that the loop below can detect bytes written beyond the n that were
    // asked for.
    uint8_t key[kMaxKeyBytes] = {};
    ASSERT_TRUE(deriveKey(password.data(), static_cast<int>(password.size()), n, saltPtr, named, key));
    EXPECT_EQ(toHex(key, static_cast<size_t>(n)), c["key"].text);
    for (int i = n; i < kMaxKeyBytes; i++) ASSERT_EQ(key[i], 0) << "byte " << i << " written past the key";

    // This overload is given no digest and picks one by the key length, so it must arrive at the
    // same key. It does not apply to the doubled reading, whose digest may be another.
    if (!expectDoubledReading) {
        uint8_t byLength[kMaxKeyBytes] = {};
        ASSERT_TRUE(deriveKey(vxString(password), n, saltPtr, byLength));
        EXPECT_EQ(toHex(byLength, static_cast<size_t>(n)), c["key"].text);
    }

    if (c.has("verifier")) {
        uint8_t verifier[20];
        keyVerifierOf(key, n, verifier);
        EXPECT_EQ(toHex(verifier, 20), c["verifier"].text);
    }
    // Uses the derived key in a real cipher, first decrypting the stored block and then encrypting
    // it back in place.
    if (c.has("block_ciphertext")) {
        const int type = c["cipher_type"].integer();
        ASSERT_EQ(cipherKeyLength(type), n);
        std::unique_ptr<vxBlockCipher> cipher = createBlockCipher(type, key);
        std::vector<uint8_t> block = fromHex(c["block_ciphertext"].text);
        cipher->decryptBlock(block.data());
        EXPECT_EQ(toHex(block), c["block_plaintext"].text);
        cipher->encryptBlock(block.data());
        EXPECT_EQ(toHex(block), c["block_ciphertext"].text);
    }
}

}  // namespace

TEST(KeyDerivationTest, DigestByKeyLengthForEveryCipherType) {
    const Json& cases = vectors()["kdf"];
    for (size_t i = 0; i < cases.items.size(); i++) {
        // Names the case in any failure message, since the checks themselves are in a shared
        // helper.
        SCOPED_TRACE("kdf case " + std::to_string(i) + ": " + cases.items[i]["note"].text);
        checkDerivation(cases.items[i], false);
    }
}

TEST(KeyDerivationTest, DigestOfTwiceTheKeyLength) {
    const Json& cases = vectors()["kdf_edge_case_reading"];
    // An empty list would let the test pass without checking a thing.
    ASSERT_FALSE(cases.items.empty());
    for (size_t i = 0; i < cases.items.size(); i++) {
        SCOPED_TRACE("edge-case reading " + std::to_string(i));
        checkDerivation(cases.items[i], true);
    }
}

TEST(KeyDerivationTest, KeyLengthsNoCipherUses) {
    const Json& cases = vectors()["kdf_other_lengths"];
    for (size_t i = 0; i < cases.items.size(); i++) {
        SCOPED_TRACE("other length " + std::to_string(i));
        checkDerivation(cases.items[i], false);
    }
}

// The opening's rule for archives of either reading: the check value decides which digest.
TEST(KeyDerivationTest, VerifiedKeyTriesBothDigests) {
    for (const char* group : {"kdf", "kdf_edge_case_reading"}) {
        bool first = true;
        for (const Json& c : vectors()[group].items) {
            const std::u16string password = passwordOf(c);
            const int n = c["key_length"].integer();
            std::vector<uint8_t> salt;
            if (!c["salt"].isNull()) salt = fromHex(c["salt"].text);
            std::vector<uint8_t> verifier = fromHex(c["verifier"].text);
            uint8_t key[kMaxKeyBytes] = {};
            // The call is not told which digest the case uses, so success in both groups shows
            // that both are tried. The key is compared as well, because it has to be the one that
            // the check value belongs to.
            EXPECT_TRUE(deriveVerifiedKey(vxString(password), n, salt.empty() ? nullptr : salt.data(), verifier.data(), key))
                << group << " " << c["cipher_type"].integer();
            EXPECT_EQ(toHex(key, static_cast<size_t>(n)), c["key"].text) << group;
            // Rejection is checked on the first case of each group only.
            if (!first) continue;
            first = false;
            verifier[19] ^= 1;  // a wrong password, as far as the check value can tell
            EXPECT_FALSE(deriveVerifiedKey(vxString(password), n, salt.empty() ? nullptr : salt.data(), verifier.data(), key));
        }
    }
}

// Above 64 bytes no digest is long enough: nothing is derived and the key keeps its content.
TEST(KeyDerivationTest, NoKeyAboveSixtyFourBytes) {
    uint8_t key[80];
    // A recognisable fill, so that the last loop can show that none of the refused calls wrote to
    // the key.
    std::memset(key, 0x77, sizeof key);
    KeyDigest d;
    EXPECT_FALSE(keyDigestForLength(65, &d));
    // Twice 33 is 66, just above the 64 bytes of the longest digest.
    EXPECT_FALSE(keyDigestForDoubledLength(33, &d));
    EXPECT_FALSE(deriveKey(vxString("abc"), 65, nullptr, key));
    // With the digest given, its own size is the limit: SHA-256 yields 32 bytes, one too few for
    // 33. A length of 0 is refused as well.
    EXPECT_FALSE(deriveKey(vxString("abc"), 33, nullptr, KeyDigest::Sha256, key));
    EXPECT_FALSE(deriveKey(vxString("abc"), 0, nullptr, KeyDigest::Sha256, key));
    for (uint8_t b : key) ASSERT_EQ(b, 0x77);
}

// A three-letter ASCII password is hashed as six bytes, each letter followed by a zero byte.
TEST(KeyDerivationTest, PasswordIsHashedAsUtf16LittleEndian) {
    const uint8_t six[6] = {'a', 0, 'b', 0, 'c', 0};
    uint8_t d[32];
    // One hash of the password and then 20000 hashes of the digest itself, 20001 in all. The first
    // 16 bytes of the last digest are the expected key for a 16-byte length without salt.
    sha256(six, 6, d);
    for (int i = 0; i < 20000; i++) sha256(d, 32, d);
    uint8_t key[16];
    ASSERT_TRUE(deriveKey(vxString("abc"), 16, nullptr, key));
    EXPECT_EQ(toHex(key, 16), toHex(d, 16));
}

TEST(KeyDerivationTest, KeyFileTexts) {
    for (const Json& c : vectors()["key_text"].items) {
        SCOPED_TRACE(c["note"].text);
        const std::u16string text = utf16(c["text"].text);
        const int n = c["key_length"].integer();
        uint8_t key[kMaxKeyBytes];
        // Filled with a nonzero value, so the check for zeros below proves that parseKeyText
        // clears the bytes after the key itself.
        std::memset(key, 0xEE, sizeof key);
        const bool ok = parseKeyText(text.data(), static_cast<int>(text.size()), n, key);
        // A null error field marks a text that must parse; any other case must be refused.
        if (c["error"].isNull()) {
            ASSERT_TRUE(ok);
            EXPECT_EQ(toHex(key, static_cast<size_t>(n)), c["key"].text);
            for (int i = n; i < kMaxKeyBytes; i++) ASSERT_EQ(key[i], 0) << "byte " << i << " not cleared";
            uint8_t verifier[20];
            keyVerifierOf(key, n, verifier);
            // The check value is optional here, and may be absent or null.
            if (c.has("verifier") && !c["verifier"].isNull()) {
                EXPECT_EQ(toHex(verifier, 20), c["verifier"].text);
            }
        } else {
            EXPECT_FALSE(ok);
            EXPECT_NE(c["error"].text.find("The cipher key file is not the correct length"), std::string::npos);
        }
        uint8_t again[kMaxKeyBytes];
        // The vxString overload must accept and refuse the same texts as the pointer version.
        EXPECT_EQ(parseKeyText(vxString(text), n, again), ok);
    }
}
