// The fast codec's encoder twin (ids 11, 12 and 15), for tests and tools. It runs the same
// FastModel as the decoder, with a coder that writes the decisions instead of reading them.
//
// `code` takes tokens one by one (a test can build any token sequence); `encode` is a
// simple greedy parser that uses every token type: repeat matches over all eight distances,
// matches (list indexes with lists), short matches of length 2, short repeats, plain and
// matched literals, and image tokens inside the given image regions.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "compression/fast/FastModel.h"
#include "writer/ArithEncoder.h"

struct FastBitEncoder {
    explicit FastBitEncoder(std::vector<uint8_t>& out) : enc(out) {}

    int bit(uint16_t& p, int rate, int b) {
        enc.encode(b, enc.x1 + ((enc.x2 - enc.x1) >> 11) * p);
        if (b)
            p = static_cast<uint16_t>(p - (p >> rate));
        else
            p = static_cast<uint16_t>(p + ((2048 - p) >> rate));
        return b;
    }
    int bitFlat(uint16_t& p, int rate, int b) { return bit(p, rate, b); }
    int fixed(int b) {
        enc.encode(b, enc.x1 + ((enc.x2 - enc.x1) >> 11));
        return b;
    }
    int half(int b) {
        enc.encode(b, enc.x1 + (enc.x2 - enc.x1) / 2);
        return b;
    }
    int prob12(uint32_t q, int b) {
        enc.encode(b, enc.x1 + q * ((enc.x2 - enc.x1) >> 12));
        return b;
    }

    ArithEncoder enc;
};

// From `start` on, the input is coded as an image of `width` bytes per row and `mode`
// (1..3, 0 = 4) bytes per pixel; a width of 0 switches image tokens off.
struct FastImageRegion {
    size_t start;
    int width;
    int mode;
};

class FastEncoder {
public:
    // codecId 11, 12 or 15; fastParam is ignored for 15.
    FastEncoder(uint32_t param, int fastParam, int codecId);

    // Codes one token. The caller keeps it codable: copies only from produced bytes within
    // the ring, list indexes within the list.
    void code(const FastToken& token);
    // Bytes produced so far by the tokens (what the decoder will produce).
    std::vector<uint8_t> produced();
    // Ends the stream and returns the coded bytes.
    std::vector<uint8_t> finish();

    FastModel& model() { return *model_; }

    // What the coded tokens were, for checks that a test covers every kind.
    struct Counts {
        int type[6] = {};
        int matchedLiterals = 0;
        int repIndex[8] = {};
        int length2 = 0;
        int longLength = 0;  // 22 and above: the 12-bit length tree
        int slotRaw = 0;     // slots past 6, with raw extra bits
        int imageMode[5] = {};
    } counts;

    // Greedy parse of data through this encoder; returns the finished stream.
    std::vector<uint8_t> parse(const uint8_t* data, size_t size, const std::vector<FastImageRegion>& regions = {});
    // The same with a new encoder.
    static std::vector<uint8_t> encode(const uint8_t* data, size_t size, uint32_t param, int fastParam, int codecId,
                                       const std::vector<FastImageRegion>& regions = {});

private:
    std::vector<uint8_t> out_;
    FastBitEncoder coder_;
    std::unique_ptr<FastModel> model_;
    std::vector<uint8_t> history_;
};
