/*
 * Turns bytes into a fast codec stream by driving the codec's own model with tokens. The parser
 * compares input bytes to pick a token and hands it to the coding step, which lets the model write
 * its decisions through the bit coder and then collects the bytes the model produced. The size of
 * that collection is the parser's next input position, so model and input stay in step without
 * separate length counting. Flushing the coder must come last.
 */
#include "writer/FastEncoder.h"

#include <algorithm>

FastEncoder::FastEncoder(uint32_t param, int fastParam, int codecId)
    : coder_(out_),
      model_(new FastModel(param, codecId == 15 ? 0 : fastParam, codecId != 12, codecId == 15)) {}

// The statistics are taken before codeToken, because they read the type history, repeat distances
// and pixel size in force before the token. Afterwards the bytes the model has produced are moved
// to history_; a token that produces none adds nothing.
void FastEncoder::code(const FastToken& token) {
    FastModel& m = *model_;
    counts.type[token.type]++;
    if (token.type == FastToken::Literal && (m.typeHistory & 3) != 0 && m.rep[0] != 0) counts.matchedLiterals++;
    if (token.type == FastToken::RepeatMatch) counts.repIndex[token.repIndex]++;
    if (token.type == FastToken::Image) counts.imageMode[m.pixelBytes]++;
    if (token.type == FastToken::Match || token.type == FastToken::RepeatMatch) {
        if (token.length >= 22) counts.longLength++;
        if (token.type == FastToken::Match && token.length == 2) counts.length2++;
        uint32_t extra;
        if (token.type == FastToken::Match && token.length > 2 && m.slots.slotOf(token.distance, extra) > 6) counts.slotRaw++;
    }
    model_->codeToken(coder_, token);
    // Everything not yet taken (read and write positions move together on renormalisation).
    const uint32_t n = model_->position - model_->readPos;
    if (n) {
        const size_t at = history_.size();
        history_.resize(at + n);
        model_->take(history_.data() + at, n);
    }
}

std::vector<uint8_t> FastEncoder::produced() { return history_; }

// Each call appends four bytes to out_, so call it once, after the last token.
std::vector<uint8_t> FastEncoder::finish() {
    coder_.enc.flush();
    return out_;
}

namespace {

// Both ranges are read from the input, so they may overlap: with from = at - 1 a run of equal
// bytes matches up to limit. The caller keeps at + limit within the data.
uint32_t matchLength(const uint8_t* data, size_t at, size_t from, uint32_t limit) {
    uint32_t n = 0;
    while (n < limit && data[from + n] == data[at + n]) n++;
    return n;
}

}  // namespace

std::vector<uint8_t> FastEncoder::encode(const uint8_t* data, size_t size, uint32_t param, int fastParam, int codecId,
                                         const std::vector<FastImageRegion>& regions) {
    FastEncoder e(param, fastParam, codecId);
    return e.parse(data, size, regions);
}

// The input position starts at 0 and then follows history_, so the encoder must not have produced
// any bytes before.
std::vector<uint8_t> FastEncoder::parse(const uint8_t* data, size_t size, const std::vector<FastImageRegion>& regions) {
    FastEncoder& e = *this;
    FastModel& m = *e.model_;
    const bool lists = m.lists != 0;
    const size_t W = m.W;

    // Hash chains over three bytes for plain distances.
    std::vector<int64_t> head(1 << 16, -1), prev(lists ? 0 : size, -1);
    // Needs two bytes after i. The mask fits the 65536 heads: bytes 61 62 63 (hex) give 7F43.
    // Different triples may share a chain, which costs only time, as matchLength compares the real
    // bytes.
    auto hash3 = [&](size_t i) { return ((data[i] << 8) ^ (data[i + 1] << 4) ^ data[i + 2] ^ (data[i + 2] << 11)) & 0xFFFF; };
    size_t hashed = 0;

    // The longest match at `at` (length, and distance or list index), and the first list
    // index or distance up to 16 with at least two equal bytes.
    // Model positions and input offsets differ by a constant that changes when the model
    // renormalises its positions.
    size_t i = 0;
    auto findMatch = [&](size_t at, uint32_t limit, uint32_t& bestLen, uint32_t& bestD, uint32_t& shortD) {
        const uint32_t pos = m.position + static_cast<uint32_t>(at - i);
        if (lists) {
            const int ctx = PositionLists::context(at >= 1 ? data[at - 1] : 0, at >= 2 ? data[at - 2] : 0);
            const uint32_t count = m.positions.filled(ctx);
            for (uint32_t j = 1; j <= count && j <= 1024; j++) {
                const int64_t idx = m.positions.indexOf(ctx, j);
                if (idx < 0) break;
                const uint32_t src = m.positions.at(ctx, idx);
                // The distance is pos - src: with at = 5, pos = 100 and src = 90 it is 10, which
                // reaches before the input, so the candidate is skipped.
                if (src >= pos || pos - src >= W || pos - src > at) continue;
                const uint32_t n = matchLength(data, at, at - (pos - src), limit);
                if (n > bestLen) {
                    bestLen = n;
                    bestD = j;
                }
                if (n >= 2 && j <= 16 && !shortD) shortD = j;
            }
            return;
        }
        // Only offsets below at enter the chains, and each chain runs from near to far, so the
        // search can stop at the first distance that is W or more.
        for (; hashed + 2 < size && hashed < at; hashed++) {
            const int h = hash3(hashed);
            prev[hashed] = head[h];
            head[h] = static_cast<int64_t>(hashed);
        }
        if (at + 2 < size) {
            int64_t cand = head[hash3(at)];
            for (int tries = 0; cand >= 0 && tries < 256; tries++, cand = prev[static_cast<size_t>(cand)]) {
                const size_t d = at - static_cast<size_t>(cand);
                if (d >= W) break;
                const uint32_t n = matchLength(data, at, static_cast<size_t>(cand), limit);
                // Far matches pay for their raw distance bits: they must be longer.
                const uint32_t need = d < 4096 ? 3 : d < (1u << 20) ? 4 : 5;
                // A tie keeps the nearer candidate. At distance 5000 a match of 3 is refused and
                // one of 4 accepted.
                if (n >= need && n > bestLen) {
                    bestLen = n;
                    bestD = static_cast<uint32_t>(d);
                }
            }
        }
        for (uint32_t d = 1; d <= 16 && d <= at; d++) {
            if (matchLength(data, at, at - d, std::min<uint32_t>(limit, 2)) == 2) {
                shortD = d;
                break;
            }
        }
    };

    size_t region = 0;
    while (i < size) {
        // Regions must be sorted by start. One that starts inside a match is coded only after that
        // match.
        while (region < regions.size() && regions[region].start <= i) {
            FastToken t;
            t.type = FastToken::Escape;
            t.width = regions[region].width;
            t.mode = regions[region].mode;
            e.code(t);
            region++;
        }
        const uint32_t limit = static_cast<uint32_t>(std::min<size_t>(FastModel::kMaxLength, size - i));
        // Repeat distances.
        uint32_t repLen = 0;
        int repIdx = 0;
        for (int k = 0; k < 8; k++) {
            const uint32_t d = m.rep[k];
            if (d == 0 || d > i || d >= W) continue;
            const uint32_t n = matchLength(data, i, i - d, limit);
            if (n > repLen) {
                repLen = n;
                repIdx = k;
            }
        }

        // Matches, and a length-2 match within the first 16 candidates.
        uint32_t bestLen = 0, bestD = 0, shortD = 0;
        findMatch(i, limit, bestLen, bestD, shortD);
        // One step of lazy matching: a clearly longer match one byte on wins over this one.
        if (bestLen >= 3 && bestLen < 64 && i + 1 < size && repLen + 1 < bestLen) {
            uint32_t nextLen = 0, nextD = 0, nextShort = 0;
            findMatch(i + 1, static_cast<uint32_t>(std::min<size_t>(FastModel::kMaxLength, size - i - 1)), nextLen, nextD, nextShort);
            // With bestLen 5 the match one byte on must have at least 7 bytes. Its distance or
            // index is not kept, as the search runs again once i has moved. A repeat match of 2 or
            // more can still be coded here.
            if (nextLen > bestLen + 1) bestLen = shortD = 0;
        }

        FastToken t;
        const bool image = m.imageWidth > 0;
        // Offsets 5, 18, 31 and so on fall through to the other kinds, so a region mixes image
        // tokens with ordinary ones.
        if (image && bestLen < 16 && repLen < 16 && i % 13 != 5) {
            t.type = FastToken::Image;
            t.byte = data[i];
        } else if (repLen >= 2 && repLen + 1 >= bestLen) {
            // A repeat may be one byte shorter than the best match and still win: 4 beats 5 but
            // not 6.
            t.type = FastToken::RepeatMatch;
            t.length = repLen;
            t.repIndex = repIdx;
        } else if (bestLen >= 3) {
            t.type = FastToken::Match;
            t.length = bestLen;
            t.distance = bestD;
        } else if (shortD) {
            t.type = FastToken::Match;
            t.length = 2;
            t.distance = shortD;
        } else if (m.rep[0] != 0 && m.rep[0] <= i && m.rep[0] < W && data[i - m.rep[0]] == data[i]) {
            t.type = FastToken::ShortRepeat;
        } else {
            t.type = FastToken::Literal;
            t.byte = data[i];
        }
        e.code(t);
        i = e.history_.size();
    }
    return e.finish();
}
