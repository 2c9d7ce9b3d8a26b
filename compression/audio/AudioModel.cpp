#include "compression/audio/AudioModel.h"

namespace audio_model {

// Starting frequencies (symbol 0 first): A for the quotient, B for small folded residuals.
const int kTableA[32] = {10955, 9938, 9129, 8005, 6793, 5510, 4338, 3272, 2407, 1698, 1174,
                         782,   514,  327,  207,  127,  79,   48,   29,   18,   11,   7,
                         5,     4,    1,    1,    1,    1,    1,    1,    1,    1};
const int kTableB[32] = {41297, 5712, 5888, 3165, 3089, 1586, 1579, 775, 761, 383, 389,
                         190,   191,  100,  95,   51,   49,   25,   27,  11,  13,  7,
                         6,     3,    1,    1,    1,    1,    1,    1,    1,    1};

}  // namespace audio_model

AudioModel::AudioModel(ArithmeticDecoder* d, int c, int nlmsOrder) : decoder(d), channels(c) {
    // Both channel states exist whatever the count; mono uses the first.
    for (auto& ch : channel) ch = new Channel(d, c, nlmsOrder);
}

AudioModel::~AudioModel() {
    for (auto* ch : channel) delete ch;
}
