// Rijndael with 128-bit blocks: AES-128, AES-192 and AES-256.
#pragma once

#include <cstdint>

#include "cipher/BlockCipher.h"

class vxRijndaelBlockCipher : public vxBlockCipher {
public:
    // bits: 128, 192 or 256; any other value leaves the lengths unset.
    explicit vxRijndaelBlockCipher(int bits);

    void setKey(const uint8_t* key) override;
    void encryptBlock(uint8_t* block) override;
    void decryptBlock(uint8_t* block) override;

    uint32_t encryptionKeys[60] = {};
    uint32_t decryptionKeys[60] = {};  // the equivalent inverse cipher's schedule
    int encryptionRounds = 0;
    int decryptionRounds = 0;
};
