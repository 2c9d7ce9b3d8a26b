// The test-side archive writer: builds single- and multi-volume archives, self-extractors,
// encrypted archives, comments and any block layout, so that tests can make archives with
// exactly the features (and faults) they need.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vxw {

using Bytes = std::vector<uint8_t>;

struct Entry {
    std::string path;  // UTF-8, '\' separated, as stored
    uint32_t attributes = 0x20;
    uint16_t date = 0;
    uint16_t time = 0;
    Bytes data;
    bool folder() const { return (attributes & 0x10) != 0; }
};

// One fragment of one entry inside a block's decoded stream.
struct FragmentRef {
    int entry = 0;
    uint64_t offset = 0;
    uint64_t length = 0;
    // The bytes equal the previous fragment's in the block; they are not in the stream.
    bool duplicate = false;
    // When set, this CRC is stored instead of the computed one (for damaged archives).
    bool overrideCrc = false;
    uint32_t crc = 0;
};

struct Block {
    // 0 stored, 1/13/14 compressed with `codecId`; any other type (and 1/13/14 when it is not
    // empty) stores `rawPayload` behind the block type.
    int type = 0;
    int codecId = 11;
    uint32_t codecParam = 4u << 20;
    uint8_t fastParam = 8;
    Bytes rawPayload;
    std::vector<FragmentRef> fragments;
};

struct Encryption {
    int cipherType = 0;  // 0 = none
    bool salted = false;
    Bytes salt;          // key length bytes when salted (zeros when left empty)
    std::u16string password;
    // Derive with the digest of twice the key length instead of the digest chosen by the key
    // length (some archivers did so).
    bool doubledDigest = false;
    // When not empty, the key itself (key-file archives); the password is then unused.
    Bytes key;
};

struct SelfExtractor {
    Bytes stub;         // executable image
    Bytes optionBlock;  // the option block as it follows the image (see optionBlock())
};

// Coded form of `data` under a fast codec (11, 12, 15): the fast encoder twin unless a test
// installs another coder.
using FastEncodeFunction = std::function<Bytes(const uint8_t* data, size_t size, int codecId, uint32_t codecParam,
                                               int fastParam)>;
void setFastEncoder(FastEncodeFunction encoder);
Bytes fastEncode(const uint8_t* data, size_t size, int codecId, uint32_t codecParam, int fastParam);

struct Options {
    uint16_t archiveVersion = 0x0301;
    std::u16string comment;
    bool hasComment = false;
    Encryption encryption;
    // Records are cut so that no payload exceeds this (rounded down to 16 when encrypted).
    uint32_t recordLimit = 1u << 20;
    // Volume capacity in bytes of records (0 = a single volume).
    uint64_t volumeSize = 0;
    SelfExtractor sfx;  // a non-empty stub makes volume 0 a self-extractor
};

class ArchiveWriter {
public:
    explicit ArchiveWriter(Options options = Options()) : options(options) {}

    int addEntry(const Entry& entry);
    int addFile(const std::string& path, const Bytes& data, uint16_t date = 0x3E8E, uint16_t time = 0x3BCB);
    int addFolder(const std::string& path, uint16_t date = 0x3E8E, uint16_t time = 0x3BCB);
    void addBlock(const Block& block) { blocks.push_back(block); }

    // Puts every file not yet in a block into blocks of about `blockBytes` stream bytes, in
    // entry order, splitting files at block ends; files whose content equals an earlier
    // file's in the same block become duplicate fragments.
    void packFiles(int type, uint64_t blockBytes, int codecId = 11, uint32_t codecParam = 4u << 20,
                   uint8_t fastParam = 8, bool detectDuplicates = true);

    // The volume files in order (volume 0 first); the last holds the main header.
    std::vector<Bytes> build() const;
    // Writes the volumes next to `path` (the last volume's name, e.g. dir/a.vx; a
    // self-extractor's single volume or first volume goes to the .exe name).
    std::vector<std::string> writeFiles(const std::string& path) const;

    Options options;
    std::vector<Entry> entries;
    std::vector<Block> blocks;
};

// The option block that follows a self-extractor's image.
Bytes optionBlock(bool overwrite, bool fullPaths, bool skipDialog, const std::string& destination,
                  const std::string& launch);
// Minimal executable images whose end the option block reader finds: a PE image with
// `sections` sections (their header table out of file order) and a 64-bit ELF image.
Bytes minimalPeImage(int sections = 3);
Bytes minimalElfImage();

// CRC-32/BZIP2 of a byte range, as fragments store it.
uint32_t fragmentCrc(const uint8_t* data, size_t size);

}  // namespace vxw
