#include "vx/handlers/DecompressHandler.h"

#include <algorithm>
#include <cstdlib>

#include "compression/Decompressor.h"
#include "foundation/Allocate.h"
#include "foundation/Exceptions.h"
#include "foundation/Messages.h"
#include "io/vxFile.h"
#include "vx/ArchiveLog.h"
#include "vx/HostInterface.h"
#include "vx/MultiVolume.h"
#include "vx/handlers/AudioDecompressHandler.h"
#include "vx/handlers/CodeDecompressHandler.h"
#include "vx/handlers/FastCodeDecompressHandler.h"
#include "vx/handlers/ImageDecompressHandler.h"
#include "vx/handlers/PDFDecompressHandler.h"
#include "vx/handlers/SortedWordDecompressHandler.h"
#include "vx/handlers/StructuredDecompressHandler.h"
#include "vx/handlers/XLSDecompressHandler.h"
#include "vx/handlers/text/TextDecompressHandler.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define VX_CRC_FOLDING 1
#include <immintrin.h>
#endif

// ---- CRC ---------------------------------------------------------------------------------

namespace {

struct CrcTableBuilder {
    uint32_t values[256];
    constexpr CrcTableBuilder() : values() {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i << 24;
            for (int k = 0; k < 8; k++) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : (c << 1);
            values[i] = c;
        }
    }
};

constexpr CrcTableBuilder kBuiltTable;

}  // namespace

const uint32_t kCrcTable[256] = {
#define VX_CRC_ROW(i)                                                                          \
    kBuiltTable.values[i], kBuiltTable.values[i + 1], kBuiltTable.values[i + 2],               \
        kBuiltTable.values[i + 3], kBuiltTable.values[i + 4], kBuiltTable.values[i + 5],       \
        kBuiltTable.values[i + 6], kBuiltTable.values[i + 7]
    VX_CRC_ROW(0),   VX_CRC_ROW(8),   VX_CRC_ROW(16),  VX_CRC_ROW(24),  VX_CRC_ROW(32),
    VX_CRC_ROW(40),  VX_CRC_ROW(48),  VX_CRC_ROW(56),  VX_CRC_ROW(64),  VX_CRC_ROW(72),
    VX_CRC_ROW(80),  VX_CRC_ROW(88),  VX_CRC_ROW(96),  VX_CRC_ROW(104), VX_CRC_ROW(112),
    VX_CRC_ROW(120), VX_CRC_ROW(128), VX_CRC_ROW(136), VX_CRC_ROW(144), VX_CRC_ROW(152),
    VX_CRC_ROW(160), VX_CRC_ROW(168), VX_CRC_ROW(176), VX_CRC_ROW(184), VX_CRC_ROW(192),
    VX_CRC_ROW(200), VX_CRC_ROW(208), VX_CRC_ROW(216), VX_CRC_ROW(224), VX_CRC_ROW(232),
    VX_CRC_ROW(240), VX_CRC_ROW(248),
#undef VX_CRC_ROW
};

void CrcState::reset() {
    table = kCrcTable;
    value = 0xFFFFFFFFu;
    finalXor = 0xFFFFFFFFu;
}

namespace {

// Eight bytes at a time: table k gives the effect of a byte followed by k zero bytes.
struct SlicedCrcTables {
    uint32_t t[8][256];
    SlicedCrcTables() {
        for (int i = 0; i < 256; i++) t[0][i] = kCrcTable[i];
        for (int k = 1; k < 8; k++)
            for (int i = 0; i < 256; i++) t[k][i] = (t[k - 1][i] << 8) ^ kCrcTable[t[k - 1][i] >> 24];
    }
};

const SlicedCrcTables& slicedTables() {
    static const SlicedCrcTables tables;
    return tables;
}

inline uint32_t bigEndian32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

#ifdef VX_CRC_FOLDING

// x^k modulo the CRC polynomial, as its 32 coefficients below x^32.
constexpr uint32_t powerModPolynomial(int k) {
    uint32_t r = 1;
    for (int i = 0; i < k; i++) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : (r << 1);
    return r;
}

// Carry-less multiplication folds 16-byte blocks of the message forward. A block is a
// polynomial A = H x^64 + L of degree below 128 (its first byte's top bit the highest
// coefficient); moved d bits further, A x^d is congruent to H (x^(d+64) mod P) + L (x^d mod P),
// of degree below 96, which is added into the block found there. The CRC of the message then
// equals the CRC, from a zero register, of the one block that is left.
constexpr long long kFold128High = powerModPolynomial(128 + 64), kFold128Low = powerModPolynomial(128);
constexpr long long kFold512High = powerModPolynomial(512 + 64), kFold512Low = powerModPolynomial(512);

__attribute__((target("pclmul,ssse3"))) inline __m128i foldForward(__m128i x, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x11), _mm_clmulepi64_si128(x, k, 0x00));
}

// Block i of the message as a polynomial (its first byte the most significant).
__attribute__((target("pclmul,ssse3"))) inline __m128i loadBlock(const uint8_t* data, size_t i, __m128i reverse) {
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), reverse);
}

// The register after `blocks` (at least 4) blocks of 16 bytes, starting from register v.
__attribute__((target("pclmul,ssse3"))) uint32_t foldBlocks(uint32_t v, const uint8_t* data, size_t blocks) {
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i by128 = _mm_set_epi64x(kFold128High, kFold128Low);
    const __m128i by512 = _mm_set_epi64x(kFold512High, kFold512Low);
    // The register enters as an addition to the message's first four bytes.
    __m128i x0 = _mm_xor_si128(loadBlock(data, 0, reverse), _mm_set_epi32(static_cast<int>(v), 0, 0, 0));
    __m128i x1 = loadBlock(data, 1, reverse), x2 = loadBlock(data, 2, reverse), x3 = loadBlock(data, 3, reverse);
    size_t i = 4;
    for (; i + 4 <= blocks; i += 4) {
        x0 = _mm_xor_si128(foldForward(x0, by512), loadBlock(data, i, reverse));
        x1 = _mm_xor_si128(foldForward(x1, by512), loadBlock(data, i + 1, reverse));
        x2 = _mm_xor_si128(foldForward(x2, by512), loadBlock(data, i + 2, reverse));
        x3 = _mm_xor_si128(foldForward(x3, by512), loadBlock(data, i + 3, reverse));
    }
    x1 = _mm_xor_si128(foldForward(x0, by128), x1);
    x2 = _mm_xor_si128(foldForward(x1, by128), x2);
    __m128i x = _mm_xor_si128(foldForward(x2, by128), x3);
    for (; i < blocks; i++) x = _mm_xor_si128(foldForward(x, by128), loadBlock(data, i, reverse));
    alignas(16) uint8_t last[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(last), _mm_shuffle_epi8(x, reverse));
    uint32_t r = 0;
    for (uint8_t b : last) r = (r << 8) ^ kCrcTable[(r >> 24) ^ b];
    return r;
}

bool processorCanFold() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
}

#endif

}  // namespace

#ifdef VX_CRC_FOLDING
bool crcFoldingEnabled = processorCanFold();
#else
bool crcFoldingEnabled = false;
#endif

void CrcState::update(const uint8_t* data, size_t count) {
    uint32_t v = value;
    const uint32_t* t = table;
    size_t i = 0;
#ifdef VX_CRC_FOLDING
    if (t == kCrcTable && count >= 64 && crcFoldingEnabled) {
        v = foldBlocks(v, data, count / 16);
        i = count - count % 16;
    }
#endif
    if (t == kCrcTable && count - i >= 16) {
        const SlicedCrcTables& s = slicedTables();
        for (; i + 8 <= count; i += 8) {
            const uint32_t x = v ^ bigEndian32(data + i);
            const uint32_t y = bigEndian32(data + i + 4);
            v = s.t[7][x >> 24] ^ s.t[6][(x >> 16) & 0xFF] ^ s.t[5][(x >> 8) & 0xFF] ^ s.t[4][x & 0xFF] ^
                s.t[3][y >> 24] ^ s.t[2][(y >> 16) & 0xFF] ^ s.t[1][(y >> 8) & 0xFF] ^ s.t[0][y & 0xFF];
        }
    }
    for (; i < count; i++) v = (v << 8) ^ t[(v >> 24) ^ data[i]];
    value = v;
}

uint32_t crc32Bzip2(const uint8_t* data, size_t count) {
    CrcState crc;
    crc.reset();
    crc.update(data, count);
    return crc.result();
}

// ---- the frame ---------------------------------------------------------------------------

vxVX_DecompressHandler::vxVX_DecompressHandler(int handlerVersion, vxFile* stream, ProgressReporter* progress)
    : handlerVersion(handlerVersion), stream(stream), progress(progress) {}

vxVX_DecompressHandler::~vxVX_DecompressHandler() = default;

void vxVX_DecompressHandler::addFragment(const vxString& path, const vxString& name, uint64_t offset,
                                         uint64_t length, uint64_t fileSize, int fileIndex,
                                         uint32_t expectedCrc, int flags) {
    auto* f = new FragmentInfo;
    f->path = path;
    f->name = name;
    f->offset = offset;
    f->length = length;
    f->fileSize = fileSize;
    f->fileIndex = fileIndex;
    f->expectedCrc = expectedCrc;
    f->flags = flags;
    fragments.push(f);
}

void vxVX_DecompressHandler::decodeFragment(uint64_t, uint64_t, uint64_t, CrcState*, vxFile*) {}

bool vxVX_DecompressHandler::inputExhausted(const vxFileDataSource* source) const {
    auto* section = dynamic_cast<vxVX_VolumeSectionFile*>(stream->abstractFile());
    return section && section->ended && stream->pos >= stream->fill && (!source || source->count == 0);
}

void vxVX_DecompressHandler::checkDecodedPastEnd(const vxFileDataSource* source, uint32_t count) {
    // Coders read a few bytes ahead, and the last ones may stand for long runs; 16 MiB is far
    // beyond that and still bounds what a damaged block can make us write.
    constexpr uint64_t kLimit = 16u << 20;
    if (!inputExhausted(source)) return;
    decodedPastEnd += count;
    if (decodedPastEnd > kLimit) throwDataError("vx/handlers/DecompressHandler", __LINE__);
}

namespace {

// The output stream of the fragments being written, closed on every path out. Consecutive
// fragments of one file share it. Closing writes the last buffered bytes, so a failure there
// (a full disk) is the extraction's error like any other failing write; only a close while
// unwinding from another error keeps quiet.
struct OutputStream {
    vxFile* file = nullptr;
    const vxString* path = nullptr;
    ~OutputStream() {
        try {
            close();
        } catch (...) {
        }
    }
    void close() {
        vxFile* f = file;
        file = nullptr;
        path = nullptr;
        closeAndRelease(f);
    }
};

}  // namespace

bool vxVX_DecompressHandler::extract(TextLogWriter* log, int verbosity, uint64_t* bytesDone, uint8_t* failed,
                                     int* failCount, int* doneCount, volatile int* cancel) {
    cancelFlag = cancel;
    const vxString skipping = message(kMsgSkipping);
    const vxString extracting = message(kMsgExtracting);
    const vxString checking = message(kMsgChecking);

    int n = fragments.size();
    while (n > 0 && fragments[n - 1]->flags == 0) n--;
    bool result = false;
    OutputStream out;

    for (int i = 0; i < n; i++) {
        if (cancelled()) return false;
        FragmentInfo& f = *fragments[i];
        fragmentInProgress = i;
        const uint64_t pos = bytesDone[f.fileIndex];
        bytesDone[f.fileIndex] = pos + f.length;

        if (progress) {
            progress->setCurrentName(f.name);
            progress->beginItem(f.fileSize, pos);
            progress->setStatusText((f.flags & kFragmentWrite) ? extracting
                                    : (f.flags & kFragmentCheck) ? checking
                                                                 : skipping);
        }

        if (!(f.flags & kFragmentWrite) || !out.path || !(*out.path == f.path)) out.close();
        if (f.flags & kFragmentWrite) {
            if (!out.file) {
                out.file = openDiskStream(f.path, 2);
                out.path = &f.path;
            }
            if (out.file->size() > f.fileSize) {
                out.file->seek(f.fileSize, 0);
                out.file->truncate();
            }
            out.file->seek(f.offset, 0);
        }

        CrcState crc;
        crc.reset();
        decodeFragment(f.offset, f.length, pos, (f.flags & kFragmentCheck) ? &crc : nullptr, out.file);
        fragmentInProgress = -1;
        // A fragment cut short by the cancel flag is neither checked nor counted.
        if (cancelled()) return false;

        const vxString& shown = (f.flags & kFragmentWrite) ? f.path : f.name;
        if ((f.flags & kFragmentCheck) && crc.result() != f.expectedCrc) {
            if (!failed[f.fileIndex] || verbosity == 2) logArchiveMessage(log, kMsgCrcFailed, shown.data());
            if (!failed[f.fileIndex]) {
                failed[f.fileIndex] = 1;
                (*failCount)++;
            }
            result = true;
        }

        if (bytesDone[f.fileIndex] >= f.fileSize) {
            // A file is written out in full before it counts as extracted.
            if (f.flags & kFragmentWrite) out.close();
            const bool ok = !failed[f.fileIndex];
            if (ok) (*doneCount)++;
            if ((ok && verbosity >= 1) || verbosity >= 2) {
                if (f.flags & kFragmentWrite)
                    logArchiveMessage(log, kMsgExtracted, f.path.data());
                else if (f.flags & kFragmentCheck)
                    logArchiveMessage(log, kMsgChecked, f.name.data());
                else if (verbosity >= 2)
                    logArchiveMessage(log, kMsgSkipFile, f.name.data());
            }
        }
        if (progress) {
            progress->doneCount = *doneCount;
            progress->errorCount = *failCount;
        }
    }
    out.close();
    return result;
}

// ---- Stored ------------------------------------------------------------------------------

namespace {
constexpr uint32_t kPiece = 4096;
// The stored bytes are read and written in large transfers (straight between the files and
// this buffer for the most part); CRC, progress and the cancel check still go in steps of
// kPiece, so a cancel ends the fragment at the next step.
constexpr uint32_t kStoredTransfer = 256u << 10;
}  // namespace

vxVX_StoredDecompressHandler::vxVX_StoredDecompressHandler(int handlerVersion, vxFile* stream,
                                                           ProgressReporter* progress)
    : vxVX_DecompressHandler(handlerVersion, stream, progress),
      buffer(static_cast<uint8_t*>(allocate(kStoredTransfer, true))) {}

vxVX_StoredDecompressHandler::~vxVX_StoredDecompressHandler() { std::free(buffer); }

void vxVX_StoredDecompressHandler::decodeFragment(uint64_t, uint64_t length, uint64_t position, CrcState* crc,
                                                  vxFile* output) {
    while (length > 0 && !cancelled()) {
        const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(kStoredTransfer, length));
        // A block that ends early: the rest of the fragment is not produced, and its CRC
        // check reports the damage.
        const uint32_t got = stream->read(buffer, want);
        if (got == 0) break;
        uint32_t done = 0;
        while (done < got) {
            if (done > 0 && cancelled()) break;
            const uint32_t n = std::min(kPiece, got - done);
            if (crc) crc->update(buffer + done, n);
            done += n;
            if (progress) progress->advance(position + done);
        }
        if (output) output->write(buffer, done);
        position += done;
        length -= done;
        if (got < want) break;
    }
}

// ---- Compressed --------------------------------------------------------------------------

vxVX_CompressedDecompressHandler::vxVX_CompressedDecompressHandler(int handlerVersion, vxFile* stream,
                                                                   ProgressReporter* progress, NoDecompressor)
    : vxVX_DecompressHandler(handlerVersion, stream, progress) {}

vxVX_CompressedDecompressHandler::vxVX_CompressedDecompressHandler(int handlerVersion, vxFile* stream,
                                                                   ProgressReporter* progress)
    : vxVX_DecompressHandler(handlerVersion, stream, progress) {
    readCodecHeader(*stream, *this);
    source = new vxFileDataSource(stream);
    try {
        decompressor = createDecompressor(*this, source);
        buffer = static_cast<uint8_t*>(allocate(kPiece, true));
    } catch (...) {
        // An unknown codec or a stream too short to start: the destructor does not run.
        if (decompressor) releaseQuietly(decompressor);
        delete source;
        throw;
    }
}

vxVX_CompressedDecompressHandler::~vxVX_CompressedDecompressHandler() {
    if (decompressor) releaseQuietly(decompressor);
    delete source;
    std::free(buffer);
}

void vxVX_CompressedDecompressHandler::decodeFragment(uint64_t, uint64_t length, uint64_t position,
                                                      CrcState* crc, vxFile* output) {
    while (length > 0 && !cancelled()) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kPiece, length));
        decompressor->decompress(buffer, n);
        checkDecodedPastEnd(source, n);
        if (crc) crc->update(buffer, n);
        if (output) output->write(buffer, n);
        position += n;
        if (progress) progress->advance(position);
        length -= n;
    }
}

// ---- the block-type factory --------------------------------------------------------------

vxVX_DecompressHandler* createDecompressHandler(int handlerVersion, vxFile* stream, ProgressReporter* progress) {
    const int type = stream->readU16();
    switch (type) {
        case kBlockStored:
            return new vxVX_StoredDecompressHandler(handlerVersion, stream, progress);
        case kBlockCompressed:
        case kBlockCompressed13:
        case kBlockCompressed14:
            return new vxVX_CompressedDecompressHandler(handlerVersion, stream, progress);
        case kBlockTextLanguage1: return new vxVX_TextDecompressHandler(handlerVersion, stream, progress, 1);
        case kBlockTextLanguage2: return new vxVX_TextDecompressHandler(handlerVersion, stream, progress, 2);
        case kBlockTextLanguage3: return new vxVX_TextDecompressHandler(handlerVersion, stream, progress, 3);
        case kBlockStructured:
            return new vxVX_StructuredDecompressHandler(handlerVersion, stream, progress);
        case kBlockCode:
            return new vxVX_CodeDecompressHandler(handlerVersion, stream, progress);
        case kBlockPdf:
            return new vxVX_PDFDecompressHandler(handlerVersion, stream, progress);
        case kBlockSortedWord:
            return new vxVX_SortedWordDecompressHandler(handlerVersion, stream, progress);
        case kBlockXls:
            return new vxVX_XLSDecompressHandler(handlerVersion, stream, progress);
        case kBlockImage:
            return new vxVX_ImageDecompressHandler(handlerVersion, stream, progress);
        case kBlockFastCode:
            return new vxVX_FastCodeDecompressHandler(handlerVersion, stream, progress);
        case kBlockFastCode16:
            return new vxVX_FastCodeDecompressHandler16(handlerVersion, stream, progress);
        case kBlockAudio:
            return new vxVX_AudioDecompressHandler(handlerVersion, stream, progress);
        default:
            throw vxCannotHandleBlockException();
    }
}
