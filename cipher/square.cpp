// Square, table-driven.
//
// The state is four rows of four bytes; row i is bytes 4i..4i+3 of the block, held as a
// little-endian word (byte j of the row in bits 8j..8j+7). A round is theta (each row
// multiplied by c(x) = 2 + x + x^2 + 3x^3 modulo x^4 + 1 over GF(2^8) with 0x1F5), gamma (the
// S-box on every byte), pi (transposition) and the key addition. The whole cipher is
//   theta^-1, add k0, then 8 rounds (theta, gamma, pi, add k_t),
// which the tables fold into: add theta(k0), 7 rounds of (gamma, pi, theta, add theta(k_t)),
// and a last (gamma, pi, add k8). Decryption runs the mirror image with gamma^-1 and
// theta^-1 (d(x) = 0x0E + 0x09x + 0x0Dx^2 + 0x0Bx^3): add k8, 7 rounds of
// (gamma^-1, pi, theta^-1, add k_t) for t = 7..1, and a last (gamma^-1, pi, add theta(k0)),
// because theta(theta^-1(y) + k0) = y + theta(k0).
#include "cipher/square.h"

#include <cstring>

namespace {

constexpr int kPolynomial = 0x1F5;  // x^8 + x^7 + x^6 + x^5 + x^4 + x^2 + 1

uint8_t gfMul(int a, int b) {
    int r = 0;
    while (b) {
        if (b & 1) r ^= a;
        a <<= 1;
        if (a & 0x100) a ^= kPolynomial;
        b >>= 1;
    }
    return static_cast<uint8_t>(r);
}

inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

struct SquareTables {
    uint8_t sbox[256];
    uint8_t inverseSbox[256];
    uint32_t encrypt[4][256];  // gamma, pi and theta for the byte coming from row j
    uint32_t decrypt[4][256];  // gamma^-1, pi and theta^-1 likewise
    uint32_t offsets[vxSquareBlockCipher::kRounds];

    SquareTables() {
        // Multiplicative inverses (0 maps to 0).
        uint8_t inverseOf[256] = {};
        for (int a = 1; a < 256; a++)
            for (int b = 1; b < 256; b++)
                if (gfMul(a, b) == 1) {
                    inverseOf[a] = static_cast<uint8_t>(b);
                    break;
                }
        // Affine map: row 0 of the matrix gives the most significant output bit.
        static const uint8_t kRows[8] = {0xD6, 0x7B, 0x3D, 0x1F, 0x0F, 0x05, 0x03, 0x01};
        for (int x = 0; x < 256; x++) {
            int inverse = inverseOf[x];
            int y = 0;
            for (int r = 0; r < 8; r++) {
                int bits = kRows[r] & inverse, parity = 0;
                while (bits) {
                    parity ^= bits & 1;
                    bits >>= 1;
                }
                y |= parity << (7 - r);
            }
            sbox[x] = static_cast<uint8_t>(y ^ 0xB1);
        }
        for (int x = 0; x < 256; x++) inverseSbox[sbox[x]] = static_cast<uint8_t>(x);
        for (int x = 0; x < 256; x++) {
            int s = sbox[x], v = inverseSbox[x];
            uint32_t e = gfMul(s, 2) | uint32_t(s) << 8 | uint32_t(s) << 16 | uint32_t(gfMul(s, 3)) << 24;
            uint32_t d = gfMul(v, 0x0E) | uint32_t(gfMul(v, 0x09)) << 8 | uint32_t(gfMul(v, 0x0D)) << 16 |
                         uint32_t(gfMul(v, 0x0B)) << 24;
            for (int j = 0; j < 4; j++) {
                encrypt[j][x] = j ? rotl(e, 8 * j) : e;
                decrypt[j][x] = j ? rotl(d, 8 * j) : d;
            }
        }
        for (int t = 0; t < vxSquareBlockCipher::kRounds; t++) offsets[t] = 1u << t;  // 1, x, x^2, ...
    }
};

const SquareTables& tables() {
    static const SquareTables built;
    return built;
}

// theta on one row: b_m = sum over j of c_(m-j) a_j.
uint32_t thetaRow(uint32_t row) {
    static const int kC[4] = {2, 1, 1, 3};
    uint32_t out = 0;
    for (int m = 0; m < 4; m++) {
        int b = 0;
        for (int j = 0; j < 4; j++) b ^= gfMul((row >> (8 * j)) & 0xFF, kC[(m - j) & 3]);
        out |= uint32_t(b) << (8 * m);
    }
    return out;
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

// One table round: output row i takes byte i of every input row j through table j.
inline void tableRound(const uint32_t (&t)[4][256], const uint32_t* in, uint32_t* out, const uint32_t* key) {
    for (int i = 0; i < 4; i++) {
        out[i] = t[0][(in[0] >> (8 * i)) & 0xFF] ^ t[1][(in[1] >> (8 * i)) & 0xFF] ^
                 t[2][(in[2] >> (8 * i)) & 0xFF] ^ t[3][(in[3] >> (8 * i)) & 0xFF] ^ key[i];
    }
}

// The last round: substitution and transposition only.
inline void lastRound(const uint8_t* box, const uint32_t* in, uint32_t* out, const uint32_t* key) {
    for (int i = 0; i < 4; i++) {
        out[i] = (uint32_t(box[(in[0] >> (8 * i)) & 0xFF]) | uint32_t(box[(in[1] >> (8 * i)) & 0xFF]) << 8 |
                  uint32_t(box[(in[2] >> (8 * i)) & 0xFF]) << 16 | uint32_t(box[(in[3] >> (8 * i)) & 0xFF]) << 24) ^
                 key[i];
    }
}

void crypt(const uint32_t (&t)[4][256], const uint8_t* box, const uint32_t (&keys)[vxSquareBlockCipher::kRounds + 1][4],
           uint8_t* block) {
    uint32_t a[4], b[4];
    for (int i = 0; i < 4; i++) a[i] = loadLE(block + 4 * i) ^ keys[0][i];
    // Rounds 1 to 7 through the tables, two at a time (the state alternates between a and b).
    for (int r = 1; r < vxSquareBlockCipher::kRounds - 1; r += 2) {
        tableRound(t, a, b, keys[r]);
        tableRound(t, b, a, keys[r + 1]);
    }
    tableRound(t, a, b, keys[vxSquareBlockCipher::kRounds - 1]);
    lastRound(box, b, a, keys[vxSquareBlockCipher::kRounds]);
    for (int i = 0; i < 4; i++) storeLE(block + 4 * i, a[i]);
}

}  // namespace

void squareEvolveKey(const uint8_t* key, uint32_t evolved[vxSquareBlockCipher::kRounds + 1][4]) {
    const SquareTables& t = tables();
    for (int i = 0; i < 4; i++) evolved[0][i] = loadLE(key + 4 * i);
    for (int r = 1; r <= vxSquareBlockCipher::kRounds; r++) {
        // The last word rotated by one byte (byte 1 moves to byte 0), and the round's offset
        // in the first byte.
        evolved[r][0] = evolved[r - 1][0] ^ rotr(evolved[r - 1][3], 8) ^ t.offsets[r - 1];
        evolved[r][1] = evolved[r - 1][1] ^ evolved[r][0];
        evolved[r][2] = evolved[r - 1][2] ^ evolved[r][1];
        evolved[r][3] = evolved[r - 1][3] ^ evolved[r][2];
    }
}

vxSquareBlockCipher::vxSquareBlockCipher() {
    keyLength = 16;
    blockLength = 16;
    buildTables();
}

void vxSquareBlockCipher::buildTables() { tables(); }

void vxSquareBlockCipher::setKey(const uint8_t* key) {
    uint32_t k[kRounds + 1][4];
    squareEvolveKey(key, k);
    for (int r = 0; r <= kRounds; r++) {
        for (int i = 0; i < 4; i++) {
            encryptionKeys[r][i] = r < kRounds ? thetaRow(k[r][i]) : k[r][i];
            decryptionKeys[r][i] = k[kRounds - r][i];
        }
    }
    // The inverse cipher's last key addition sits behind the folded theta: theta(k0).
    for (int i = 0; i < 4; i++) decryptionKeys[kRounds][i] = encryptionKeys[0][i];
    std::memset(k, 0, sizeof k);
}

void vxSquareBlockCipher::encryptBlock(uint8_t* block) {
    const SquareTables& t = tables();
    crypt(t.encrypt, t.sbox, encryptionKeys, block);
}

void vxSquareBlockCipher::decryptBlock(uint8_t* block) {
    const SquareTables& t = tables();
    crypt(t.decrypt, t.inverseSbox, decryptionKeys, block);
}
