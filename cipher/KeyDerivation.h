// Keys of encrypted archives: derivation from a password, the key check value, and the
// hexadecimal text of a key file. Pure functions; the archive decides what a failure means.
#pragma once

#include <cstdint>

#include "foundation/vxString.h"

enum class KeyDigest { Sha256, Sha384, Sha512 };

// Digest length in bytes: 32, 48 or 64.
int keyDigestLength(KeyDigest digest);

// The digest chosen by the key length n: SHA-256 for n <= 32, SHA-384 for n <= 48, SHA-512 for
// n <= 64. False for other lengths (no key is derived then).
bool keyDigestForLength(int keyLength, KeyDigest* digest);
// The alternative choice some archives were written with: the digest of twice the key length
// (SHA-256 for 16-byte keys, SHA-384 for 24, SHA-512 for 32). False above 32 bytes.
bool keyDigestForDoubledLength(int keyLength, KeyDigest* digest);

// The password's UTF-16 units (two bytes each, low byte first) are hashed, then 20,000 times
// the digest (followed by the `keyLength` salt bytes when `salt` is not null) is hashed again;
// the key is the first `keyLength` bytes. Returns false, leaving `key` as it was, when the
// key is empty or longer than the digest.
bool deriveKey(const char16_t* password, int passwordLength, int keyLength, const uint8_t* salt,
               KeyDigest digest, uint8_t* key);
bool deriveKey(const vxString& password, int keyLength, const uint8_t* salt, KeyDigest digest, uint8_t* key);
// With the digest chosen by the key length.
bool deriveKey(const vxString& password, int keyLength, const uint8_t* salt, uint8_t* key);

// The key check value: SHA-1 of the key, then 10,000 times SHA-1 of the digest.
void keyVerifierOf(const uint8_t* key, int keyLength, uint8_t verifier[20]);

// Derives with the digest chosen by the key length and compares the check value with
// `verifier` (byte for byte); when it differs and the key is at most 32 bytes, derives again
// with the digest of twice the key length and compares again. Archives were written with
// either choice. True with the matching key in `key`; false when neither matches (`key` then
// holds the last attempt).
bool deriveVerifiedKey(const vxString& password, int keyLength, const uint8_t* salt, const uint8_t verifier[20],
                       uint8_t* key);

constexpr int kMaxKeyBytes = 64;

// Key-file text: every character upper-cased, '0'-'9' and 'A'-'F' are hexadecimal digits,
// everything else is skipped; two digits per byte, high nibble first, up to twice
// `keyLength` digits (the rest of the text is never looked at). All 64 bytes of `key` are
// cleared first. False when the text holds fewer digits than that.
bool parseKeyText(const char16_t* text, int length, int keyLength, uint8_t key[kMaxKeyBytes]);
bool parseKeyText(const vxString& text, int keyLength, uint8_t key[kMaxKeyBytes]);
