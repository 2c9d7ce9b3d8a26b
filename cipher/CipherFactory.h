// The archive's cipher ids and the one place that maps them to cipher classes.
#pragma once

#include <cstdint>
#include <memory>

#include "cipher/BlockCipher.h"

enum CipherType : int {
    kCipherSquare = 1,
    kCipherRijndael128 = 2,
    kCipherRijndael192 = 3,
    kCipherRijndael256 = 4,
    kCipherTwofish128 = 5,
    kCipherTwofish192 = 6,
    kCipherTwofish256 = 7,
};

// Key length in bytes of a cipher id; 0 for an id that has no cipher.
int cipherKeyLength(int cipherType);

// A new cipher for the id, without a key; null for an id outside 1..7.
std::unique_ptr<vxBlockCipher> createBlockCipher(int cipherType);
// The same with `cipherKeyLength(cipherType)` bytes of `key` set.
std::unique_ptr<vxBlockCipher> createBlockCipher(int cipherType, const uint8_t* key);

// Builds the process-wide tables of all ciphers now (otherwise their first use does).
void buildCipherTables();
