/*
 * Maps an archive's cipher id to a key length and to a cipher object that the caller owns. Both
 * the length and the object are chosen by switches over the same ids, so a new id has to be added
 * to both. The length also sets the variant: 24 bytes becomes 192 bits for the Rijndael or Twofish
 * constructor.
 */
#include "cipher/CipherFactory.h"

#include "cipher/rijndael.h"
#include "cipher/square.h"
#include "cipher/twofish.h"

int cipherKeyLength(int cipherType) {
    switch (cipherType) {
        case kCipherSquare:
        case kCipherRijndael128:
        case kCipherTwofish128:
            return 16;
        case kCipherRijndael192:
        case kCipherTwofish192:
            return 24;
        case kCipherRijndael256:
        case kCipherTwofish256:
            return 32;
        default:
            return 0;
    }
}

std::unique_ptr<vxBlockCipher> createBlockCipher(int cipherType) {
    switch (cipherType) {
        case kCipherSquare:
            return std::make_unique<vxSquareBlockCipher>();
        case kCipherRijndael128:
        case kCipherRijndael192:
        case kCipherRijndael256:
            return std::make_unique<vxRijndaelBlockCipher>(8 * cipherKeyLength(cipherType));
        case kCipherTwofish128:
        case kCipherTwofish192:
        case kCipherTwofish256:
            return std::make_unique<vxTwoFishBlockCipher>(8 * cipherKeyLength(cipherType));
        default:
            return nullptr;
    }
}

std::unique_ptr<vxBlockCipher> createBlockCipher(int cipherType, const uint8_t* key) {
    std::unique_ptr<vxBlockCipher> cipher = createBlockCipher(cipherType);
    // An unknown id returns null before the key is read.
    if (cipher) cipher->setKey(key);
    return cipher;
}

void buildCipherTables() {
    vxSquareBlockCipher::buildTables();
    // The Rijndael tables are built on first use inside setKey, so a throwaway cipher triggers
    // that; they don't depend on the key.
    vxRijndaelBlockCipher probe(128);
    const uint8_t zero[16] = {};
    probe.setKey(zero);
    twofishTables();
}
