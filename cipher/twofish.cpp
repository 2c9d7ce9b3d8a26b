// Twofish. Words are little-endian throughout (block, key and subkeys). The permutations q0
// and q1 come from their 4-bit t-tables; the MDS matrix works in GF(2^8) modulo
// x^8 + x^6 + x^5 + x^3 + 1 (0x169), the Reed-Solomon code that makes the S vector in
// GF(2^8) modulo x^8 + x^6 + x^3 + x^2 + 1 (0x14D).
#include "cipher/twofish.h"

#include <cstring>

#include "foundation/Exceptions.h"

namespace {

constexpr const char* kSource = "cipher/twofish";

inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

uint8_t gfMul(int a, int b, int polynomial) {
    int r = 0;
    while (b) {
        if (b & 1) r ^= a;
        a <<= 1;
        if (a & 0x100) a ^= polynomial;
        b >>= 1;
    }
    return static_cast<uint8_t>(r);
}

// The t-tables of q0 and q1: t0, t1, t2, t3 each.
const uint8_t kT[2][4][16] = {
    {{0x8, 0x1, 0x7, 0xD, 0x6, 0xF, 0x3, 0x2, 0x0, 0xB, 0x5, 0x9, 0xE, 0xC, 0xA, 0x4},
     {0xE, 0xC, 0xB, 0x8, 0x1, 0x2, 0x3, 0x5, 0xF, 0x4, 0xA, 0x6, 0x7, 0x0, 0x9, 0xD},
     {0xB, 0xA, 0x5, 0xE, 0x6, 0xD, 0x9, 0x0, 0xC, 0x8, 0xF, 0x3, 0x2, 0x4, 0x7, 0x1},
     {0xD, 0x7, 0xF, 0x4, 0x1, 0x2, 0x6, 0xE, 0x9, 0xB, 0x3, 0x0, 0x8, 0x5, 0xC, 0xA}},
    {{0x2, 0x8, 0xB, 0xD, 0xF, 0x7, 0x6, 0xE, 0x3, 0x1, 0x9, 0x4, 0x0, 0xA, 0xC, 0x5},
     {0x1, 0xE, 0x2, 0xB, 0x4, 0xC, 0x3, 0x7, 0x6, 0xD, 0xA, 0x5, 0xF, 0x9, 0x0, 0x8},
     {0x4, 0xC, 0x7, 0x5, 0x1, 0x6, 0x9, 0xA, 0x0, 0xE, 0xD, 0x8, 0x2, 0xB, 0x3, 0xF},
     {0xB, 0x9, 0x5, 0x1, 0xC, 0x3, 0xD, 0xE, 0x6, 0x4, 0x7, 0xF, 0x2, 0x0, 0x8, 0xA}}};

const uint8_t kMds[4][4] = {
    {0x01, 0xEF, 0x5B, 0x5B}, {0x5B, 0xEF, 0xEF, 0x01}, {0xEF, 0x5B, 0x01, 0xEF}, {0xEF, 0x01, 0xEF, 0x5B}};

const uint8_t kRs[4][8] = {{0x01, 0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E},
                           {0xA4, 0x56, 0x82, 0xF3, 0x1E, 0xC6, 0x68, 0xE5},
                           {0x02, 0xA1, 0xFC, 0xC1, 0x47, 0xAE, 0x3D, 0x19},
                           {0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E, 0x03}};

int permute(const uint8_t (&t)[4][16], int x) {
    auto ror4 = [](int v) { return ((v >> 1) | (v << 3)) & 0xF; };
    int a = x >> 4, b = x & 0xF;
    int a1 = a ^ b, b1 = (a ^ ror4(b) ^ (a << 3)) & 0xF;
    int a2 = t[0][a1], b2 = t[1][b1];
    int a3 = a2 ^ b2, b3 = (a2 ^ ror4(b2) ^ (a2 << 3)) & 0xF;
    int a4 = t[2][a3], b4 = t[3][b3];
    return (b4 << 4) | a4;
}

// The byte chains of h() for the four byte positions, without the MDS multiply.
// l points at `cycles` words of 4 bytes (word i at l + 4i).
inline void chains(const uint8_t (&q)[2][256], const uint8_t* l, int cycles, int& y0, int& y1, int& y2, int& y3) {
    const uint8_t* q0 = q[0];
    const uint8_t* q1 = q[1];
    if (cycles == 4) {
        y0 = q1[y0] ^ l[12];
        y1 = q0[y1] ^ l[13];
        y2 = q0[y2] ^ l[14];
        y3 = q1[y3] ^ l[15];
    }
    if (cycles >= 3) {
        y0 = q1[y0] ^ l[8];
        y1 = q1[y1] ^ l[9];
        y2 = q0[y2] ^ l[10];
        y3 = q0[y3] ^ l[11];
    }
    y0 = q1[q0[q0[y0] ^ l[4]] ^ l[0]];
    y1 = q0[q0[q1[y1] ^ l[5]] ^ l[1]];
    y2 = q1[q1[q0[y2] ^ l[6]] ^ l[2]];
    y3 = q0[q1[q1[y3] ^ l[7]] ^ l[3]];
}

inline uint32_t loadLE(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void storeLE(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

inline uint32_t g(const TwofishKey& k, uint32_t x) {
    return k.sboxes[0][x & 0xFF] ^ k.sboxes[1][(x >> 8) & 0xFF] ^ k.sboxes[2][(x >> 16) & 0xFF] ^
           k.sboxes[3][x >> 24];
}

}  // namespace

void TwofishTables::build() {
    for (int x = 0; x < 256; x++) {
        q[0][x] = static_cast<uint8_t>(permute(kT[0], x));
        q[1][x] = static_cast<uint8_t>(permute(kT[1], x));
    }
    // mds[j][x]: column j of the matrix times x, row i in byte i.
    for (int j = 0; j < 4; j++)
        for (int x = 0; x < 256; x++) {
            uint32_t w = 0;
            for (int i = 0; i < 4; i++) w |= uint32_t(gfMul(kMds[i][j], x, 0x169)) << (8 * i);
            mds[j][x] = w;
        }
    initialised = true;
}

const TwofishTables& twofishTables() {
    static const TwofishTables built = [] {
        TwofishTables t;
        t.build();
        return t;
    }();
    return built;
}

uint32_t twofishH(const TwofishTables& t, uint32_t x, const uint8_t* list, int cycles) {
    if (cycles < 2 || cycles > 4) throw vxRuntimeException(kSource, __LINE__, true, "Twofish h(): Illegal argument");
    int y0 = x & 0xFF, y1 = (x >> 8) & 0xFF, y2 = (x >> 16) & 0xFF, y3 = x >> 24;
    chains(t.q, list, cycles, y0, y1, y2, y3);
    return t.mds[0][y0] ^ t.mds[1][y1] ^ t.mds[2][y2] ^ t.mds[3][y3];
}

void twofishFillKeyedSboxes(const TwofishTables& t, const uint8_t* sVector, int cycles, TwofishKey* out) {
    if (cycles < 2 || cycles > 4)
        throw vxRuntimeException(kSource, __LINE__, true, "Twofish fill_keyed_sboxes(): Illegal argument");
    for (int x = 0; x < 256; x++) {
        int y0 = x, y1 = x, y2 = x, y3 = x;
        chains(t.q, sVector, cycles, y0, y1, y2, y3);
        out->sboxes[0][x] = t.mds[0][y0];
        out->sboxes[1][x] = t.mds[1][y1];
        out->sboxes[2][x] = t.mds[2][y2];
        out->sboxes[3][x] = t.mds[3][y3];
    }
}

void twofishPrepareKey(const TwofishTables& t, const uint8_t* key, int keyLength, TwofishKey* out) {
    if (!t.initialised)
        throw vxRuntimeException(kSource, __LINE__, true, "Twofish implementation was not initialised.");
    if (keyLength < 0 || keyLength > 32)
        throw vxRuntimeException(kSource, __LINE__, true, "Twofish_prepare_key: illegal key length");

    // Zero-pad to 16, 24 or 32 bytes: `cycles` 64-bit words.
    uint8_t k[32] = {};
    if (keyLength > 0) std::memcpy(k, key, static_cast<size_t>(keyLength));
    int cycles = keyLength <= 16 ? 2 : (keyLength + 7) / 8;

    // The even and odd key words, and the S vector in reverse order (S_(k-1) first).
    uint8_t even[16], odd[16], s[16];
    for (int i = 0; i < cycles; i++) {
        std::memcpy(even + 4 * i, k + 8 * i, 4);
        std::memcpy(odd + 4 * i, k + 8 * i + 4, 4);
        uint8_t* si = s + 4 * (cycles - 1 - i);
        for (int r = 0; r < 4; r++) {
            int v = 0;
            for (int c = 0; c < 8; c++) v ^= gfMul(kRs[r][c], k[8 * i + c], 0x14D);
            si[r] = static_cast<uint8_t>(v);
        }
    }

    for (int i = 0; i < 20; i++) {
        uint32_t a = twofishH(t, 0x02020202u * static_cast<uint32_t>(i), even, cycles);
        uint32_t b = rotl(twofishH(t, 0x02020202u * static_cast<uint32_t>(i) + 0x01010101u, odd, cycles), 8);
        out->subkeys[2 * i] = a + b;
        out->subkeys[2 * i + 1] = rotl(a + 2 * b, 9);
    }
    twofishFillKeyedSboxes(t, s, cycles, out);

    std::memset(k, 0, sizeof k);
    std::memset(even, 0, sizeof even);
    std::memset(odd, 0, sizeof odd);
    std::memset(s, 0, sizeof s);
}

void twofishEncrypt(const TwofishKey& key, uint8_t* block) {
    const uint32_t* K = key.subkeys;
    uint32_t a = loadLE(block) ^ K[0], b = loadLE(block + 4) ^ K[1];
    uint32_t c = loadLE(block + 8) ^ K[2], d = loadLE(block + 12) ^ K[3];
    for (int r = 0; r < 16; r += 2) {
        uint32_t t0 = g(key, a), t1 = g(key, rotl(b, 8));
        c = rotr(c ^ (t0 + t1 + K[2 * r + 8]), 1);
        d = rotl(d, 1) ^ (t0 + 2 * t1 + K[2 * r + 9]);
        t0 = g(key, c);
        t1 = g(key, rotl(d, 8));
        a = rotr(a ^ (t0 + t1 + K[2 * r + 10]), 1);
        b = rotl(b, 1) ^ (t0 + 2 * t1 + K[2 * r + 11]);
    }
    // The last swap is undone: the output is (c, d, a, b).
    storeLE(block, c ^ K[4]);
    storeLE(block + 4, d ^ K[5]);
    storeLE(block + 8, a ^ K[6]);
    storeLE(block + 12, b ^ K[7]);
}

void twofishDecrypt(const TwofishKey& key, uint8_t* block) {
    // Named after the words they hold at the end of encryption: (a, b) is the encryption's
    // (c, d) and the other way round, so the rounds are undone from the last one down.
    const uint32_t* K = key.subkeys;
    uint32_t a = loadLE(block) ^ K[4], b = loadLE(block + 4) ^ K[5];
    uint32_t c = loadLE(block + 8) ^ K[6], d = loadLE(block + 12) ^ K[7];
    for (int r = 15; r > 0; r -= 2) {
        uint32_t t0 = g(key, a), t1 = g(key, rotl(b, 8));
        c = rotl(c, 1) ^ (t0 + t1 + K[2 * r + 8]);
        d = rotr(d ^ (t0 + 2 * t1 + K[2 * r + 9]), 1);
        t0 = g(key, c);
        t1 = g(key, rotl(d, 8));
        a = rotl(a, 1) ^ (t0 + t1 + K[2 * r + 6]);
        b = rotr(b ^ (t0 + 2 * t1 + K[2 * r + 7]), 1);
    }
    uint8_t out[16];  // decrypted into a temporary, then copied back
    storeLE(out, c ^ K[0]);
    storeLE(out + 4, d ^ K[1]);
    storeLE(out + 8, a ^ K[2]);
    storeLE(out + 12, b ^ K[3]);
    std::memcpy(block, out, 16);
}

vxTwoFishBlockCipher::vxTwoFishBlockCipher(int bits) {
    if (bits == 128 || bits == 192 || bits == 256) {
        keyLength = bits / 8;
        blockLength = 16;
    }
    twofishTables();
}

void vxTwoFishBlockCipher::setKey(const uint8_t* key) { twofishPrepareKey(twofishTables(), key, keyLength, &schedule); }
void vxTwoFishBlockCipher::encryptBlock(uint8_t* block) { twofishEncrypt(schedule, block); }
void vxTwoFishBlockCipher::decryptBlock(uint8_t* block) { twofishDecrypt(schedule, block); }
