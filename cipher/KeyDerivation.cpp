/*
 * Turns passwords and key-file text into cipher keys and checks a key against a stored verifier. A
 * password is hashed once, its digest is rehashed in place for a fixed number of rounds, and the
 * front of the last digest becomes the key. The checking path repeats this for each digest that
 * could apply until the verifier matches. Key-file text skips hashing and is read as hexadecimal
 * digits. Nothing is kept between calls.
 */
#include "cipher/KeyDerivation.h"

#include <cstring>

#include "cipher/sha.h"

namespace {

constexpr int kDeriveRounds = 20000;

// An incremental hash over any of the three digests.
struct AnyHash {
    KeyDigest digest;
    Sha256Context c256;
    Sha512Context c512;

    // SHA-384 and SHA-512 share one context type and one update function, differing only in their
    // init and final calls. So update tests for SHA-256 alone, while the constructor and final
    // must tell all three apart.
    explicit AnyHash(KeyDigest d) : digest(d), c256(), c512() {
        if (d == KeyDigest::Sha256)
            sha256Init(&c256);
        else if (d == KeyDigest::Sha384)
            sha384Init(&c512);
        else
            sha512Init(&c512);
    }
    void update(const void* data, size_t length) {
        if (digest == KeyDigest::Sha256)
            sha256Update(&c256, data, length);
        else
            sha512Update(&c512, data, length);
    }
    void final(uint8_t* out) {
        if (digest == KeyDigest::Sha256)
            sha256Final(&c256, out);
        else if (digest == KeyDigest::Sha384)
            sha384Final(&c512, out);
        else
            sha512Final(&c512, out);
    }
};

// deriveKey passes the same buffer as input and output, so the digest functions must finish
// reading the data before they write the result.
void hashOnce(KeyDigest digest, const uint8_t* data, size_t length, uint8_t* out) {
    if (digest == KeyDigest::Sha256)
        sha256(data, length, out);
    else if (digest == KeyDigest::Sha384)
        sha384(data, length, out);
    else
        sha512(data, length, out);
}

}  // namespace

int keyDigestLength(KeyDigest digest) {
    return digest == KeyDigest::Sha256 ? 32 : digest == KeyDigest::Sha384 ? 48 : 64;
}

bool keyDigestForLength(int keyLength, KeyDigest* digest) {
    if (keyLength <= 0 || keyLength > 64) return false;
    *digest = keyLength <= 32 ? KeyDigest::Sha256 : keyLength <= 48 ? KeyDigest::Sha384 : KeyDigest::Sha512;
    return true;
}

bool keyDigestForDoubledLength(int keyLength, KeyDigest* digest) {
    // Above 32 the doubled length would exceed 64 bytes, the longest digest.
    if (keyLength <= 0 || keyLength > 32) return false;
    return keyDigestForLength(2 * keyLength, digest);
}

bool deriveKey(const char16_t* password, int passwordLength, int keyLength, const uint8_t* salt,
               KeyDigest digest, uint8_t* key) {
    const int digestLength = keyDigestLength(digest);
    if (keyLength <= 0 || keyLength > digestLength) return false;

    // Digest, then the salt right behind it.
    uint8_t buffer[64 + kMaxKeyBytes];
    {
        AnyHash hash(digest);
        uint8_t units[64];
        int filled = 0;
        for (int i = 0; i < passwordLength; i++) {
            units[filled++] = static_cast<uint8_t>(password[i]);
            units[filled++] = static_cast<uint8_t>(password[i] >> 8);
            // Units go in two bytes at a time and 64 is even, so the buffer fills exactly after 32
            // characters and never overruns.
            if (filled == sizeof units) {
                hash.update(units, filled);
                filled = 0;
            }
        }
        // Hashes the remainder; an empty password gets here with zero bytes and yields the digest
        // of empty input.
        hash.update(units, static_cast<size_t>(filled));
        hash.final(buffer);
        std::memset(units, 0, sizeof units);
    }
    size_t length = static_cast<size_t>(digestLength);
    if (salt) {
        // The salt is copied once. Each round overwrites only the first digestLength bytes, so the
        // salt stays behind the digest and enters every round: a 16-byte key with SHA-256 hashes
        // 48 bytes per round, or 32 without salt.
        std::memcpy(buffer + digestLength, salt, static_cast<size_t>(keyLength));
        length += static_cast<size_t>(keyLength);
    }
    for (int i = 0; i < kDeriveRounds; i++) hashOnce(digest, buffer, length, buffer);
    std::memcpy(key, buffer, static_cast<size_t>(keyLength));
    std::memset(buffer, 0, sizeof buffer);
    return true;
}

bool deriveKey(const vxString& password, int keyLength, const uint8_t* salt, KeyDigest digest, uint8_t* key) {
    return deriveKey(password.data(), password.length(), keyLength, salt, digest, key);
}

bool deriveKey(const vxString& password, int keyLength, const uint8_t* salt, uint8_t* key) {
    KeyDigest digest;
    if (!keyDigestForLength(keyLength, &digest)) return false;
    return deriveKey(password, keyLength, salt, digest, key);
}

void keyVerifierOf(const uint8_t* key, int keyLength, uint8_t verifier[20]) {
    // A negative length counts as zero; cast directly to size_t it would become huge.
    sha1Iterated(key, keyLength > 0 ? static_cast<size_t>(keyLength) : 0, verifier);
}

bool deriveVerifiedKey(const vxString& password, int keyLength, const uint8_t* salt, const uint8_t verifier[20],
                       uint8_t* key) {
    KeyDigest tried[2];
    int count = 0;
    if (keyDigestForLength(keyLength, &tried[count])) count++;
    // The second digest is added only when it differs, which saves a full derivation. A 16-byte
    // key gives SHA-256 both ways and is tried once; 24 bytes gives SHA-256, then SHA-384; 40
    // bytes gives SHA-384 alone. A length outside 1 to 64 leaves count at 0, and the key is not
    // touched.
    if (keyDigestForDoubledLength(keyLength, &tried[count]) && (count == 0 || tried[count] != tried[0])) count++;
    for (int i = 0; i < count; i++) {
        if (!deriveKey(password, keyLength, salt, tried[i], key)) continue;
        uint8_t check[20];
        keyVerifierOf(key, keyLength, check);
        if (std::memcmp(check, verifier, sizeof check) == 0) return true;
    }
    return false;
}

bool parseKeyText(const char16_t* text, int length, int keyLength, uint8_t key[kMaxKeyBytes]) {
    std::memset(key, 0, kMaxKeyBytes);
    if (keyLength <= 0 || keyLength > kMaxKeyBytes) return false;
    const int wanted = 2 * keyLength;
    int digits = 0;
    for (int i = 0; i < length && digits < wanted; i++) {
        char16_t c = text[i];
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
        int value;
        if (c >= u'0' && c <= u'9')
            value = c - u'0';
        else if (c >= u'A' && c <= u'F')
            value = c - u'A' + 10;
        else
            continue;
        // An even digit sets the high nibble and the following odd one is merged below it: "3F"
        // stores 0x30, then 0x3F. Skipped characters don't advance the count, so separators may
        // even split a pair.
        if (digits & 1)
            key[digits >> 1] = static_cast<uint8_t>(key[digits >> 1] | value);
        else
            key[digits >> 1] = static_cast<uint8_t>(value << 4);
        digits++;
    }
    // On false the key may already hold the digits found so far, followed by zeros.
    return digits == wanted;
}

bool parseKeyText(const vxString& text, int keyLength, uint8_t key[kMaxKeyBytes]) {
    return parseKeyText(text.data(), text.length(), keyLength, key);
}
