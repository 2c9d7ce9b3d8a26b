// Twofish: 128-bit blocks, 128-, 192- or 256-bit keys, 16 rounds, with the key-dependent
// S-boxes expanded into full tables (four 256-word tables that include the MDS multiply).
#pragma once

#include <cstdint>

#include "cipher/BlockCipher.h"

// The fixed tables: the permutations q0 and q1 and the MDS columns times every byte.
struct TwofishTables {
    uint8_t q[2][256] = {};
    uint32_t mds[4][256] = {};
    bool initialised = false;

    // Fills the tables (a default-constructed object is empty and not initialised).
    void build();
};

// The process-wide tables, built on first use.
const TwofishTables& twofishTables();

// A prepared key: the keyed S-boxes g() reads and the 40 round subkeys.
struct TwofishKey {
    uint32_t sboxes[4][256] = {};
    uint32_t subkeys[40] = {};
};

// The key schedule. Keys shorter than 32 bytes are zero-padded to 16, 24 or 32 bytes.
// Throws vxRuntimeException for tables that were never built or a key longer than 32 bytes.
void twofishPrepareKey(const TwofishTables& tables, const uint8_t* key, int keyLength, TwofishKey* out);
// The h() function over `cycles` words of `list` (cycles 2, 3 or 4; anything else throws).
uint32_t twofishH(const TwofishTables& tables, uint32_t x, const uint8_t* list, int cycles);
// Expands the keyed S-boxes for the S vector `sVector` of `cycles` words (2, 3 or 4).
void twofishFillKeyedSboxes(const TwofishTables& tables, const uint8_t* sVector, int cycles, TwofishKey* out);

void twofishEncrypt(const TwofishKey& key, uint8_t* block);
void twofishDecrypt(const TwofishKey& key, uint8_t* block);

class vxTwoFishBlockCipher : public vxBlockCipher {
public:
    // bits: 128, 192 or 256; any other value leaves the lengths unset.
    explicit vxTwoFishBlockCipher(int bits);

    void setKey(const uint8_t* key) override;
    void encryptBlock(uint8_t* block) override;
    void decryptBlock(uint8_t* block) override;

    TwofishKey schedule;
};
