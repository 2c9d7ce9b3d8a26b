/*
 * Rebuilds a fragment in two writing passes and, for the CRC, one reading pass. The scanner sees
 * each text byte and tells decodeFragment where stream contents were taken out; decodeFragment
 * notes position and length, seeks past the hole and goes on with the text. The holes are then
 * filled from the same data source in the sorted order of those notes, so a gap found at the wrong
 * place or with the wrong length would misplace the contents after it as well. The output must be
 * seekable, and readable too when a CRC is wanted.
 */
#include "vx/handlers/PDFDecompressHandler.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "compression/Decompressor.h"
#include "compression/bitstream/BitStreamDecompressor.h"
#include "foundation/Exceptions.h"
#include "vx/HostInterface.h"

// ---- the token scanner -------------------------------------------------------------------

namespace {

// Only the front of the token is compared, so a longer token such as "/Length1 " matches "/Length"
// too.
bool startsWith(const uint8_t* token, int length, const char* word, int wordLength) {
    return length >= wordLength && std::memcmp(token, word, static_cast<size_t>(wordLength)) == 0;
}

bool isSpaceForNumber(uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

int PdfTokenScanner::parseLength(const uint8_t* t, int length) {
    int i = 0;
    while (i < length && isSpaceForNumber(t[i])) i++;
    bool negative = false;
    if (i < length && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    long long v = 0;
    for (; i < length && t[i] >= '0' && t[i] <= '9'; i++) {
        v = v * 10 + (t[i] - '0');
        // Clamping at INT_MAX + 1 keeps v * 10 from overflowing on long digit strings and still
        // lets "-2147483648" come out exactly; the positive 2147483648 is cut to INT_MAX on
        // return.
        if (v > static_cast<long long>(INT_MAX) + 1) v = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) v = -v;
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

// Collects bytes into a token that includes its terminator; names and numbers are examined only at
// a space. In "/Length 123 " the first space sets lengthSeen and the second stores 123. The flags
// outlive the token, so the filter and the length may come in either order before "stream". Bytes
// beyond kTokenCapacity are dropped, which leaves the prefix tests unaffected.
PdfTokenScanner::Gap PdfTokenScanner::take(uint8_t c, uint64_t q, uint64_t end) {
    if (tokenLength < kTokenCapacity) token[tokenLength++] = c;
    if (c == ' ') {
        if (startsWith(token, tokenLength, "/Length", 7)) {
            lengthSeen = true;
        } else if (startsWith(token, tokenLength, "/FlateDecode", 12)) {
            flateSeen = true;
        } else if (startsWith(token, tokenLength, "/DCTDecode", 10)) {
            dctSeen = true;
        } else if (lengthSeen) {
            lastLength = parseLength(token, tokenLength);
            lengthSeen = false;
        }
    }
    // "stream" followed by CR LF sets the flag at the CR and opens the gap at the LF; with a bare
    // LF both happen in this call. "endstream" does not match, as the comparison starts at the
    // token's first byte.
    if ((c == '\n' || c == '\r') && startsWith(token, tokenLength, "stream", 6)) streamSeen = true;

    Gap gap{kNone, 0};
    if (streamSeen && c == '\n') {
        int64_t n = lastLength;
        // Contents that would run past the fragment end are cut one byte short of it.
        if (n > 0 && q + static_cast<uint64_t>(n) > end) n = static_cast<int64_t>(end - q) - 1;
        // The caller keeps gap positions in 32 bits, hence the limit on q. After the cut above, 10
        // bytes left and a length of 50 give a gap of 9; with nothing left, n is -1 and no gap
        // opens.
        if (n > 0 && q < 0xFFFFFFFFu) {
            if (flateSeen)
                gap = Gap{kFlate, static_cast<uint32_t>(n)};
            else if (dctSeen)
                gap = Gap{kDct, static_cast<uint32_t>(n)};
        }
        lengthSeen = flateSeen = dctSeen = streamSeen = false;
    }
    if (c == ' ' || c == '\n' || c == '\r') tokenLength = 0;
    return gap;
}

int PdfTokenScanner::bytesBeforePossibleGap() const {
    // A gap opens only at a line feed once a token starting with "stream" has ended in a line
    // feed or carriage return.
    if (streamSeen) return 1;
    const int t = tokenLength < 6 ? tokenLength : 6;
    // With "str" collected, t is 3 and the result 4: "e", "a", "m" and the line feed that may open
    // the gap. An empty token compares equal over zero bytes and gives 7.
    if (std::memcmp(token, "stream", static_cast<size_t>(t)) == 0) return 7 - t;
    return 8;  // this token's end, then "stream" and a line feed
}

// ---- the handler -------------------------------------------------------------------------

namespace {

constexpr uint32_t kPiece = 4096;
constexpr const char* kSource = "vx/VX_PDFDecompressHandler";
constexpr int kLineTruncatedContents = 1;

struct DwordDword {
    uint32_t position;
    uint32_t length;
};

// Orders by comparison, because a difference of two unsigned 32-bit values may not fit an int.
// Position breaks ties between equal lengths, so the result does not depend on how qsort treats
// equal elements.
int compareByLengthThenPosition(const void* a, const void* b) {
    const auto& x = *static_cast<const DwordDword*>(a);
    const auto& y = *static_cast<const DwordDword*>(b);
    if (x.length != y.length) return x.length < y.length ? -1 : 1;
    if (x.position != y.position) return x.position < y.position ? -1 : 1;
    return 0;
}

struct DecompressorGuard {
    vxIDecompressor* d = nullptr;
    ~DecompressorGuard() {
        if (d) releaseQuietly(d);
    }
    void reset() {
        if (d) d->release();
        d = nullptr;
    }
};

struct StreamGuard {
    vxFile* f = nullptr;
    ~StreamGuard() { RefCounted::release(f); }
};

}  // namespace

vxVX_PDFDecompressHandler::vxVX_PDFDecompressHandler(int handlerVersion, vxFile* stream, ProgressReporter* progress)
    : vxVX_DecompressHandler(handlerVersion, stream, progress) {}

void vxVX_PDFDecompressHandler::decodeFragment(uint64_t offset, uint64_t length, uint64_t position, CrcState* crc,
                                               vxFile* output) {
    readCodecHeader(*stream, *this);
    const int contentsBits = stream->readU8();

    // Without an output the fragment goes to memory, which holds just the fragment's region:
    // positions there are taken relative to the offset.
    StreamGuard memory;
    uint64_t base = 0;
    if (!output) {
        memory.f = newMemoryStream();
        output = memory.f;
        // Positions keep counting from the fragment's offset and base is subtracted at each seek:
        // with offset 1000, position 1200 lands at 200 in memory.
        base = offset;
    }
    // Declared before the decompressor guards, so that on an exception the decompressors are
    // released while the source they were given still exists.
    std::unique_ptr<vxFileDataSource> source(new vxFileDataSource(stream));
    DecompressorGuard text;
    text.d = createDecompressor(*this, source.get());

    vxVector<DwordDword> lists[2];  // DCT, then Flate: the order they are filled in
    lists[0].growStep = lists[1].growStep = 32;
    uint8_t buffer[kPiece];
    uint64_t produced = 0;

    // Step 1: the text, in runs that end where a gap may open.
    PdfTokenScanner scanner;
    const uint64_t end = offset + length;
    uint64_t q = offset;
    output->seek(offset - base, 0);
    uint32_t pending = 0;
    auto flushText = [&] {
        if (!pending) return;
        output->write(buffer, pending);
        produced += pending;
        pending = 0;
        if (progress) progress->advance(position + produced);
    };
    while (q < end && !cancelled()) {
        uint64_t run = static_cast<uint64_t>(scanner.bytesBeforePossibleGap());
        run = std::min<uint64_t>(run, end - q);
        // The run is at least 1 here: the scanner promises 1 or more, q is below end, and a full
        // buffer has been flushed at the bottom of the loop.
        run = std::min<uint64_t>(run, kPiece - pending);
        uint8_t* at = buffer + pending;
        text.d->decompress(at, static_cast<uint32_t>(run));
        for (uint32_t i = 0; i < run; i++) {
            q++;
            const PdfTokenScanner::Gap gap = scanner.take(at[i], q, end);
            if (gap.kind == PdfTokenScanner::kNone) continue;
            // Only the run's last byte can open a gap.
            pending += i + 1;
            // Text before the gap has to be written before the seek below, since flushText writes
            // at the current output position.
            flushText();
            lists[gap.kind == PdfTokenScanner::kDct ? 0 : 1].push(DwordDword{static_cast<uint32_t>(q), gap.length});
            // The scanner's cut keeps q from passing end, so the loop condition still holds after
            // a gap.
            q += gap.length;
            output->seek(q - base, 0);
            run = 0;
            break;
        }
        pending += static_cast<uint32_t>(run);
        if (pending == kPiece) flushText();
    }
    flushText();
    text.reset();

    // Step 2: the contents, DCT then Flate, each list by length and then position.
    for (int list = 0; list < 2; list++) {
        vxVector<DwordDword>& entries = lists[list];
        if (entries.size() == 0) continue;
        std::qsort(entries.begin(), static_cast<size_t>(entries.size()), sizeof(DwordDword),
                   compareByLengthThenPosition);
        DecompressorGuard contents;
        // One decoder serves the whole list, so its state carries over from one entry to the next.
        // Without a decoder the bytes are copied straight from the source.
        if (contentsBits != 0) contents.d = new BitStreamDecompressor(source.get(), contentsBits, list == 1);
        for (const DwordDword& e : entries) {
            output->seek(e.position - base, 0);
            uint32_t left = e.length;
            while (left > 0 && !cancelled()) {
                uint32_t n = std::min(left, kPiece);
                if (contents.d) {
                    contents.d->decompress(buffer, n);
                    output->write(buffer, n);
                } else {
                    int available = vxFileDataSource::kWindow;
                    const uint8_t* window = source->fetch(available);
                    if (available <= 0) throwDataError(kSource, kLineTruncatedContents);
                    // Only the bytes used are consumed; the rest of the window stays for the next
                    // entry. If 100 bytes are left and 30 available, 30 are copied and the loop
                    // fetches again for 70.
                    n = std::min(n, static_cast<uint32_t>(available));
                    output->write(window, n);
                    source->consume(static_cast<int>(n));
                }
                left -= n;
                produced += n;
                if (progress) progress->advance(position + produced);
            }
        }
    }
    source.reset();

    // Step 3: the CRC over the whole region as it now stands.
    if (crc) {
        // The CRC depends on byte order, and the contents were written after the text around them,
        // so the region is read back from its start.
        output->seek(offset - base, 0);
        uint64_t left = length;
        while (left > 0) {
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(left, kPiece));
            const uint32_t got = output->read(buffer, n);
            crc->update(buffer, got);
            if (got < n) break;
            left -= n;
        }
    }
}
