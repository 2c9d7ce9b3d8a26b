// The Vexa archive: the handler that recognises and opens archive files and self-extractors,
// and the opened archive with its fragment and block tables, its encryption state and the
// extraction procedure.
#pragma once

#include <cstdint>
#include <vector>

#include "vx/ArchiveModel.h"

class vxBlockCipher;
class vxFile;
class vxVX_MultiVolume;
class ProgressReporter;

struct FragmentRecord {
    uint32_t blockIndex = 0;
    uint32_t entryIndex = 0;
    uint64_t offset = 0;
    uint64_t length = 0;
    uint64_t extra = 0;
    uint32_t crc = 0;
    uint8_t flags = 0;

    // Flag value 4 (bit 0x80 of the stored byte): the bytes equal the previous fragment's.
    bool duplicate() const { return (flags & 0x80) != 0; }
};

struct BlockRecord {
    uint32_t volumeIndex = 0;
    uint64_t offset = 0;
    uint32_t firstFragment = 0;
    uint32_t lastFragment = 0;
    bool hasFragments = false;
};

// Extraction flags.
enum ExtractFlags : int {
    kExtractFlat = 1,
    kExtractStripRoot = 2,
    kExtractOverwrite = 4,
    kExtractAsk = 8,
    kExtractFromSfx = 16,
    kExtractTest = 32,
    kExtractPathsSet = 64,
};

// Answers of askOverwrite.
enum OverwriteAnswer : int { kAnswerNo = 0, kAnswerYes = 1, kAnswerAll = 2, kAnswerNone = 3 };

class vxVX_Archive : public vxArchive {
public:
    vxVX_Archive(vxArchiveHandler* handler, const vxString& path, int handlerVersion);
    ~vxVX_Archive() override;

    bool extract(int count, const int* indices, const vxString& destination, int flags,
                 vxArchiveSystemInterface* system, volatile int* cancelFlag) override;
    uint64_t bytesToProcess(int count, const int* indices) override;

    // Fills the archive from the file at `archivePath` or throws.
    void openArchive(const vxString& archivePath, vxArchiveSystemInterface* system);

    // The archive's comment, empty when it has none.
    vxString comment() const;
    uint32_t volumeCount() const;
    uint16_t archiveVersion = 0;
    // Volume 0 as the user opened it, when that is not B + ".exe" (see vxVX_MultiVolume).
    vxString firstVolumePath;

    BlockRecord* blocks = nullptr;
    FragmentRecord* fragments = nullptr;
    uint32_t blockCount = 0;
    uint32_t fragmentCount = 0;
    vxBlockCipher* cipher = nullptr;
    bool salted = false;
    int cipherType = 0;
    uint8_t keyVerifier[20] = {};
    uint8_t key[64] = {};
    uint8_t salt[64] = {};
    int handlerVersion = 3;
    // When set, opening checks every volume's digest before reading anything else.
    bool verifyVolumes = false;
    // Per entry, whether the last extraction run failed it (empty before the first run).
    std::vector<uint8_t> lastEntryFailed;
    std::vector<vxString> lastEntryError;

private:
    void setupEncryption(vxFile& header, vxArchiveSystemInterface* system);
    void readEntries(vxVX_MultiVolume& volumes, uint32_t volume, uint64_t offset, ProgressReporter* reporter);
    void readComment(vxVX_MultiVolume& volumes);
    void readFragments(vxVX_MultiVolume& volumes, uint32_t volume, uint64_t offset, ProgressReporter* reporter);
    void readBlocks(vxVX_MultiVolume& volumes, uint32_t volume, uint64_t offset);
    void linkBlocks();
};

class vxVX_ArchiveHandler : public vxArchiveHandler {
public:
    explicit vxVX_ArchiveHandler(int handlerVersion = 3) : handlerVersion(handlerVersion) {}
    vxString description() const override;
    vxString extension() const override;
    vxString fileFilter() const override { return vxString("*.vx:*.exe"); }
    vxString defaultExtension() const override { return vxString(".vx"); }
    bool identify(const vxString& path) override;
    int capabilities() const override { return 0x7027F; }
    vxArchive* open(const vxString& path, vxArchiveSystemInterface* system) override;

    int handlerVersion = 3;
    // Archives opened by this handler check every volume's digest first (off by default).
    bool verifyVolumes = false;
};

