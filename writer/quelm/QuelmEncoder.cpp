/*
 * Turns the input into tokens and codes each one with the model as it stands at that point. At
 * every position an escape that is due goes first; otherwise the parser tries the four repeat
 * distances, then the newest entries of the context's position list, and falls back to a literal.
 * The search only reads the model, and `codeToken` is the one call that is handed it to code a
 * token, so search and coding must alternate strictly. The output carries neither the input size
 * nor an end mark.
 */
#include "writer/quelm/QuelmEncoder.h"

#include <memory>

#include "compression/quelm/QuelmBase.h"
#include "writer/ArithEncoder.h"

namespace {

// The encoder side of the model's coder.
struct QuelmEncoderCoder {
    explicit QuelmEncoderCoder(std::vector<uint8_t>& out) : enc(out) {}

    int decide(uint32_t mid, int b) {
        enc.encode(b, mid);
        return b;
    }
    int bit(uint16_t& p, int rate, int b) {
        // `p` is the part of 2048 that lies below the split. Shifting before multiplying keeps the
        // product within 32 bits.
        enc.encode(b, enc.x1 + ((enc.x2 - enc.x1) >> 11) * p);
        // A one lowers `p` and a zero raises it: with rate 5, 1024 becomes 992 or 1056.
        if (b)
            p = static_cast<uint16_t>(p - (p >> rate));
        else
            p = static_cast<uint16_t>(p + ((2048 - p) >> rate));
        return b;
    }
    int half(int b) {
        enc.encode(b, enc.x1 + (enc.x2 - enc.x1) / 2);
        return b;
    }
    uint32_t lo() const { return enc.x1; }
    uint32_t hi() const { return enc.x2; }

    ArithEncoder enc;
};

// Candidates of the context's position list looked at per position.
constexpr uint32_t kListCandidates = 48;

uint32_t matchLength(const uint8_t* data, size_t at, size_t from, uint32_t limit) {
    // The two ranges may overlap: in "aaaa" with `from` 0, `at` 1 and limit 3 the length is 3. The
    // caller's limit keeps `at + n` inside the data.
    uint32_t n = 0;
    while (n < limit && data[from + n] == data[at + n]) n++;
    return n;
}

}  // namespace

std::vector<uint8_t> quelmEncode(const uint8_t* data, size_t size, int codecId, uint32_t budget,
                                 const std::vector<QuelmEscape>& escapes, QuelmEncodeCounts* counts) {
    std::vector<uint8_t> out;
    QuelmEncoderCoder coder(out);
    std::unique_ptr<vxQuelmBase> model(new vxQuelmBase(codecId - 6, budget));
    vxQuelmBase& m = *model;
    QuelmEncodeCounts local;
    // Counts are added to what the caller's structure already holds; it is not cleared here.
    QuelmEncodeCounts& n = counts ? *counts : local;

    size_t nextEscape = 0;
    size_t pos = 0;
    // The second condition lets an escape at the very end of the data still be coded.
    while (pos < size || nextEscape < escapes.size()) {
        if (nextEscape < escapes.size() && escapes[nextEscape].at <= pos) {
            QuelmToken t;
            t.type = QuelmToken::Escape;
            t.width = escapes[nextEscape].width;
            t.mode = escapes[nextEscape].mode;
            m.codeToken(coder, t);
            n.escapes++;
            nextEscape++;
            continue;
        }
        // A token ends at the next escape.
        size_t end = size;
        if (nextEscape < escapes.size() && escapes[nextEscape].at < end) end = escapes[nextEscape].at;
        // With an escape at 100 and `pos` 90, no match may be longer than 10, so the escape falls
        // between two tokens.
        uint32_t limit = m.maxMatch;
        if (end - pos < limit) limit = static_cast<uint32_t>(end - pos);

        QuelmToken t;
        t.type = QuelmToken::Literal;
        t.byte = data[pos];
        uint32_t best = 0;
        if (limit >= m.minMatch) {
            // Distances up to W - 1 are still in the decoder's ring when their bytes are read.
            auto usable = [&](uint32_t d) { return d >= 1 && d < m.W && d <= pos; };
            for (int i = 0; i < 4; i++) {
                const uint32_t d = m.rep[i];
                if (!usable(d)) continue;
                const uint32_t len = matchLength(data, pos, pos - d, limit);
                if (len >= m.minMatch && len > best) {
                    best = len;
                    t.type = QuelmToken::Repeat;
                    t.length = len;
                    t.repIndex = i;
                }
            }
            const int ctx = PositionLists::context(m.recent[0], m.recent[1]);
            const uint32_t filled = m.positions.listCount[ctx];
            const uint32_t candidates = filled < kListCandidates ? filled : kListCandidates;
            for (uint32_t k = 1; k <= candidates && k <= m.positions.L; k++) {
                uint32_t extra;
                if (m.slots.slotOf(k, extra) < 0) break;
                // The list is a ring and `k` counts back from its newest entry. With a count of
                // 10, a base of 8 and `k` 3 the index is -1, which wraps to L - 1.
                int64_t i = int64_t(m.positions.listCount[ctx] - m.positions.listBase[ctx]) - int64_t(k);
                if (i < 0) i += m.positions.L;
                if (i < 0) break;
                const uint32_t d = m.position - m.positions.at(ctx, i);
                if (!usable(d)) continue;
                const uint32_t len = matchLength(data, pos, pos - d, limit);
                // A repeat of the same length is cheaper.
                if (len >= m.minMatch && len > best) {
                    best = len;
                    t.type = QuelmToken::Match;
                    t.length = len;
                    // For a list match the token carries the list index, not the distance in
                    // bytes. Among equal lengths the smallest index stays.
                    t.distance = k;
                }
            }
        }
        m.codeToken(coder, t);
        switch (t.type) {
            case QuelmToken::Literal:
                n.literals++;
                pos++;
                break;
            case QuelmToken::Match:
                n.matches++;
                if (t.distance > n.longestListIndex) n.longestListIndex = t.distance;
                pos += t.length;
                break;
            default:
                n.repeats++;
                n.repIndex[t.repIndex]++;
                pos += t.length;
                break;
        }
    }
    coder.enc.flush();
    return out;
}
