// SHA-1 with a fully unrolled compression function. The digest words are stored least
// significant byte first: archive check values depend on that order.
#include <cstring>

#include "cipher/sha.h"

namespace {

// n has to stay within 1 to 31, because n = 0 would shift right by 32, which is undefined for a
// 32-bit value. The calls here use 1, 5 and 30.
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Assembling the word byte by byte works at any alignment and on any host byte order, so compress
// can read straight from a caller's buffer.
inline uint32_t loadBE(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// The 16-word window of the message schedule, extended in place.
#define W(i) w[(i) & 15]
// Modulo 16, the offsets 13, 8 and 2 mean 3, 8 and 14 words back, and W(i) itself still holds the
// word from 16 steps back. For i = 16 it mixes slots 13, 8, 2 and 0 and overwrites slot 0. It
// therefore has to run once per step, in ascending order.
#define EXPAND(i) (W(i) = rotl(W((i) + 13) ^ W((i) + 8) ^ W((i) + 2) ^ W(i), 1))
// Takes the bit of c where b is 1 and the bit of d where b is 0, without needing a NOT.
#define F1(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define F2(b, c, d) ((b) ^ (c) ^ (d))
// Bitwise majority: a result bit is 1 when at least two of the three inputs have it set.
#define F3(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))
// Changes just e and b; the other moves of a round are done by renaming the arguments at the call.
// f must see b before it is rotated, and x may appear once only, since EXPAND writes to the
// window.
#define STEP(f, k, a, b, c, d, e, x)                         \
    do {                                                     \
        e += rotl(a, 5) + f(b, c, d) + (k) + (x);            \
        b = rotl(b, 30);                                     \
    } while (0)
#define R0(a, b, c, d, e, i) STEP(F1, 0x5A827999u, a, b, c, d, e, W(i))
#define R1(a, b, c, d, e, i) STEP(F1, 0x5A827999u, a, b, c, d, e, EXPAND(i))
#define R2(a, b, c, d, e, i) STEP(F2, 0x6ED9EBA1u, a, b, c, d, e, EXPAND(i))
#define R3(a, b, c, d, e, i) STEP(F3, 0x8F1BBCDCu, a, b, c, d, e, EXPAND(i))
#define R4(a, b, c, d, e, i) STEP(F2, 0xCA62C1D6u, a, b, c, d, e, EXPAND(i))

// Folds one whole 64-byte block into state. Steps 0 to 15 use the message words as loaded, and
// from step 16 on each step first expands its own word.
void compress(uint32_t state[5], const uint8_t block[64]) {
    uint32_t w[16];
    for (int i = 0; i < 16; i++) w[i] = loadBE(block + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];

    // Each call shifts the names by one place: step 0 leaves its new value in e, so step 1 passes
    // e first. The pattern repeats every five steps, and since 80 is a multiple of 5 the names
    // line up with state[0] to state[4] again at the end.
    R0(a, b, c, d, e, 0); R0(e, a, b, c, d, 1); R0(d, e, a, b, c, 2); R0(c, d, e, a, b, 3);
    R0(b, c, d, e, a, 4); R0(a, b, c, d, e, 5); R0(e, a, b, c, d, 6); R0(d, e, a, b, c, 7);
    R0(c, d, e, a, b, 8); R0(b, c, d, e, a, 9); R0(a, b, c, d, e, 10); R0(e, a, b, c, d, 11);
    R0(d, e, a, b, c, 12); R0(c, d, e, a, b, 13); R0(b, c, d, e, a, 14); R0(a, b, c, d, e, 15);
    R1(e, a, b, c, d, 16); R1(d, e, a, b, c, 17); R1(c, d, e, a, b, 18); R1(b, c, d, e, a, 19);

    R2(a, b, c, d, e, 20); R2(e, a, b, c, d, 21); R2(d, e, a, b, c, 22); R2(c, d, e, a, b, 23);
    R2(b, c, d, e, a, 24); R2(a, b, c, d, e, 25); R2(e, a, b, c, d, 26); R2(d, e, a, b, c, 27);
    R2(c, d, e, a, b, 28); R2(b, c, d, e, a, 29); R2(a, b, c, d, e, 30); R2(e, a, b, c, d, 31);
    R2(d, e, a, b, c, 32); R2(c, d, e, a, b, 33); R2(b, c, d, e, a, 34); R2(a, b, c, d, e, 35);
    R2(e, a, b, c, d, 36); R2(d, e, a, b, c, 37); R2(c, d, e, a, b, 38); R2(b, c, d, e, a, 39);

    R3(a, b, c, d, e, 40); R3(e, a, b, c, d, 41); R3(d, e, a, b, c, 42); R3(c, d, e, a, b, 43);
    R3(b, c, d, e, a, 44); R3(a, b, c, d, e, 45); R3(e, a, b, c, d, 46); R3(d, e, a, b, c, 47);
    R3(c, d, e, a, b, 48); R3(b, c, d, e, a, 49); R3(a, b, c, d, e, 50); R3(e, a, b, c, d, 51);
    R3(d, e, a, b, c, 52); R3(c, d, e, a, b, 53); R3(b, c, d, e, a, 54); R3(a, b, c, d, e, 55);
    R3(e, a, b, c, d, 56); R3(d, e, a, b, c, 57); R3(c, d, e, a, b, 58); R3(b, c, d, e, a, 59);

    R4(a, b, c, d, e, 60); R4(e, a, b, c, d, 61); R4(d, e, a, b, c, 62); R4(c, d, e, a, b, 63);
    R4(b, c, d, e, a, 64); R4(a, b, c, d, e, 65); R4(e, a, b, c, d, 66); R4(d, e, a, b, c, 67);
    R4(c, d, e, a, b, 68); R4(b, c, d, e, a, 69); R4(a, b, c, d, e, 70); R4(e, a, b, c, d, 71);
    R4(d, e, a, b, c, 72); R4(c, d, e, a, b, 73); R4(b, c, d, e, a, 74); R4(a, b, c, d, e, 75);
    R4(e, a, b, c, d, 76); R4(d, e, a, b, c, 77); R4(c, d, e, a, b, 78); R4(b, c, d, e, a, 79);

    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

#undef W
#undef EXPAND
#undef F1
#undef F2
#undef F3
#undef STEP
#undef R0
#undef R1
#undef R2
#undef R3
#undef R4

}  // namespace

// The block buffer needs no clearing: a zero bit count marks it as empty, and sha1Update writes
// bytes there before they are read.
void sha1Init(Sha1Context* context) {
    context->state[0] = 0x67452301u;
    context->state[1] = 0xEFCDAB89u;
    context->state[2] = 0x98BADCFEu;
    context->state[3] = 0x10325476u;
    context->state[4] = 0xC3D2E1F0u;
    context->bitCount[0] = 0;
    context->bitCount[1] = 0;
}

void sha1Update(Sha1Context* context, const void* data, size_t length) {
    const uint8_t* in = static_cast<const uint8_t*>(data);
    // The fill level of the buffer comes from the count, so it must be read before the count
    // advances. After 100 bytes the count is 800 bits, and 100 & 63 gives 36 buffered bytes.
    size_t used = (context->bitCount[0] >> 3) & 63;
    // Adding in 64 bits carries from the low word into the high one.
    uint64_t bits = (uint64_t(context->bitCount[1]) << 32 | context->bitCount[0]) + (uint64_t(length) << 3);
    context->bitCount[0] = static_cast<uint32_t>(bits);
    context->bitCount[1] = static_cast<uint32_t>(bits >> 32);
    if (used) {
        // With 36 bytes buffered and 50 arriving, take is 28: the block fills and is compressed,
        // and the remaining 22 bytes are buffered below.
        size_t take = 64 - used < length ? 64 - used : length;
        std::memcpy(context->block + used, in, take);
        in += take;
        length -= take;
        if (used + take < 64) return;
        compress(context->state, context->block);
    }
    for (; length >= 64; in += 64, length -= 64) compress(context->state, in);
    if (length) std::memcpy(context->block, in, length);
}

void sha1Final(Sha1Context* context, uint8_t digest[20]) {
    uint8_t length[8];
    // The length is encoded before padding, because the padding goes through sha1Update and
    // advances bitCount too.
    for (int i = 0; i < 4; i++) {
        length[i] = static_cast<uint8_t>(context->bitCount[1] >> (24 - 8 * i));
        length[4 + i] = static_cast<uint8_t>(context->bitCount[0] >> (24 - 8 * i));
    }
    static const uint8_t kPad[64] = {0x80};
    size_t used = (context->bitCount[0] >> 3) & 63;
    // Pads to 56 bytes modulo 64, so that the 8 length bytes complete a block and trigger the last
    // compression. With 55 bytes used one pad byte is enough; with 56 it takes 64, spilling into
    // another block.
    sha1Update(context, kPad, used < 56 ? 56 - used : 120 - used);
    sha1Update(context, length, 8);
    for (int i = 0; i < 5; i++) {
        uint32_t v = context->state[i];
        digest[4 * i] = static_cast<uint8_t>(v);
        digest[4 * i + 1] = static_cast<uint8_t>(v >> 8);
        digest[4 * i + 2] = static_cast<uint8_t>(v >> 16);
        digest[4 * i + 3] = static_cast<uint8_t>(v >> 24);
    }
    // Wipe, and run the compression once more over the wiped block and state.
    std::memset(context->block, 0, sizeof context->block);
    std::memset(context->state, 0, sizeof context->state);
    context->bitCount[0] = 0;
    context->bitCount[1] = 0;
    // This leaves state with the result of that run, not the starting values, so the context needs
    // sha1Init before it is used again.
    compress(context->state, context->block);
}

void sha1Iterated(const void* data, size_t length, uint8_t digest[20]) {
    Sha1Context context;
    sha1Init(&context);
    sha1Update(&context, data, length);
    sha1Final(&context, digest);
    // The digest buffer can be both input and output, since sha1Update has consumed its 20 bytes
    // before sha1Final writes to it.
    for (int i = 0; i < 10000; i++) {
        sha1Init(&context);
        sha1Update(&context, digest, 20);
        sha1Final(&context, digest);
    }
}
