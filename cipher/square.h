// Square: the 128-bit block cipher of 1997, 8 rounds, 128-bit key.
#pragma once

#include <cstdint>

#include "cipher/BlockCipher.h"

class vxSquareBlockCipher : public vxBlockCipher {
public:
    static constexpr int kRounds = 8;

    vxSquareBlockCipher();

    void setKey(const uint8_t* key) override;
    void encryptBlock(uint8_t* block) override;
    void decryptBlock(uint8_t* block) override;

    // Builds the process-wide tables (the start-up does this once; every use does it too).
    static void buildTables();

    // The round keys of the table-driven cipher, rows as little-endian words.
    // decryption: k8, k7, ..., k1, theta(k0); encryption: theta(k0), ..., theta(k7), k8.
    uint32_t decryptionKeys[kRounds + 1][4] = {};
    uint32_t encryptionKeys[kRounds + 1][4] = {};
};

// Square's key evolution alone (the keys k0..k8 before theta), for checking the schedule.
void squareEvolveKey(const uint8_t* key, uint32_t evolved[vxSquareBlockCipher::kRounds + 1][4]);
