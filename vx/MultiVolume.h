// The volume set: how volumes are named, opening them one at a time (asking for a missing
// one), and the section reader that delivers one section's payload across records and
// volumes, decrypting encrypted sections.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/vxString.h"
#include "io/AbstractFile.h"

class vxFile;
class vxBlockCipher;
class vxArchiveSystemInterface;
class vxVX_VolumeSectionFile;

// Record tags.
constexpr uint8_t kTagMainHeader = 0xCD;
constexpr uint8_t kTagVolumeTrailer = 0xAC;
constexpr uint8_t kTagEncrypted = 0x10;
constexpr uint8_t kTagCommentMask = 0xE0;
constexpr int kVolumeHeaderSize = 13;
constexpr int kTrailerPayload = 32;
constexpr int kRecordOverhead = 9;

class vxVX_MultiVolume {
public:
    vxVX_MultiVolume(const vxString& basePath, uint32_t volumeCount, vxArchiveSystemInterface* system);
    ~vxVX_MultiVolume();
    vxVX_MultiVolume(const vxVX_MultiVolume&) = delete;
    vxVX_MultiVolume& operator=(const vxVX_MultiVolume&) = delete;

    // The file name of volume `index`.
    vxString volumeName(uint32_t index) const;
    void openVolume();
    // The caller owns the reader.
    vxVX_VolumeSectionFile* sectionFile(uint32_t volumeIndex, uint64_t offset);
    vxVX_VolumeSectionFile* nextSection();
    bool nextVolume();

    vxString basePath;
    vxArchiveSystemInterface* systemInterface = nullptr;
    vxFile* volumeFile = nullptr;
    vxBlockCipher* cipher = nullptr;
    bool reading = true;
    bool opened = false;
    uint32_t currentVolume = 0;
    uint32_t volumeCount = 0;
    uint64_t dataStart = 0;
    uint8_t lastTag = 0;
    // When set, opening a volume first checks its digest (each volume once per set).
    bool verifyVolumes = false;
    std::vector<uint8_t> verifiedVolumes;
    bool firstIsExecutable = false;
    // The file the user opened when it was volume 0 under another name than B + ".exe" (a
    // Linux stub, a renamed self-extractor); empty otherwise.
    vxString firstVolumePath;

private:
    void closeVolume();
    void verifyVolume(const vxString& name);
};

class vxVX_VolumeSectionFile : public AbstractFile {
public:
    explicit vxVX_VolumeSectionFile(vxVX_MultiVolume* volumeSet) : volumeSet(volumeSet) {}
    uint32_t read(void* buffer, uint32_t count) override;
    uint32_t write(const void*, uint32_t) override { return 0; }
    uint64_t size() override { return 0; }
    uint64_t tell() override { return position; }
    void seek(uint64_t offset, int origin) override;
    bool truncateAt(uint64_t) override { return false; }

    vxVX_MultiVolume* volumeSet;
    uint8_t sectionTag = 0;
    uint32_t remaining = 0;
    bool inRecord = false;
    uint64_t position = 0;
    // Set once the section's end has been seen, so later reads return 0 at once.
    bool ended = false;
};

// Whether a path ends in ".exe" (any case).
bool hasExecutableExtension(const vxString& path);
// The path without its extension (the text from its last '.').
vxString withoutExtension(const vxString& path);
