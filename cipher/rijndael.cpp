// Rijndael (AES), table-driven: four 256-word round tables per direction, state bytes taken
// big-endian into four column words. Decryption is the equivalent inverse cipher: the same
// round shape as encryption with the inverse tables and InvMixColumns folded into the inner
// round keys.
#include "cipher/rijndael.h"

namespace {

// Valid for n from 1 to 31; n = 0 would shift by 32, which is undefined, so the table builder
// handles that case itself.
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

struct RijndaelTables {
    uint8_t sbox[256];
    uint8_t inverseSbox[256];
    uint32_t encrypt[4][256];
    uint32_t decrypt[4][256];
    uint32_t roundConstants[10];

    RijndaelTables() {
        // Powers of the generator 3 modulo x^8 + x^4 + x^3 + x + 1 (0x11B).
        uint8_t power[255];
        // Zero has no logarithm; its entry stays 0 and must not be used, which is why mul and the
        // inverse below test for zero first.
        uint8_t logarithm[256] = {};
        int p = 1;
        for (int i = 0; i < 255; i++) {
            power[i] = static_cast<uint8_t>(p);
            logarithm[p] = static_cast<uint8_t>(i);
            // Multiplies p by 3 as p ^ 2p, reducing when bit 7 is set so that p stays a byte: 1,
            // 3, 5, 0x0F and so on; 0x80 becomes 0x9B.
            p ^= (p << 1) ^ ((p & 0x80) ? 0x11B : 0);
        }
        auto mul = [&](int a, int b) -> uint32_t {
            // Adds logarithms to multiply; the sum can reach 508, so it is wrapped to the 255
            // entries of power.
            return (a && b) ? power[(logarithm[a] + logarithm[b]) % 255] : 0;
        };
        for (int x = 0; x < 256; x++) {
            // Inverse, then the affine transform: s = b ^ rotl(b,1) ^ rotl(b,2) ^ rotl(b,3) ^ rotl(b,4) ^ 0x63.
            int b = x ? power[(255 - logarithm[x]) % 255] : 0;
            // For x = 1, b is 1, the four rotations make s 0x1F, and the entry is 0x1F ^ 0x63 =
            // 0x7C. For x = 0, b is 0 and the entry is 0x63.
            int s = b;
            for (int k = 1; k <= 4; k++) s ^= ((b << k) | (b >> (8 - k))) & 0xFF;
            sbox[x] = static_cast<uint8_t>(s ^ 0x63);
            inverseSbox[sbox[x]] = static_cast<uint8_t>(x);
        }
        // Needs its own loop, because inverseSbox is filled in S-box order and is complete only
        // after the loop above.
        for (int x = 0; x < 256; x++) {
            int s = sbox[x], v = inverseSbox[x];
            // Each entry joins the S-box with one MixColumns column. For x = 0, s is 0x63 and e is
            // 0xC66363A5; the other three tables hold it rotated by whole bytes, as in 0xA5C66363
            // for j = 1.
            uint32_t e = mul(s, 2) << 24 | uint32_t(s) << 16 | uint32_t(s) << 8 | mul(s, 3);
            uint32_t d = mul(v, 0x0E) << 24 | mul(v, 0x09) << 16 | mul(v, 0x0D) << 8 | mul(v, 0x0B);
            for (int j = 0; j < 4; j++) {
                encrypt[j][x] = j ? rotr(e, 8 * j) : e;
                decrypt[j][x] = j ? rotr(d, 8 * j) : d;
            }
        }
        int rc = 1;
        for (int i = 0; i < 10; i++) {
            roundConstants[i] = uint32_t(rc) << 24;  // 0x01, 0x02, ..., 0x36
            // Doubles in the same field: after 0x80 comes 0x100 ^ 0x11B = 0x1B, then 0x36.
            rc = (rc << 1) ^ ((rc & 0x80) ? 0x11B : 0);
        }
    }
};

const RijndaelTables& tables() {
    // Built on the first call and shared by all ciphers; C++ makes this initialization run once
    // even when threads race.
    static const RijndaelTables built;
    return built;
}

inline uint32_t loadBE(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline void storeBE(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

inline uint32_t subWord(const uint8_t* box, uint32_t w) {
    return uint32_t(box[w >> 24]) << 24 | uint32_t(box[(w >> 16) & 0xFF]) << 16 | uint32_t(box[(w >> 8) & 0xFF]) << 8 |
           box[w & 0xFF];
}

}  // namespace

// Any other size leaves keyLength at 0, and setKey then returns without building a schedule.
vxRijndaelBlockCipher::vxRijndaelBlockCipher(int bits) {
    if (bits == 128 || bits == 192 || bits == 256) {
        keyLength = bits / 8;
        blockLength = 16;
    }
}

// Fills both schedules, so it must run before encryptBlock or decryptBlock. It reads keyLength
// bytes of key.
void vxRijndaelBlockCipher::setKey(const uint8_t* key) {
    const RijndaelTables& t = tables();
    if (keyLength != 16 && keyLength != 24 && keyLength != 32) return;  // never built so
    const int nk = keyLength / 4;
    const int rounds = nk + 6;
    // One four-word key per round plus the initial one: 44, 52 or 60 words for 10, 12 or 14
    // rounds.
    const int total = 4 * (rounds + 1);
    uint32_t* w = encryptionKeys;
    for (int i = 0; i < nk; i++) w[i] = loadBE(key + 4 * i);
    for (int i = nk; i < total; i++) {
        uint32_t temp = w[i - 1];
        // The first word of each group of nk is rotated left by a byte, substituted and mixed with
        // a round constant. The highest constant index is 9, reached with nk = 4 at i = 40. Only
        // 32-byte keys take the extra substitution in the middle of a group.
        if (i % nk == 0)
            temp = subWord(t.sbox, (temp << 8) | (temp >> 24)) ^ t.roundConstants[i / nk - 1];
        else if (nk > 6 && i % nk == 4)
            temp = subWord(t.sbox, temp);
        w[i] = w[i - nk] ^ temp;
    }
    encryptionRounds = rounds;

    // Round keys in reverse order; the inner ones through InvMixColumns.
    for (int r = 0; r <= rounds; r++) {
        for (int c = 0; c < 4; c++) {
            uint32_t k = w[4 * (rounds - r) + c];
            if (r > 0 && r < rounds) {
                // The decrypt tables apply the inverse S-box themselves, so looking up through
                // sbox first cancels it and leaves InvMixColumns alone. The first and last keys
                // skip this because no InvMixColumns lies next to them.
                k = t.decrypt[0][t.sbox[k >> 24]] ^ t.decrypt[1][t.sbox[(k >> 16) & 0xFF]] ^
                    t.decrypt[2][t.sbox[(k >> 8) & 0xFF]] ^ t.decrypt[3][t.sbox[k & 0xFF]];
            }
            decryptionKeys[4 * r + c] = k;
        }
    }
    decryptionRounds = rounds;
}

void vxRijndaelBlockCipher::encryptBlock(uint8_t* block) {
    const RijndaelTables& t = tables();
    const uint32_t(&T)[4][256] = t.encrypt;
    const uint32_t* rk = encryptionKeys;
    uint32_t s0 = loadBE(block) ^ rk[0], s1 = loadBE(block + 4) ^ rk[1];
    uint32_t s2 = loadBE(block + 8) ^ rk[2], s3 = loadBE(block + 12) ^ rk[3];
    for (int r = 1; r < encryptionRounds; r++) {
        rk += 4;
        // Each new column takes its bytes from four different old columns, which performs
        // ShiftRows. All four old words are needed until t3 is done, hence the temporaries.
        uint32_t t0 = T[0][s0 >> 24] ^ T[1][(s1 >> 16) & 0xFF] ^ T[2][(s2 >> 8) & 0xFF] ^ T[3][s3 & 0xFF] ^ rk[0];
        uint32_t t1 = T[0][s1 >> 24] ^ T[1][(s2 >> 16) & 0xFF] ^ T[2][(s3 >> 8) & 0xFF] ^ T[3][s0 & 0xFF] ^ rk[1];
        uint32_t t2 = T[0][s2 >> 24] ^ T[1][(s3 >> 16) & 0xFF] ^ T[2][(s0 >> 8) & 0xFF] ^ T[3][s1 & 0xFF] ^ rk[2];
        uint32_t t3 = T[0][s3 >> 24] ^ T[1][(s0 >> 16) & 0xFF] ^ T[2][(s1 >> 8) & 0xFF] ^ T[3][s2 & 0xFF] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    const uint8_t* S = t.sbox;
    // The last round has no MixColumns, so it uses the bare S-box instead of the round tables.
    auto last = [S](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        return uint32_t(S[a >> 24]) << 24 | uint32_t(S[(b >> 16) & 0xFF]) << 16 | uint32_t(S[(c >> 8) & 0xFF]) << 8 |
               S[d & 0xFF];
    };
    storeBE(block, last(s0, s1, s2, s3) ^ rk[0]);
    storeBE(block + 4, last(s1, s2, s3, s0) ^ rk[1]);
    storeBE(block + 8, last(s2, s3, s0, s1) ^ rk[2]);
    storeBE(block + 12, last(s3, s0, s1, s2) ^ rk[3]);
}

void vxRijndaelBlockCipher::decryptBlock(uint8_t* block) {
    const RijndaelTables& t = tables();
    const uint32_t(&T)[4][256] = t.decrypt;
    const uint32_t* rk = decryptionKeys;
    uint32_t s0 = loadBE(block) ^ rk[0], s1 = loadBE(block + 4) ^ rk[1];
    uint32_t s2 = loadBE(block + 8) ^ rk[2], s3 = loadBE(block + 12) ^ rk[3];
    for (int r = 1; r < decryptionRounds; r++) {
        rk += 4;
        // Columns are picked in the opposite direction to encryption (s0, s3, s2, s1), which
        // undoes ShiftRows.
        uint32_t t0 = T[0][s0 >> 24] ^ T[1][(s3 >> 16) & 0xFF] ^ T[2][(s2 >> 8) & 0xFF] ^ T[3][s1 & 0xFF] ^ rk[0];
        uint32_t t1 = T[0][s1 >> 24] ^ T[1][(s0 >> 16) & 0xFF] ^ T[2][(s3 >> 8) & 0xFF] ^ T[3][s2 & 0xFF] ^ rk[1];
        uint32_t t2 = T[0][s2 >> 24] ^ T[1][(s1 >> 16) & 0xFF] ^ T[2][(s0 >> 8) & 0xFF] ^ T[3][s3 & 0xFF] ^ rk[2];
        uint32_t t3 = T[0][s3 >> 24] ^ T[1][(s2 >> 16) & 0xFF] ^ T[2][(s1 >> 8) & 0xFF] ^ T[3][s0 & 0xFF] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    const uint8_t* S = t.inverseSbox;
    // As in encryption, the final round leaves out the column mixing, here with the inverse S-box.
    auto last = [S](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        return uint32_t(S[a >> 24]) << 24 | uint32_t(S[(b >> 16) & 0xFF]) << 16 | uint32_t(S[(c >> 8) & 0xFF]) << 8 |
               S[d & 0xFF];
    };
    uint8_t out[16];  // decrypted into a temporary, then copied back
    storeBE(out, last(s0, s3, s2, s1) ^ rk[0]);
    storeBE(out + 4, last(s1, s0, s3, s2) ^ rk[1]);
    storeBE(out + 8, last(s2, s1, s0, s3) ^ rk[2]);
    storeBE(out + 12, last(s3, s2, s1, s0) ^ rk[3]);
    for (int i = 0; i < 16; i++) block[i] = out[i];
}
