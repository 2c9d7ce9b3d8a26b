// SHA-1 (incremental, with the archive's digest byte order) and the one-shot SHA-256,
// SHA-384 and SHA-512. All compute the functions of the Secure Hash Standard.
#pragma once

#include <cstddef>
#include <cstdint>

struct Sha1Context {
    uint32_t state[5] = {};
    uint32_t bitCount[2] = {};  // message length in bits, low word first
    uint8_t block[64] = {};     // the partial input block
};

void sha1Init(Sha1Context* context);
void sha1Update(Sha1Context* context, const void* data, size_t length);
// The digest is H0..H4, each word least significant byte first (not the big-endian order of
// the standard's examples). The context is wiped afterwards.
void sha1Final(Sha1Context* context, uint8_t digest[20]);
// SHA-1 of the data, then 10,000 times SHA-1 of the 20-byte digest.
void sha1Iterated(const void* data, size_t length, uint8_t digest[20]);

struct Sha256Context {
    uint32_t state[8] = {};
    uint64_t bitCount = 0;
    uint8_t block[64] = {};
};

struct Sha512Context {
    uint64_t state[8] = {};
    uint64_t bitCount[2] = {};  // low word first
    uint8_t block[128] = {};
};

void sha256Init(Sha256Context* context);
void sha256Update(Sha256Context* context, const void* data, size_t length);
void sha256Final(Sha256Context* context, uint8_t digest[32]);

void sha384Init(Sha512Context* context);
void sha512Init(Sha512Context* context);
// SHA-384 updates with this too.
void sha512Update(Sha512Context* context, const void* data, size_t length);
void sha384Final(Sha512Context* context, uint8_t digest[48]);
void sha512Final(Sha512Context* context, uint8_t digest[64]);

// One-shot forms, standard big-endian digests.
void sha256(const void* data, size_t length, uint8_t digest[32]);
void sha384(const void* data, size_t length, uint8_t digest[48]);
void sha512(const void* data, size_t length, uint8_t digest[64]);
