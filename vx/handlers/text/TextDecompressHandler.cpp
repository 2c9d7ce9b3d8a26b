#include "vx/handlers/text/TextDecompressHandler.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define VX_LINES_SSE2 1
#endif

#include "compression/ArithmeticDecoder.h"
#include "compression/audio/LaplaceModel.h"
#include "foundation/Exceptions.h"
#include "foundation/Messages.h"
#include "vx/HostInterface.h"
#include "vx/handlers/TextDictionary.h"
#include "vx/handlers/text/TextBits.h"

#if defined(__GNUC__)
#define VX_LINES_INLINE inline __attribute__((always_inline))
#define VX_LINES_RARE(x) __builtin_expect(!!(x), 0)
#define VX_LINES_USUAL(x) __builtin_expect(!!(x), 1)
#else
#define VX_LINES_INLINE inline
#define VX_LINES_RARE(x) (x)
#define VX_LINES_USUAL(x) (x)
#endif

namespace {

constexpr const char* kSource = "vxVX_TextDecompressHandler";
constexpr const char* kCheckSource = "vx/handlers/text/TextDecompressHandler";
constexpr int kUnendedRangesLine = 176;
constexpr int kNoDictionaryLine = 182;
constexpr int kMaxSymbolRanges = 256;
constexpr uint8_t kFragmentLineModel = 0x80;

// The binary model of the sign of a word movement: a 12-bit probability of a zero.
struct SignModel {
    uint32_t p = 2048;
    template <typename Decoder>
    int decode(Decoder& decoder) {
        const int bit = decoder.decodeBit(p, 12);
        if (bit)
            p -= p >> 5;
        else
            p += (4096 - p) >> 5;
        return bit;
    }
};

// The range decoder's state in locals while the decisions of one line are decoded, written back
// to the decoder at the end: the decisions form one chain, which a state kept in memory would
// lengthen by a store and a load for each. The decisions and the Laplace symbols are the
// decoder's and the model's own (ArithmeticDecoder::decodeBit, LaplaceBase::decodeSymbolWith).
class LocalBits {
    ArithmeticDecoder& d;

public:
    explicit LocalBits(ArithmeticDecoder& d) : d(d), code(d.code), low(d.low), range(d.range) {}
    ~LocalBits() {
        d.code = code;
        d.low = low;
        d.range = range;
    }
    LocalBits(const LocalBits&) = delete;
    LocalBits& operator=(const LocalBits&) = delete;

    VX_LINES_INLINE int decodeBit(uint32_t p, uint32_t bits) { return ArithmeticDecoder::decodeBit(*this, p, bits); }
    VX_LINES_INLINE uint32_t nextByte() { return d.nextByte(); }
    VX_LINES_INLINE int laplace(LaplaceBase& model) { return model.decodeSymbolWith(*this); }

    uint32_t code;
    uint32_t low;
    uint32_t range;
};

// The decoders of one fragment's line model data.
struct LineModels {
    explicit LineModels(vxFile* data) : source(data) {
        data->seek(0, 0);
        decoder = new ArithmeticDecoder(&source);
        movement = new LaplaceDecompressor(decoder);
        offset = new LaplaceDecompressor(decoder);
    }
    ~LineModels() {
        delete offset;
        delete movement;
        RefCounted::release(decoder);
    }
    LineModels(const LineModels&) = delete;
    LineModels& operator=(const LineModels&) = delete;

    vxFileDataSource source;
    ArithmeticDecoder* decoder = nullptr;
    LaplaceDecompressor* movement = nullptr;  // words moved
    LaplaceDecompressor* offset = nullptr;    // characters added after the move
    SignModel sign;
};

bool hasNonSpace(const uint8_t* buffer, int count) {
    for (int i = 0; i < count; i++)
        if (buffer[i] != ' ') return true;
    return false;
}

#if VX_LINES_SSE2
// Bit i set for each byte of the sixteen at `p` that equals `c`.
inline uint32_t bytesEqual(const uint8_t* p, char c) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c))));
}
// The same for the sixty-four bytes at `p`.
inline uint64_t bytesEqual64(const uint8_t* p, char c) {
    return uint64_t(bytesEqual(p, c)) | uint64_t(bytesEqual(p + 16, c)) << 16 | uint64_t(bytesEqual(p + 32, c)) << 32 |
           uint64_t(bytesEqual(p + 48, c)) << 48;
}
using textbits::highestBit;
using textbits::lowestBit;
#endif

// The first `c` in line[from..end), or `end`. Reads up to 15 bytes past `end`.
inline int firstOf(const uint8_t* line, int from, int end, char c) {
#if VX_LINES_SSE2
    for (; from < end; from += 16) {
        uint32_t m = bytesEqual(line + from, c);
        if (end - from < 16) m &= (1u << (end - from)) - 1;
        if (m) return from + lowestBit(m);
    }
    return end;
#else
    while (from < end && line[from] != c) from++;
    return from;
#endif
}

// The first line feed in text[from..end), or `end`: the decoded text ahead, sixty-four bytes
// at a time. Reads up to 15 bytes past `end`.
inline int firstFeed(const uint8_t* text, int from, int end) {
#if VX_LINES_SSE2
    for (; end - from >= 64; from += 64) {
        const uint64_t m = bytesEqual64(text + from, '\n');
        if (m) return from + lowestBit(m);
    }
#endif
    return firstOf(text, from, end, '\n');
}

// The last space in line[1..b], or 0: the start of the word that b is in. Reads up to 15
// bytes before `line`.
inline int spaceAtOrBefore(const uint8_t* line, int b) {
#if VX_LINES_SSE2
    for (; b > 0; b -= 16) {
        uint32_t m = bytesEqual(line + b - 15, ' ');
        if (b < 16) m &= 0xFFFFu << (16 - b);
        if (m) return b - 15 + highestBit(m);
    }
    return 0;
#else
    while (b > 0 && line[b] != ' ') b--;
    return b;
#endif
}

#if VX_LINES_SSE2
// `bits` in the opposite order: bit i becomes bit 63 − i.
inline uint64_t reversedBits(uint64_t bits) {
    bits = (bits >> 1 & 0x5555555555555555ull) | (bits & 0x5555555555555555ull) << 1;
    bits = (bits >> 2 & 0x3333333333333333ull) | (bits & 0x3333333333333333ull) << 2;
    bits = (bits >> 4 & 0x0F0F0F0F0F0F0F0Full) | (bits & 0x0F0F0F0F0F0F0F0Full) << 4;
#if defined(__GNUC__)
    return __builtin_bswap64(bits);
#else
    return _byteswap_uint64(bits);
#endif
}
#endif

// From b back to the last space at or before it (in line[1..b], or 0), then back over `words`
// more words: each step the last space before the one reached, until one finds none. The 64
// bytes up to b are looked at once, as a mask with bit i for line[b − i], whose spaces are
// then taken from the lowest bit up (one short step each); a move that goes further goes on
// sixteen at a time.
inline int moveBack(const uint8_t* line, int b, int words) {
    int steps = words + 1;
#if VX_LINES_SSE2
    if (b >= 63) {
        uint64_t m = reversedBits(bytesEqual64(line + b - 63, ' '));
        for (;;) {
            if (!m) {
                // (A space at 0 ends the move the same way: nothing lies before it.)
                if (b == 63) return 0;
                b -= 64;
                break;
            }
            if (--steps == 0) return b - lowestBit(m);
            m &= m - 1;
        }
    }
#endif
    for (;;) {
        const int q = spaceAtOrBefore(line, b);
        if (q == 0 || --steps == 0) return q;
        b = q - 1;
    }
}

bool isIdentity(const uint8_t* map) {
    for (int c = 0; c < 256; c++)
        if (map[c] != c) return false;
    return true;
}

// The bytes of a line-mode fragment on their way out: mapped to the fragment's code page, cut
// at the fragment's length, and passed on in pieces of 4096 (CRC, output file, progress at the
// handler's running output position).
class MappedOutput {
public:
    // Lines are copied sixteen bytes at a time, at least 64: the piece has room past its end,
    // and a line starts in the line store, which keeps as much room after the text in it (read
    // and ignored).
    static_assert(vxVX_TextDecompressHandler::kMaxWord >= 64, "room for 16-byte copies");

    MappedOutput(uint8_t* piece, const uint8_t* map, uint64_t limit, CrcState* crc, vxFile* output,
                 ProgressReporter* progress, uint64_t position)
        : out(piece, crc, output, progress, position), map(map), identity(isIdentity(map)), left(limit) {}

    void write(const uint8_t* p, uint32_t n) {
        n = clip(n);
        while (n > 0) {
            const uint32_t k = std::min(n, out.room());
            uint8_t* d = out.end();
            if (identity) {
                std::memcpy(d, p, k);
            } else {
                for (uint32_t i = 0; i < k; i++) d[i] = map[p[i]];
            }
            out.filled(k);
            p += k;
            n -= k;
        }
    }
    void repeat(uint8_t c, uint32_t n) {
#if VX_LINES_SSE2
        // Short runs (indentation) are stored sixteen at a time into the room past the piece.
        if (n <= 64 && n <= out.room() && n <= left) {
            const __m128i v = _mm_set1_epi8(static_cast<char>(map[c]));
            uint8_t* d = out.end();
            // The first sixteen are stored whatever n is: most runs are shorter.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
            for (uint32_t i = 16; i < n; i += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), v);
            left -= n;
            out.filled(n);
            return;
        }
#endif
        n = clip(n);
        while (n > 0) {
            const uint32_t k = std::min(n, out.room());
            std::memset(out.end(), map[c], k);
            out.filled(k);
            n -= k;
        }
    }
    void put(uint8_t c) {
        if (left == 0) return;
        left--;
        out.put(map[c]);
    }
    // A line and its end: line-end code "0" to "3" as 0 to 3, or −1 for none.
    VX_LINES_INLINE void line(const uint8_t* p, uint32_t n, int code) {
        static const uint8_t kEnds[4][2] = {{'\n', 0}, {'\r', 0}, {'\n', '\r'}, {'\r', '\n'}};
        const uint32_t ending = code < 0 ? 0 : code < 2 ? 1 : 2;
        // Both end bytes are stored (the piece has room past its end); `ending` of them count.
        if (VX_LINES_USUAL(identity && code >= 0 && n + 2 <= out.room() && n + ending <= left)) {
            uint8_t* d = out.end();
            copyLine(d, p, n);
            d[n] = kEnds[code][0];
            d[n + 1] = kEnds[code][1];
            left -= n + ending;
            out.filled(n + ending);
            return;
        }
        write(p, n);
        if (code >= 0) write(kEnds[code], ending);
    }
    void flush() { out.flush(); }
    // Bytes produced so far, flushed or not.
    uint64_t produced() const { return out.produced(); }

private:
#if VX_LINES_SSE2
    static void copy16(uint8_t* d, const uint8_t* p) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
#endif
    static void copyLine(uint8_t* d, const uint8_t* p, uint32_t n) {
#if VX_LINES_SSE2
        // Most lines are shorter than 64 bytes: those go in four copies without a branch.
        for (uint32_t i = 0; i < 64; i += 16) copy16(d + i, p + i);
        for (uint32_t i = 64; i < n; i += 16) copy16(d + i, p + i);
#else
        std::memcpy(d, p, n);
#endif
    }
    // n, or as many as the fragment's length still allows; takes them from what is left.
    uint32_t clip(uint32_t n) {
        if (left < n) n = static_cast<uint32_t>(left);
        left -= n;
        return n;
    }

    ProducedBytes out;
    const uint8_t* map;
    bool identity;
    uint64_t left;  // bytes the fragment's length still allows
};

// The votes for the line width. The width is the one with the most votes (among 1 to 511);
// of several with as many, the current width when it is one of them, else the widest. The
// largest count and the widest width holding it are kept as votes come in and as the table is
// halved, so that it is never looked through.
class WidthVotes {
public:
    static constexpr int kWidths = vxVX_TextDecompressHandler::kLineBuffer;

    // One vote for every width from `from` to `to` (`to` < kWidths); returns the new width.
    int vote(int from, int to, int width) {
        uint32_t rangeTop = 0;
        int rangeWidest = 0;
        // Width 0 is counted but never chosen.
        if (from == 0 && to >= 0) {
            ++counts[0];
            from = 1;
        }
        for (int i = from; i <= to; i++) {
            const uint32_t v = ++counts[i];
            const bool higher = v >= rangeTop;
            rangeTop = higher ? v : rangeTop;
            rangeWidest = higher ? i : rangeWidest;
        }
        if (rangeWidest > 0) {
            if (rangeTop > top) {
                top = rangeTop;
                widest = rangeWidest;
            } else if (rangeTop == top && rangeWidest > widest) {
                widest = rangeWidest;
            }
        }
        const int best = counts[width] == top ? width : widest;
        if (counts[best] > 25) {
            const uint32_t rounded = (counts[best] + 1) >> 1;
            for (int i = 0; i < kWidths; i++) counts[i] >>= 1;
            counts[best] = static_cast<uint8_t>(rounded);
            // `best` holds the largest count, which it rounds up: it is largest still. An odd
            // count leaves it alone there; an even one leaves there every width that held it,
            // the widest of which is `widest`, and no narrower than `best`.
            if (top & 1) widest = best;
            top = (top + 1) >> 1;
        }
        return best;
    }

private:
    // No count passes 26: the largest is halved as soon as it passes 25.
    uint8_t counts[kWidths] = {};
    uint32_t top = 0;            // the largest count among widths 1 to 511
    int widest = kWidths - 1;    // the widest width holding it
};

}  // namespace

vxVX_TextDecompressHandler::vxVX_TextDecompressHandler(int handlerVersion, vxFile* stream,
                                                       ProgressReporter* progress, int language)
    : vxVX_DecompressHandler(handlerVersion, stream, progress), language(language) {
    try {
        readHeader();
    } catch (...) {
        // The destructor does not run for a constructor that throws.
        if (decompressor) decompressor->release();
        decompressor = nullptr;
        delete source;
        source = nullptr;
        throw;
    }
}

vxVX_TextDecompressHandler::~vxVX_TextDecompressHandler() {
    if (decompressor) decompressor->release();
    delete source;
}

void vxVX_TextDecompressHandler::readHeader() {
    readCodecHeader(*stream, *this);
    textFlags = stream->readU8();
    const uint32_t count = stream->readU32();
    // Entries past the block's end read as zero; only those present are kept.
    uint8_t entries[4096];
    for (uint32_t done = 0; done < count;) {
        const uint32_t want = std::min<uint32_t>(count - done, sizeof entries);
        const uint32_t got = stream->read(entries, want);
        for (uint32_t i = 0; i < got; i++) {
            auto* f = new TextFragmentInfo;
            f->encodingId = entries[i] & 0x7F;
            f->lineModel = (entries[i] & kFragmentLineModel) != 0;
            textFragments.push(f);
        }
        done += got;
        if (got < want) break;
    }
    listedFragments = count;

    if (textFlags & kTextDictionary) readSymbolRanges();

    vxVX_TextEncoding* first = new vxVX_TextEncoding(textFragments.size() > 0 ? textFragments[0]->encodingId : 0);
    setEncoding(first);
    RefCounted::release(first);
    buildClassTable(*encoding);

    if (textFlags & kTextDictionary) {
        dictionary = getDictionary(language);
        if (!dictionary) throw vxRuntimeException(kSource, kNoDictionaryLine, kMsgNoDictionary);
    }

    uint32_t lineEndSize = 0, indentSize = 0;
    if (textFlags & kTextLineModel) {
        for (int i = 0; i < textFragments.size(); i++) {
            TextFragmentInfo& f = *textFragments[i];
            if (!f.lineModel) continue;
            f.dataSize = stream->readU32();
            f.lineEndCount = stream->readU32();
            f.indentCount = stream->readU32();
            f.tokenCount = stream->readU32();
            f.lineData = newMemoryStream();
            uint8_t chunk[4096];
            for (uint32_t done = 0; done < f.dataSize;) {
                const uint32_t want = std::min<uint32_t>(f.dataSize - done, sizeof chunk);
                const uint32_t got = stream->read(chunk, want);
                // The block ends inside the data it announces.
                if (got < want) throwDataError(kCheckSource, __LINE__);
                f.lineData->write(chunk, got);
                done += got;
            }
            f.lineData->flush();
        }
        lineEndSize = stream->readU32();
        indentSize = stream->readU32();
    }

    source = new vxFileDataSource(stream);
    if (textFlags & kTextLineModel) {
        decodeLineStream(lineEndSize, lineEndStream);
        decodeLineStream(indentSize, indentStream);
    }
    decompressor = createDecompressor(*this, source);
    setTokenSource(decompressor, this, source);
}

void vxVX_TextDecompressHandler::readSymbolRanges() {
    for (int range = 0; range < kMaxSymbolRanges; range++) {
        const int lo = stream->readU8();
        if (lo == 0) return;
        const int hi = stream->readU8();
        const int end = hi == 0 ? 256 : hi;
        // More than 256 symbols cannot be held.
        if (end > lo && symbolCount + (end - lo) > 256) throwDataError(kCheckSource, __LINE__);
        for (int b = lo; b < end; b++) symbolList[symbolCount++] = static_cast<uint8_t>(b);
        if (hi == 0) return;
    }
    throwDataError(kSource, kUnendedRangesLine);
}

// A line stream decoded whole by a decompressor of its own, which leaves the data source at
// the next stream's first byte when it is released. The bytes grow with what is decoded, so
// that a damaged size does not allocate ahead of the data.
void vxVX_TextDecompressHandler::decodeLineStream(uint32_t size, std::vector<uint8_t>& bytes) {
    vxIDecompressor* d = createDecompressor(*this, source);
    try {
        for (uint32_t done = 0; done < size;) {
            const uint32_t n = std::min<uint32_t>(size - done, ProducedBytes::kPiece);
            bytes.resize(done + n);
            d->decompress(bytes.data() + done, n);
            checkDecodedPastEnd(source, n);
            done += n;
        }
    } catch (...) {
        d->release();
        throw;
    }
    d->release();
}

// The number of line-end codes ("0" to "3") in the line-end stream from `position` on, up to
// the first other byte or the stream's end.
uint64_t vxVX_TextDecompressHandler::lineEndCodesFrom(uint64_t position) {
    if (lineEndCodesEnd < position) lineEndCodesEnd = position;
    while (lineEndCodesEnd < lineEndStream.size() && lineEndStream[lineEndCodesEnd] >= '0' &&
           lineEndStream[lineEndCodesEnd] <= '3')
        lineEndCodesEnd++;
    return lineEndCodesEnd - position;
}

void vxVX_TextDecompressHandler::decodeFragment(uint64_t, uint64_t length, uint64_t position, CrcState* crc,
                                                vxFile* output) {
    // A fragment the header does not list.
    if (static_cast<uint32_t>(nextFragment) >= listedFragments || nextFragment < 0)
        throwDataError(kCheckSource, __LINE__);
    TextFragmentInfo none;
    TextFragmentInfo& fragment = nextFragment < textFragments.size() ? *textFragments[nextFragment] : none;

    startFragment();
    if (fragment.encodingId != encoding->encodingId) {
        vxVX_TextEncoding* e = new vxVX_TextEncoding(fragment.encodingId);
        setEncoding(e);
        RefCounted::release(e);
    }

    // A fragment without line model data runs plain even when the block has a line model.
    if ((textFlags & kTextLineModel) && fragment.lineModel)
        decodeLines(fragment, length, crc, output);
    else
        decodePlain(length, position, crc, output);
    if (cancelled()) return;

    // Every fragment's tokens end with one character that is not part of the text.
    expectCalls(1);
    scanToken();
    nextFragment++;
}

void vxVX_TextDecompressHandler::decodePlain(uint64_t length, uint64_t position, CrcState* crc, vxFile* output) {
    const uint8_t* toExternal = encoding->toExternal;
    const bool identity = isIdentity(toExternal);
    expectCalls(length + 1);
    while (length > 0) {
        if (cancelled()) return;
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(ProducedBytes::kPiece, length));
        scanRun(piece, n);
        if (!identity)
            for (uint32_t i = 0; i < n; i++) piece[i] = toExternal[piece[i]];
        if (crc) crc->update(piece, n);
        if (output) output->write(piece, n);
        position += n;
        if (progress) progress->advance(position);
        length -= n;
    }
}

// Line mode. The line buffer holds the text ahead; each pass writes one line of it and the
// line end that the line-end stream gives.
void vxVX_TextDecompressHandler::decodeLines(TextFragmentInfo& fragment, uint64_t length, CrcState* crc,
                                             vxFile* output) {
    LineModels models(fragment.lineData);

    // Bytes past the fragment's length (a damaged stream) are not written; the CRC check
    // reports the fragment.
    MappedOutput out(piece, encoding->toExternal, length, crc, output, progress, lineOutputPosition);
    // The streams read past their end give zeros: no indentation, and a line end that ends
    // the fragment.
    const uint8_t* const indents = indentStream.data();
    const uint64_t indentSize = indentStream.size();
    uint64_t indentAt = indentPosition;
    uint32_t indentRead = 0;
    auto indent = [&]() {
        indentRead++;
        const uint8_t n = indentAt < indentSize ? indents[indentAt] : 0;
        indentAt++;
        out.repeat(' ', n);
    };
    const uint8_t* const lineEnds = lineEndStream.data();
    const uint64_t lineEndSize = lineEndStream.size();
    uint64_t lineEndRead = lineEndPosition;
    // The next line end as 0 to 3; any other byte writes nothing and ends the fragment.
    bool lineEnded = false;
    auto nextLineEnd = [&]() {
        const int code = (lineEndRead < lineEndSize ? lineEnds[lineEndRead] : 0) - '0';
        lineEndRead++;
        if (code >= 0 && code <= 3) return code;
        lineEnded = true;
        return -1;
    };

    WidthVotes votes;
    int lineWidth = kFirstLineWidth;
    // The line buffer is a window into `lines` that moves on by each line taken from it. The
    // text behind the window is decoded ahead in long runs: as far as the characters certainly
    // taken go (each line that ends in a line-end code takes at least one, so the codes ahead
    // in the line-end stream count), and the window is moved down only once in a while.
    uint8_t store[kLinePad + kLineStore + kLinePad] = {};
    uint8_t* const lines = store + kLinePad;
    int head = 0;
    int fill = 0;        // the line buffer's length
    uint32_t ahead = 0;  // characters decoded from `head` on (at least `fill`)
    // The first line feed from `head` on, once found (else −1); up to `feedSearched` the
    // decoded text holds no other.
    int feedAt = -1;
    int feedSearched = 0;
    const uint32_t tokens = fragment.tokenCount;
    uint32_t taken = 0;    // characters taken into the line buffer or written as a long line
    uint32_t decoded = 0;  // characters decoded
    int previousLength = 0;
    // The fragment's characters are all taken before the loop ends (a line end that ends it
    // early comes only after the last of them), and one more follows the fragment.
    expectCalls(static_cast<uint64_t>(tokens) + 1);
    // Decodes at least `need` more characters ahead; `certain` characters will be taken.
    auto decodeAhead = [&](uint32_t need, uint32_t certain) {
        // (`ahead` is below kLineFill here: the window moved down leaves room for a long run.)
        if (static_cast<uint32_t>(head) + ahead > static_cast<uint32_t>(kLineStore / 2)) {
            std::memmove(lines, lines + head, ahead);
            feedAt = feedAt >= head ? feedAt - head : -1;
            feedSearched = std::max(feedSearched - head, 0);
            head = 0;
        }
        const uint64_t safe = certain + lineEndCodesFrom(lineEndRead);
        uint32_t n = static_cast<uint32_t>(kLineStore - kMaxWord - head) - ahead;
        n = std::min(n, tokens - decoded);
        if (safe < decoded + static_cast<uint64_t>(n))
            n = static_cast<uint32_t>(std::max<uint64_t>(need, safe - std::min<uint64_t>(safe, decoded)));
        scanRun(lines + head + ahead, n);
        ahead += n;
        decoded += n;
    };

    for (;;) {
        if (VX_LINES_RARE(cancelled())) break;
        if (fill < kLineFill && taken < tokens) {
            const uint32_t wanted = std::min<uint32_t>(static_cast<uint32_t>(kLineFill - fill), tokens - taken);
            if (VX_LINES_RARE(ahead < static_cast<uint32_t>(fill) + wanted))
                decodeAhead(static_cast<uint32_t>(fill) + wanted - ahead, taken + wanted);
            fill += static_cast<int>(wanted);
            taken += wanted;
        }
        uint8_t* line = lines + head;
        if (feedAt < head) {
            // The decoded text is searched once: from the last line feed found or as far as
            // the last search went.
            const int end = head + static_cast<int>(ahead);
            const int at = firstFeed(lines, std::max(feedSearched, head), end);
            feedAt = at < end ? at : -1;
            feedSearched = at < end ? at + 1 : end;
        }
        const int feed = feedAt >= head ? std::min(feedAt - head, fill) : fill;

        if (VX_LINES_RARE(feed == fill && fill < lineWidth)) {
            // The last line.
            if (indentRead < fragment.indentCount) indent();
            out.write(line, static_cast<uint32_t>(fill));
            fill = 0;
            break;
        }

        int breakAt;   // the line's length in the buffer
        int dropped;   // characters leaving the buffer with it
        if (feed < lineWidth) {
            // A hard break: the line feed is in the text.
            if (previousLength >= 10 && hasNonSpace(line, feed)) indent();
            out.line(line, static_cast<uint32_t>(feed), nextLineEnd());
            breakAt = feed;
            dropped = feed + 1;
        } else {
            // Words moved, their sign, and (but for a long line) the characters added after.
            int words;
            int extra = 0;
            {
                LocalBits bits(*models.decoder);
                words = bits.laplace(*models.movement);
                if (words > 0 && models.sign.decode(bits)) words = -words;
                if (words != 2) extra = bits.laplace(*models.offset);
            }
            if (VX_LINES_RARE(words == 2)) {
                // A line longer than the buffer: written up to its first line feed, then
                // straight from the text until a line feed or the fragment's last character.
                if (previousLength >= 10) indent();
                out.write(line, static_cast<uint32_t>(feed));
                int written = feed;
                // The rest of the buffer is dropped; the line goes on with the text behind it.
                head += fill;
                ahead -= static_cast<uint32_t>(fill);
                fill = 0;
                while (taken < tokens) {
                    if (ahead == 0) decodeAhead(1, taken + 1);
                    const uint8_t c = lines[head];
                    head++;
                    ahead--;
                    taken++;
                    if (c == '\n') break;
                    out.put(c);
                    written++;
                }
                line = lines + head;
                breakAt = written;
                dropped = 0;
                if (taken >= tokens) break;
                out.line(line, 0, nextLineEnd());
            } else {
                int b = std::min(lineWidth, fill - 1);
                if (words >= 0) {
                    // Back to the space before the word b is in, then back over more words.
                    b = moveBack(line, b, words);
                } else {
                    // Forward over words to the space after the last of them.
                    for (int i = 0; i < -words && b < fill; i++) b = firstOf(line, b + 1, fill, ' ');
                }
                b = std::min(b + extra, fill);
                if (previousLength >= 10 && hasNonSpace(line, b)) indent();
                out.line(line, static_cast<uint32_t>(b), nextLineEnd());
                breakAt = b;
                dropped = std::min(b + 1, fill);
            }
        }
        if (VX_LINES_RARE(lineEnded)) break;
        fill -= dropped;
        head += dropped;
        ahead -= static_cast<uint32_t>(dropped);
        line += dropped;

        // Width learning: a line that came near the width votes for the widths from its own
        // length to the end of the word after it.
        previousLength = breakAt;
        if (breakAt > lineWidth - 10 && breakAt < 256) {
            int end = breakAt + 1;
            if (fill > end) end = firstOf(line, end, fill, ' ');
            end = std::min(end, kLineBuffer - 1);
            lineWidth = votes.vote(breakAt, end, lineWidth);
        }
    }
    out.flush();
    lineOutputPosition += out.produced();
    lineEndPosition += fragment.lineEndCount;
    indentPosition += fragment.indentCount;
}
