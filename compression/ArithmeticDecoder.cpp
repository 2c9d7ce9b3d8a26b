/*
 * Decodes a symbol in two steps: the first divides range into units and returns the code's
 * position in them, the second narrows to the chosen interval and renormalises. range stays
 * divided in between, so each first step needs one matching second step with the same total or
 * bits.
 */
#include "compression/ArithmeticDecoder.h"

#include "compression/CodedBytes.h"
#include "foundation/Exceptions.h"

namespace {
constexpr uint64_t kMaxTotal = 65536;
}  // namespace

ArithmeticDecoder::ArithmeticDecoder(vxIDataSource* from) : source(from) {
    window = codedbytes::open(source, available, "compression/ArithmeticDecoder", 17);
    position = 0;
    low = 0;
    range = 0xFFFFFFFFu;
    for (int i = 0; i < 4; i++) code = (code << 8) | nextByte();
}

ArithmeticDecoder::~ArithmeticDecoder() {
    if (source) source->consume(position);
}

void ArithmeticDecoder::refill() {
    window = codedbytes::refill(source, position, available, "compression/ArithmeticCoding", 179);
}

uint32_t ArithmeticDecoder::decodeFreq(uint32_t total) {
    if (total < 1 || total > kMaxTotal) throwDataError("compression/ArithmeticCoding", 241);
    // range is at least 2^16 here and total at most 2^16, so the quotient is never 0.
    range /= total;
    return (code - low) / range;
}

uint32_t ArithmeticDecoder::decodeFreqShift(uint32_t bits) {
    if (bits < 1 || bits > 16) throwDataError("compression/ArithmeticCoding", 248);
    range >>= bits;
    return (code - low) / range;
}

void ArithmeticDecoder::decodeUpdate(uint32_t cumulative, uint32_t frequency, uint32_t total) {
    // The sum is 64-bit so that it cannot wrap; a zero frequency would empty the range.
    if (frequency == 0 || uint64_t(cumulative) + frequency > total || total > kMaxTotal)
        throwDataError("compression/ArithmeticDecoder", 45);
    low += range * cumulative;
    range *= frequency;
    normalize();
}

void ArithmeticDecoder::decodeUpdateShift(uint32_t value, uint32_t bits) {
    // decodeFreqShift can return 2^bits or more because the shift drops low bits of range; for 8
    // bits, 255 passes and 256 throws.
    if (bits > 16 || uint64_t(value) + 1 > (uint64_t(1) << bits))
        throwDataError("compression/ArithmeticDecoder", 58);
    low += range * value;
    normalize();
}
