// Block type 18: every fragment's decoded bytes follow a one- or two-byte prefix that is
// decoded and dropped.
#include <gtest/gtest.h>

#include "vx/handlers/HandlerHarness.h"

using namespace handler_test;

namespace {

// A 64 x 48 RGB picture: smooth gradients with a little noise, as a camera gives them.
Bytes rgbPicture(int width, int height) {
    Bytes out;
    uint32_t seed = 7;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            seed = seed * 1664525u + 1013904223u;
            const int noise = static_cast<int>((seed >> 24) % 7) - 3;
            out.push_back(static_cast<uint8_t>(x * 3 + noise));
            out.push_back(static_cast<uint8_t>(y * 5 + noise));
            out.push_back(static_cast<uint8_t>((x + y) * 2 + noise));
        }
    return out;
}

}  // namespace

TEST(ImageHandler, PrefixesOfOneAndTwoBytesAreDropped) {
    // Prefix 0x7F alone; 0x80 with one more byte (0x80, which alone would also be a first byte);
    // a zero-length fragment that still consumes its prefix 0x81 0x2C; 0x00.
    const Bytes stored = {0x7F, 'a', 'b', 0x80, 0x80, 'c', 0x81, 0x2C, 0x00, 'd', 'e', 'f'};
    const auto out = decodeFragments(vxw::singleStreamBlock(18, vxw::fastStreamCodec(), stored), {2, 1, 0, 3});
    expectSameBytes({'a', 'b'}, out[0], "one-byte prefix");
    expectSameBytes({'c'}, out[1], "two-byte prefix");
    expectSameBytes({}, out[2], "zero length");
    expectSameBytes({'d', 'e', 'f'}, out[3], "after the empty fragment");
}

TEST(ImageHandler, RoundTripsRgbAndGrayFragmentsWithImageCoding) {
    const Bytes rgb = rgbPicture(64, 48);
    Bytes gray(160 * 30);
    for (size_t i = 0; i < gray.size(); i++) gray[i] = static_cast<uint8_t>((i % 160) + (i / 160) * 3);
    const size_t cut = 160 * 12 + 7;
    const std::vector<vxw::ImageFragment> parts = {
        {{rgb.data(), rgb.size()}, 64, 192, 3},
        {{gray.data(), 0}, 300, 0, 0},
        {{gray.data(), cut}, 0x120, 160, 1},
        {{gray.data() + cut, gray.size() - cut}, 0x1234, 160, 1},
    };
    for (int codecId : {11, 12, 15}) {
        const auto out =
            decodeFragments(vxw::imageBlock(vxw::fastStreamCodec(codecId), parts), {rgb.size(), 0, cut, gray.size() - cut});
        expectSameBytes(rgb, out[0], "rgb");
        EXPECT_TRUE(out[1].empty());
        Bytes g = out[2];
        g.insert(g.end(), out[3].begin(), out[3].end());
        expectSameBytes(gray, g, "gray in two fragments");
    }
}

TEST(ImageHandler, PrefixValuesAboveFifteenBitsAreRefused) {
    Bytes out;
    vxw::imagePrefix(0x7FFF, out);
    EXPECT_EQ(out, (Bytes{0xFF, 0xFF}));
    EXPECT_THROW(vxw::imagePrefix(0x8000, out), vxw::TransformError);
}
