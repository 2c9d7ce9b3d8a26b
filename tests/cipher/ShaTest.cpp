// SHA-1 (archive digest byte order, final wipe, iterated form) and SHA-256/384/512 against the
// examples of FIPS 180-2 and the independent vectors file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cipher/sha.h"
#include "tests/cipher/CryptoVectors.h"

using namespace cryptotest;

namespace {

std::string sha1Hex(const std::vector<uint8_t>& m) {
    Sha1Context c;
    sha1Init(&c);
    sha1Update(&c, m.data(), m.size());
    uint8_t d[20];
    sha1Final(&c, d);
    return toHex(d, 20);
}

// The standard's big-endian digest with every 32-bit word byte-reversed.
std::string wordsReversed(const std::string& hex) {
    std::string out;
    for (size_t w = 0; w < hex.size(); w += 8)
        for (int b = 3; b >= 0; b--) out += hex.substr(w + 2 * static_cast<size_t>(b), 2);
    return out;
}

template <size_t N>
std::string oneShot(void (*f)(const void*, size_t, uint8_t*), const std::vector<uint8_t>& m) {
    uint8_t d[N];
    f(m.data(), m.size(), d);
    return toHex(d, N);
}

std::vector<uint8_t> bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

}  // namespace

TEST(ShaTest, VectorsFile) {
    for (const Json& h : vectors()["hashes"].items) {
        std::vector<uint8_t> m = fromHex(h["message_hex"].text);
        SCOPED_TRACE("message " + h["message_hex"].text);
        EXPECT_EQ(sha1Hex(m), h["sha1_archive_order"].text);
        EXPECT_EQ(wordsReversed(h["sha1_fips"].text), h["sha1_archive_order"].text);
        uint8_t iterated[20];
        sha1Iterated(m.data(), m.size(), iterated);
        EXPECT_EQ(toHex(iterated, 20), h["sha1_iterated"].text);
        EXPECT_EQ(oneShot<32>(sha256, m), h["sha256"].text);
        EXPECT_EQ(oneShot<48>(sha384, m), h["sha384"].text);
        EXPECT_EQ(oneShot<64>(sha512, m), h["sha512"].text);
    }
}

// FIPS 180-2 appendices: the two-block messages of SHA-384/512 and the one-million-'a' examples.
TEST(ShaTest, StandardLongerExamples) {
    const std::vector<uint8_t> m896 = bytes(
        "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrst"
        "nopqrstu");
    EXPECT_EQ(oneShot<48>(sha384, m896),
              "09330C33F71147E83D192FC782CD1B4753111B173B3B05D22FA08086E3B0F712FCC7C71A557E2DB966C3E9FA91746039");
    EXPECT_EQ(oneShot<64>(sha512, m896),
              "8E959B75DAE313DA8CF4F72814FC143F8F7779C6EB9F7FA17299AEADB6889018501D289E4900F7E4331B99DEC4B5433AC7D329EE"
              "B6DD26545E96E55B874BE909");
    const std::vector<uint8_t> million(1000000, 'a');
    EXPECT_EQ(sha1Hex(million), wordsReversed("34AA973CD4C4DAA4F61EEB2BDBAD27316534016F"));
    EXPECT_EQ(oneShot<32>(sha256, million), "CDC76E5C9914FB9281A1C7E284D73E67F1809A48A497200E046D39CCC7112CD0");
    EXPECT_EQ(oneShot<48>(sha384, million),
              "9D0E1809716474CB086E834E310A4A1CED149E9C00F248527972CEC5704C2A5B07B8B3DC38ECC4EBAE97DDD87F3D8985");
    EXPECT_EQ(oneShot<64>(sha512, million),
              "E718483D0CE769644E2E42C7BC15B4638E1F98B13B2044285632A803AFA973EBDE0FF244877EA60A4CB0432CE577C31BEB009C5C"
              "2C49AA2E4EADB217AD8CC09B");
}

// Feeding the message in pieces of 1, 63, 64 and 65 bytes (and mixed) equals one update, for
// lengths around the block and padding boundaries.
TEST(ShaTest, PiecewiseUpdatesEqualOneUpdate) {
    std::vector<uint8_t> m(1000);
    for (size_t i = 0; i < m.size(); i++) m[i] = static_cast<uint8_t>(i * 7 + 3);
    for (size_t length : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u, 200u, 1000u}) {
        std::vector<uint8_t> part(m.begin(), m.begin() + static_cast<long>(length));
        const std::string whole = sha1Hex(part);
        for (std::vector<size_t> pieces : {std::vector<size_t>{1}, {63}, {64}, {65}, {1, 63, 64, 65}}) {
            Sha1Context c;
            sha1Init(&c);
            size_t at = 0, k = 0;
            while (at < length) {
                size_t n = std::min(pieces[k++ % pieces.size()], length - at);
                sha1Update(&c, part.data() + at, n);
                at += n;
            }
            uint8_t d[20];
            sha1Final(&c, d);
            EXPECT_EQ(toHex(d, 20), whole) << "length " << length << ", first piece " << pieces[0];
        }
        // SHA-2 contexts take pieces the same way.
        Sha512Context c5;
        sha512Init(&c5);
        for (size_t at = 0; at < length; at += 65) sha512Update(&c5, part.data() + at, std::min<size_t>(65, length - at));
        uint8_t d5[64];
        sha512Final(&c5, d5);
        EXPECT_EQ(toHex(d5, 64), oneShot<64>(sha512, part)) << "length " << length;
        Sha256Context c2;
        sha256Init(&c2);
        for (size_t at = 0; at < length; at += 63) sha256Update(&c2, part.data() + at, std::min<size_t>(63, length - at));
        uint8_t d2[32];
        sha256Final(&c2, d2);
        EXPECT_EQ(toHex(d2, 32), oneShot<32>(sha256, part)) << "length " << length;
    }
}

// After sha1Final nothing of the input is left: block and bit count are zero and the state is
// the compression of zero state and zero block, whatever was hashed.
TEST(ShaTest, Sha1FinalWipesTheContext) {
    Sha1Context a, b;
    std::memset(static_cast<void*>(&a), 0x5A, sizeof a);  // stale content to be overwritten
    std::memset(static_cast<void*>(&b), 0xA5, sizeof b);
    const uint8_t secret[100] = {1, 2, 3, 4, 5};
    uint8_t d[20];
    sha1Init(&a);
    sha1Update(&a, secret, 70);
    sha1Final(&a, d);
    sha1Init(&b);
    sha1Update(&b, secret, 3);
    sha1Final(&b, d);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    for (uint8_t x : a.block) EXPECT_EQ(x, 0);
    EXPECT_EQ(a.bitCount[0], 0u);
    EXPECT_EQ(a.bitCount[1], 0u);
    // SHA-1's compression of an all-zero block from an all-zero state is not zero.
    EXPECT_NE(a.state[0] | a.state[1] | a.state[2] | a.state[3] | a.state[4], 0u);
}
