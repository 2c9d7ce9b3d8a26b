// vxBlockCipher: the 128-bit block ciphers that encrypted archives use (Square, Rijndael,
// Twofish). Archives encrypt every 16-byte block on its own (no chaining), so the interface
// is one block at a time, in place.
#pragma once

#include <cstdint>

class vxBlockCipher {
public:
    virtual ~vxBlockCipher() = default;

    // Builds the key schedule(s) from `keyLength` bytes of `key`.
    virtual void setKey(const uint8_t* key) = 0;
    // Encrypts one 16-byte block in place (the self-extractor never needs it; the test-side
    // archive writer does).
    virtual void encryptBlock(uint8_t* block) = 0;
    // Decrypts one 16-byte block in place.
    virtual void decryptBlock(uint8_t* block) = 0;

    int keyLength = 0;    // bytes: 16, 24 or 32
    int blockLength = 0;  // bytes: always 16
};
