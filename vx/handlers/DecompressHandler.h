// The block decompress handlers' common frame: one handler per block turns the block's coded
// streams back into the bytes of the fragments registered with it, writing them into the
// output files and checking each fragment's CRC.
#pragma once

#include <cstdint>

#include "foundation/Containers.h"
#include "foundation/vxString.h"
#include "io/vxFile.h"

class vxIDecompressor;
class ProgressReporter;
struct TextLogWriter;

// CRC-32 with the polynomial 0x04C11DB7, most significant bit first (CRC-32/BZIP2).
struct CrcState {
    const uint32_t* table;
    uint32_t value;
    uint32_t finalXor;

    void reset();
    void update(const uint8_t* data, size_t count);
    uint32_t result() const { return value ^ finalXor; }
};

extern const uint32_t kCrcTable[256];
// Whether CRC updates of long runs use the processor's carry-less multiplication (set at start
// when the processor has it; the result is the same either way, tests switch it off to check
// the table path).
extern bool crcFoldingEnabled;
uint32_t crc32Bzip2(const uint8_t* data, size_t count);

// Fragment flags.
constexpr int kFragmentCheck = 1;
constexpr int kFragmentWrite = 2;

struct FragmentInfo {
    vxString path;
    vxString name;
    uint64_t offset = 0;
    uint64_t length = 0;
    uint64_t fileSize = 0;
    int fileIndex = 0;
    uint32_t expectedCrc = 0;
    int flags = 0;
};

class vxVX_DecompressHandler {
public:
    vxVX_DecompressHandler(int handlerVersion, vxFile* stream, ProgressReporter* progress);
    virtual ~vxVX_DecompressHandler();
    vxVX_DecompressHandler(const vxVX_DecompressHandler&) = delete;
    vxVX_DecompressHandler& operator=(const vxVX_DecompressHandler&) = delete;

    virtual void addFragment(const vxString& path, const vxString& name, uint64_t offset, uint64_t length,
                             uint64_t fileSize, int fileIndex, uint32_t expectedCrc, int flags);
    // Decodes every registered fragment; returns whether any CRC check failed.
    virtual bool extract(TextLogWriter* log, int verbosity, uint64_t* bytesDone, uint8_t* failed,
                         int* failCount, int* doneCount, volatile int* cancel);
    virtual void decodeFragment(uint64_t offset, uint64_t length, uint64_t position, CrcState* crc,
                                vxFile* output);

    bool cancelled() const { return cancelFlag && *cancelFlag; }

    // Whether every byte of the block has been handed on (to the caller of `stream` and, when
    // given, out of the data source's window).
    bool inputExhausted(const vxFileDataSource* source) const;
    // Called after `count` more decoded bytes: a decoder that has run past the end of its
    // input by far more than any sound stream does is fed by a damaged block (message 17).
    void checkDecodedPastEnd(const vxFileDataSource* source, uint32_t count);
    uint64_t decodedPastEnd = 0;
    // The index of the fragment `extract` is decoding, -1 between fragments: when decoding
    // throws, its file already counts the fragment's bytes as produced although they are not.
    int fragmentInProgress = -1;

    int handlerVersion = 0;
    vxVector<FragmentInfo*, _vector_destroy_delete_pointer<FragmentInfo*>> fragments;
    vxFile* stream = nullptr;
    ProgressReporter* progress = nullptr;
    uint8_t flag = 0;
    int codecId = 0;
    uint32_t codecParam = 0;
    uint32_t codecParam2 = 0;
    int fastParam = 0;
    int ppmdOrder = 0;
    int bitStreamParam = 0;
    volatile int* cancelFlag = nullptr;
};

// Reads the codec header at the stream's position into the handler's codec fields.
void readCodecHeader(vxFile& stream, vxVX_DecompressHandler& handler);
// A new decompressor for the handler's codec fields; throws vxCannotHandleBlockException for a
// codec this program has no decoder for. The caller ends it with `release`.
vxIDecompressor* createDecompressor(const vxVX_DecompressHandler& handler, vxIDataSource* source);

class vxVX_StoredDecompressHandler : public vxVX_DecompressHandler {
public:
    vxVX_StoredDecompressHandler(int handlerVersion, vxFile* stream, ProgressReporter* progress);
    ~vxVX_StoredDecompressHandler() override;
    void decodeFragment(uint64_t offset, uint64_t length, uint64_t position, CrcState* crc,
                        vxFile* output) override;

    uint8_t* buffer = nullptr;
};

// The Compressed handler and the handlers that start like it (a buffer, a data source over
// the block stream and one decompressor).
class vxVX_CompressedDecompressHandler : public vxVX_DecompressHandler {
public:
    vxVX_CompressedDecompressHandler(int handlerVersion, vxFile* stream, ProgressReporter* progress);
    ~vxVX_CompressedDecompressHandler() override;
    void decodeFragment(uint64_t offset, uint64_t length, uint64_t position, CrcState* crc,
                        vxFile* output) override;

    uint8_t* buffer = nullptr;
    vxFileDataSource* source = nullptr;
    vxIDecompressor* decompressor = nullptr;

protected:
    // For subclasses that read more header fields before building their decompressor.
    struct NoDecompressor {};
    vxVX_CompressedDecompressHandler(int handlerVersion, vxFile* stream, ProgressReporter* progress,
                                     NoDecompressor);
};

// Block types.
enum BlockType : int {
    kBlockStored = 0,
    kBlockCompressed = 1,
    kBlockTextLanguage1 = 2,
    kBlockTextLanguage2 = 3,
    kBlockTextLanguage3 = 4,
    kBlockStructured = 11,
    kBlockCode = 12,
    kBlockCompressed13 = 13,
    kBlockCompressed14 = 14,
    kBlockPdf = 15,
    kBlockSortedWord = 16,
    kBlockXls = 17,
    kBlockImage = 18,
    kBlockFastCode = 19,
    kBlockFastCode16 = 20,
    kBlockAudio = 21,
};

// Reads the block type from the stream and builds its handler, which reads the rest of its
// header. Throws vxCannotHandleBlockException for a type without a handler.
vxVX_DecompressHandler* createDecompressHandler(int handlerVersion, vxFile* stream, ProgressReporter* progress);
