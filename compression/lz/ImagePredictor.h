// Lossless-image prediction of the LZ codecs: the next byte of a picture with `pixelBytes`
// bytes per pixel and rows of `width` bytes is predicted from its neighbours in the history
// ring (a gradient predictor with a learned bias per texture context, and for several
// channels per pixel two channel-difference predictors blended by their recent squared
// errors). After the byte is known, `update` records the squared errors and the bias.
//
// Prediction modes (= bytes per pixel): 1 gradient only; 2 gradient blended with channel A;
// 3 and 4 gradient, channel A and channel B.
#pragma once

#include <cstdint>

struct ImagePredictor {
    int predGap = 128;
    int predChannelA = 128;
    int predChannelB = 128;
    int texture = 0;  // 11-bit context: energy << 8 | comparison bits
    int energy = 0;   // 0..7
    uint32_t errOffset = 0;
    uint16_t errMap[3][65536] = {};
    int32_t biasSum[2048] = {};
    int32_t biasCount[2048] = {};

    // The ring of W bytes whose index m holds the byte at absolute `position`.
    int predict(const uint8_t* ring, uint32_t W, uint32_t m, uint32_t position, int pixelBytes, int width);
    // Records the byte that came at `position` against the prediction p; the bias sums halve
    // when their count exceeds biasLimit.
    void update(int byte, int p, uint32_t position, int pixelBytes, int32_t biasLimit) {
        uint32_t i = (position + errOffset) & 0xFFFF;
        if (pixelBytes > 1) {
            errMap[0][i] = static_cast<uint16_t>((byte - predGap) * (byte - predGap));
            errMap[1][i] = static_cast<uint16_t>((byte - predChannelA) * (byte - predChannelA));
            if (pixelBytes > 2) errMap[2][i] = static_cast<uint16_t>((byte - predChannelB) * (byte - predChannelB));
        }
        biasSum[texture] += byte - p;
        biasCount[texture] += 1;
        if (biasCount[texture] > biasLimit) {
            biasSum[texture] >>= 1;
            biasCount[texture] >>= 1;
        }
    }
};
