// Unbuffered byte files with 64-bit positions: on disk, in memory, and (in the archive code)
// over a section of a volume.
#pragma once

#include <cstdint>

#include "foundation/vxString.h"
#include "platform/Platform.h"

class AbstractFile {
public:
    virtual ~AbstractFile() = default;
    virtual uint32_t read(void* buffer, uint32_t count) = 0;
    virtual uint32_t write(const void* buffer, uint32_t count) = 0;
    virtual uint64_t size() = 0;
    virtual uint64_t tell() = 0;
    virtual void seek(uint64_t offset, int origin) = 0;  // 0 start, 1 current, 2 end
    virtual bool truncateAt(uint64_t offset) = 0;
};

class DiskFile : public AbstractFile {
public:
    // mode 0 read, 1 create (replacing), 2 open or create. Throws vxFileAccessException.
    DiskFile(const vxString& path, int mode);
    ~DiskFile() override;

    uint32_t read(void* buffer, uint32_t count) override;
    uint32_t write(const void* buffer, uint32_t count) override;
    uint64_t size() override;
    uint64_t tell() override;
    void seek(uint64_t offset, int origin) override;
    bool truncateAt(uint64_t offset) override;
    bool setTimes(const uint64_t* creation, const uint64_t* lastAccess, const uint64_t* lastWrite);

    int mode;
    platform::File handle;
    vxString path;

private:
    // The file position as last set or moved, so that the buffered stream's seek before
    // every refill costs no system call when the position is already there.
    uint64_t cursor_ = 0;
    bool cursorKnown_ = true;
};

class MemoryFile : public AbstractFile {
public:
    static constexpr int kChunkSize = 32768;

    struct Chunk {
        uint8_t* data;
        int capacity;
        int used;
        uint64_t start;
    };

    MemoryFile();
    ~MemoryFile() override;
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    uint32_t read(void* buffer, uint32_t count) override;
    uint32_t write(const void* buffer, uint32_t count) override;
    uint64_t size() override;
    uint64_t tell() override;
    void seek(uint64_t offset, int origin) override;
    bool truncateAt(uint64_t offset) override;

    Chunk* chunks = nullptr;
    int chunkCount = 0;
    int currentChunk = 0;
    int chunkSize = kChunkSize;
    int chunkPos = 0;

private:
    void appendChunk();
};
