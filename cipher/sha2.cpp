// SHA-256, SHA-384 and SHA-512: loops over the rounds, standard big-endian digests.
#include <cstring>

#include "cipher/sha.h"

namespace {

// Indexed by round number, so the order matters as much as the values.
const uint32_t k256[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// One entry for each of the 80 rounds of compress512. The high halves of the first 64 entries
// equal k256, which helps when checking either table for a typing error.
const uint64_t k512[80] = {
    0x428a2f98d728ae22ull, 0x7137449123ef65cdull, 0xb5c0fbcfec4d3b2full, 0xe9b5dba58189dbbcull,
    0x3956c25bf348b538ull, 0x59f111f1b605d019ull, 0x923f82a4af194f9bull, 0xab1c5ed5da6d8118ull,
    0xd807aa98a3030242ull, 0x12835b0145706fbeull, 0x243185be4ee4b28cull, 0x550c7dc3d5ffb4e2ull,
    0x72be5d74f27b896full, 0x80deb1fe3b1696b1ull, 0x9bdc06a725c71235ull, 0xc19bf174cf692694ull,
    0xe49b69c19ef14ad2ull, 0xefbe4786384f25e3ull, 0x0fc19dc68b8cd5b5ull, 0x240ca1cc77ac9c65ull,
    0x2de92c6f592b0275ull, 0x4a7484aa6ea6e483ull, 0x5cb0a9dcbd41fbd4ull, 0x76f988da831153b5ull,
    0x983e5152ee66dfabull, 0xa831c66d2db43210ull, 0xb00327c898fb213full, 0xbf597fc7beef0ee4ull,
    0xc6e00bf33da88fc2ull, 0xd5a79147930aa725ull, 0x06ca6351e003826full, 0x142929670a0e6e70ull,
    0x27b70a8546d22ffcull, 0x2e1b21385c26c926ull, 0x4d2c6dfc5ac42aedull, 0x53380d139d95b3dfull,
    0x650a73548baf63deull, 0x766a0abb3c77b2a8ull, 0x81c2c92e47edaee6ull, 0x92722c851482353bull,
    0xa2bfe8a14cf10364ull, 0xa81a664bbc423001ull, 0xc24b8b70d0f89791ull, 0xc76c51a30654be30ull,
    0xd192e819d6ef5218ull, 0xd69906245565a910ull, 0xf40e35855771202aull, 0x106aa07032bbd1b8ull,
    0x19a4c116b8d2d0c8ull, 0x1e376c085141ab53ull, 0x2748774cdf8eeb99ull, 0x34b0bcb5e19b48a8ull,
    0x391c0cb3c5c95a63ull, 0x4ed8aa4ae3418acbull, 0x5b9cca4f7763e373ull, 0x682e6ff3d6b2b8a3ull,
    0x748f82ee5defb2fcull, 0x78a5636f43172f60ull, 0x84c87814a1f0ab72ull, 0x8cc702081a6439ecull,
    0x90befffa23631e28ull, 0xa4506cebde82bde9ull, 0xbef9a3f7b2c67915ull, 0xc67178f2e372532bull,
    0xca273eceea26619cull, 0xd186b8c721c0c207ull, 0xeada7dd6cde0eb1eull, 0xf57d4f7fee6ed178ull,
    0x06f067aa72176fbaull, 0x0a637dc5a2c898a6ull, 0x113f9804bef90daeull, 0x1b710b35131c471bull,
    0x28db77f523047d84ull, 0x32caab7b40c72493ull, 0x3c9ebe0a15c9bebcull, 0x431d67c49c100d4cull,
    0x4cc5d4becb3e42b6ull, 0x597f299cfc657e2aull, 0x5fcb6fab3ad6faecull, 0x6c44198c4a475817ull};

// As with any rotation written this way, n must not be 0 or the full width, where one of the
// shifts would be undefined. The calls below use 2 to 25 here and 1 to 61 in rotr64.
inline uint32_t rotr32(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
inline uint64_t rotr64(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

// Folds one 64-byte block, at any alignment, into state. The whole schedule is built first, so the
// round loop can simply index w[i].
void compress256(uint32_t state[8], const uint8_t* block) {
    uint32_t w[64];
    for (int i = 0; i < 16; i++) {
        const uint8_t* p = block + 4 * i;
        w[i] = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    }
    // Each new word depends on words 2, 7, 15 and 16 places back, so the loop must run upwards.
    // The last term of s0 and s1 is a plain shift that drops bits, not a third rotation.
    for (int i = 16; i < 64; i++) {
        uint32_t s0 = rotr32(w[i - 15], 7) ^ rotr32(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = rotr32(w[i - 2], 17) ^ rotr32(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; i++) {
        // (e & f) ^ (~e & g) takes f where e has a 1 bit and g where it has a 0. t1 and t2 are
        // both computed before the variables move, because they need the old values.
        uint32_t t1 = h + (rotr32(e, 6) ^ rotr32(e, 11) ^ rotr32(e, 25)) + ((e & f) ^ (~e & g)) + k256[i] + w[i];
        // The last term is the bitwise majority of a, b and c.
        uint32_t t2 = (rotr32(a, 2) ^ rotr32(a, 13) ^ rotr32(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        // The moves run from h down to a so that each value is copied before it is overwritten. In
        // particular e = d + t1 has to come before d = c.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // Adding to the incoming state, instead of replacing it, chains this block to the earlier ones
    // and keeps the rounds from being simply run backwards.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

// The same structure as compress256 with 64-bit words, 128-byte blocks, 80 rounds and its own
// rotation amounts. The two sets of amounts are not interchangeable.
void compress512(uint64_t state[8], const uint8_t* block) {
    uint64_t w[80];
    for (int i = 0; i < 16; i++) {
        uint64_t v = 0;
        // Big-endian load: the first byte is shifted up by seven further passes and ends in the
        // top 8 bits.
        for (int j = 0; j < 8; j++) v = v << 8 | block[8 * i + j];
        w[i] = v;
    }
    for (int i = 16; i < 80; i++) {
        uint64_t s0 = rotr64(w[i - 15], 1) ^ rotr64(w[i - 15], 8) ^ (w[i - 15] >> 7);
        uint64_t s1 = rotr64(w[i - 2], 19) ^ rotr64(w[i - 2], 61) ^ (w[i - 2] >> 6);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 80; i++) {
        uint64_t t1 = h + (rotr64(e, 14) ^ rotr64(e, 18) ^ rotr64(e, 41)) + ((e & f) ^ (~e & g)) + k512[i] + w[i];
        uint64_t t2 = (rotr64(a, 28) ^ rotr64(a, 34) ^ rotr64(a, 39)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

}  // namespace

// Resets the state and count and leaves the block buffer alone, since a count of zero means that
// nothing in it is pending.
void sha256Init(Sha256Context* context) {
    static const uint32_t kInit[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::memcpy(context->state, kInit, sizeof kInit);
    context->bitCount = 0;
}

// Tops up a partly filled buffer first, then compresses whole blocks directly from the input, and
// keeps the tail for the next call. Splitting a message over several calls therefore gives the
// same digest as passing it at once.
void sha256Update(Sha256Context* context, const void* data, size_t length) {
    const uint8_t* in = static_cast<const uint8_t*>(data);
    // Read before the count advances: this is the number of bytes left in the buffer by earlier
    // calls.
    size_t used = (context->bitCount >> 3) & 63;
    context->bitCount += uint64_t(length) << 3;
    if (used) {
        size_t take = 64 - used < length ? 64 - used : length;
        std::memcpy(context->block + used, in, take);
        in += take;
        length -= take;
        // The input ran out before the block was full, so the bytes wait in the buffer. If they
        // fill it exactly, the block is compressed now and the buffer counts as empty.
        if (used + take < 64) return;
        compress256(context->state, context->block);
    }
    for (; length >= 64; in += 64, length -= 64) compress256(context->state, in);
    if (length) std::memcpy(context->block, in, length);
}

// Appends the padding and the length through sha256Update, writes the digest and wipes the
// context, which then needs sha256Init before another message.
void sha256Final(Sha256Context* context, uint8_t digest[32]) {
    uint8_t length[8];
    // Captured before the padding is added, because sha256Update would count the padding as
    // message bits.
    for (int i = 0; i < 8; i++) length[i] = static_cast<uint8_t>(context->bitCount >> (56 - 8 * i));
    static const uint8_t kPad[64] = {0x80};
    size_t used = (context->bitCount >> 3) & 63;
    // The pad is a 0x80 byte and then zeros, up to 56 bytes modulo 64. A 3-byte message gets 53
    // pad bytes; with 60 bytes used there is no room for the length, so 60 pad bytes run on to
    // byte 56 of the next block.
    sha256Update(context, kPad, used < 56 ? 56 - used : 120 - used);
    sha256Update(context, length, 8);
    // Most significant byte first: digest[5] is state[1] >> 16, the second byte of the second
    // word.
    for (int i = 0; i < 32; i++) digest[i] = static_cast<uint8_t>(context->state[i / 4] >> (24 - 8 * (i % 4)));
    // The default member initialisers make the struct non-trivial, and the cast to void* keeps
    // compilers from warning about a raw memset on it.
    std::memset(static_cast<void*>(context), 0, sizeof *context);
}

// SHA-384 differs from SHA-512 in these starting values and in the digest length. The context does
// not record which one was started, so the caller must pair this with sha384Final.
void sha384Init(Sha512Context* context) {
    static const uint64_t kInit[8] = {0xcbbb9d5dc1059ed8ull, 0x629a292a367cd507ull, 0x9159015a3070dd17ull,
                                      0x152fecd8f70e5939ull, 0x67332667ffc00b31ull, 0x8eb44a8768581511ull,
                                      0xdb0c2e0d64f98fa7ull, 0x47b5481dbefa4fa4ull};
    std::memcpy(context->state, kInit, sizeof kInit);
    context->bitCount[0] = context->bitCount[1] = 0;
}

void sha512Init(Sha512Context* context) {
    static const uint64_t kInit[8] = {0x6a09e667f3bcc908ull, 0xbb67ae8584caa73bull, 0x3c6ef372fe94f82bull,
                                      0xa54ff53a5f1d36f1ull, 0x510e527fade682d1ull, 0x9b05688c2b3e6c1full,
                                      0x1f83d9abfb41bd6bull, 0x5be0cd19137e2179ull};
    std::memcpy(context->state, kInit, sizeof kInit);
    context->bitCount[0] = context->bitCount[1] = 0;
}

void sha512Update(Sha512Context* context, const void* data, size_t length) {
    const uint8_t* in = static_cast<const uint8_t*>(data);
    // The low word alone is enough, because 2^64 bits is a whole number of 1024-bit blocks.
    size_t used = (context->bitCount[0] >> 3) & 127;
    uint64_t add = uint64_t(length) << 3;
    context->bitCount[0] += add;
    // An unsigned sum smaller than the addend has wrapped. With 2^64 - 8 in the low word and 16
    // added, the result is 8, so one is carried into the high word.
    if (context->bitCount[0] < add) context->bitCount[1]++;
    // Restores the top three bits of length that the shift by 3 pushed out of add.
    context->bitCount[1] += uint64_t(length) >> 61;
    if (used) {
        size_t take = 128 - used < length ? 128 - used : length;
        std::memcpy(context->block + used, in, take);
        in += take;
        length -= take;
        if (used + take < 128) return;
        compress512(context->state, context->block);
    }
    for (; length >= 128; in += 128, length -= 128) compress512(context->state, in);
    if (length) std::memcpy(context->block, in, length);
}

namespace {

// Shared ending for SHA-384 and SHA-512; words is the number of 64-bit state words to output, so
// digest must have room for 8 * words bytes.
void finish512(Sha512Context* context, uint8_t* digest, int words) {
    uint8_t length[16];
    // The 128-bit length goes out high word first, although bitCount stores the low word first.
    for (int i = 0; i < 8; i++) {
        length[i] = static_cast<uint8_t>(context->bitCount[1] >> (56 - 8 * i));
        length[8 + i] = static_cast<uint8_t>(context->bitCount[0] >> (56 - 8 * i));
    }
    static const uint8_t kPad[128] = {0x80};
    size_t used = (context->bitCount[0] >> 3) & 127;
    // Stops at byte 112 to leave 16 bytes for the length. With 111 bytes used this adds 1 byte;
    // with 112 it adds 128 and the length lands in the next block.
    sha512Update(context, kPad, used < 112 ? 112 - used : 240 - used);
    sha512Update(context, length, 16);
    // With words = 6 the loop ends after 48 bytes, and state[6] and state[7] stay out of the
    // SHA-384 digest.
    for (int i = 0; i < 8 * words; i++) digest[i] = static_cast<uint8_t>(context->state[i / 8] >> (56 - 8 * (i % 8)));
    std::memset(static_cast<void*>(context), 0, sizeof *context);
}

}  // namespace

void sha384Final(Sha512Context* context, uint8_t digest[48]) { finish512(context, digest, 6); }
void sha512Final(Sha512Context* context, uint8_t digest[64]) { finish512(context, digest, 8); }

// digest is written only after the data has been consumed, so the two buffers may overlap. The
// local context is wiped by sha256Final before it goes out of scope.
void sha256(const void* data, size_t length, uint8_t digest[32]) {
    Sha256Context context;
    sha256Init(&context);
    sha256Update(&context, data, length);
    sha256Final(&context, digest);
}

void sha384(const void* data, size_t length, uint8_t digest[48]) {
    Sha512Context context;
    sha384Init(&context);
    sha512Update(&context, data, length);
    sha384Final(&context, digest);
}

void sha512(const void* data, size_t length, uint8_t digest[64]) {
    Sha512Context context;
    sha512Init(&context);
    sha512Update(&context, data, length);
    sha512Final(&context, digest);
}
