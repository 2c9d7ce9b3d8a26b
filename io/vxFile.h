// vxFile: the buffered byte stream over an AbstractFile, with little-endian readers that
// yield 0 at the end of the data (callers that must tell compare tell() with size()).
#pragma once

#include <cstdint>

#include "foundation/RefCounted.h"
#include "io/AbstractFile.h"

class vxFile : public RefCounted {
public:
    static constexpr int kCapacity = 0x8000;

    explicit vxFile(AbstractFile* file);  // takes ownership
    ~vxFile() override;
    vxFile(const vxFile&) = delete;
    vxFile& operator=(const vxFile&) = delete;

    virtual void close();
    virtual uint32_t read(void* destination, uint32_t count);
    virtual uint32_t write(const void* source, uint32_t count);
    virtual bool truncate();
    virtual uint32_t writeFrom(vxFile& source, uint32_t count);
    virtual uint64_t size();
    virtual uint64_t tell();
    virtual void seek(uint64_t offset, int origin);
    virtual uint32_t refill();
    virtual void flush();

    uint8_t readU8() {
        if (pos < fill) return buffer[pos++];
        return static_cast<uint8_t>(readLE(1));
    }
    uint16_t readU16() { return static_cast<uint16_t>(readLE(2)); }
    uint32_t readU32() { return static_cast<uint32_t>(readLE(4)); }
    uint64_t readU64() { return readLE(8); }

    void writeU8(uint8_t v) {
        if (capacity < pos + 1) flush();
        buffer[pos++] = v;
        dirty = 1;
    }
    void writeU16(uint16_t v) {
        if (capacity < pos + 2) flush();
        buffer[pos] = static_cast<uint8_t>(v);
        buffer[pos + 1] = static_cast<uint8_t>(v >> 8);
        pos += 2;
        dirty = 1;
    }
    void writeU16BE(uint16_t v) {
        if (capacity < pos + 2) flush();
        buffer[pos] = static_cast<uint8_t>(v >> 8);
        buffer[pos + 1] = static_cast<uint8_t>(v);
        pos += 2;
        dirty = 1;
    }

    AbstractFile* abstractFile() const { return file; }

    AbstractFile* file;
    int capacity = kCapacity;
    int fill = 0;
    int pos = 0;
    uint64_t base = 0;
    uint8_t* buffer;
    uint8_t dirty = 0;

private:
    uint64_t readLE(int n) {
        if (fill < pos + n) refill();
        // Fewer than n bytes in the buffer after a refill (which moves the unread bytes to
        // the front): nothing is consumed.
        if (fill - pos < n) return 0;
        uint64_t v = 0;
        for (int i = n - 1; i >= 0; i--) v = (v << 8) | buffer[pos + i];
        pos += n;
        return v;
    }
};

// Factories: a stream over a disk file (mode 0 read, 1 create, 2 open or create) and over a
// new memory file.
vxFile* openDiskStream(const vxString& path, int mode);
vxFile* newMemoryStream();
// Closes a stream, writing out what it still holds, and releases it. The stream is released
// even when closing fails; the failure goes on to the caller.
void closeAndRelease(vxFile* file);

// The byte source through which codecs pull coded bytes.
class vxIDataSource {
public:
    // Tops the window up and returns its first byte; `count` receives the bytes available
    // (left as it is when the window was already full).
    virtual const uint8_t* fetch(int& count) = 0;
    virtual void consume(int n) = 0;

protected:
    ~vxIDataSource() = default;
};

// A window of up to kWindow bytes over a stream. The window slides through storage of twice
// its size, so consuming moves no bytes; the unread ones move to the front only when the
// window's end would pass the storage's end, at most kWindow bytes once per kWindow consumed.
class vxFileDataSource final : public vxIDataSource {
public:
    static constexpr int kWindow = 65536;
    explicit vxFileDataSource(vxFile* stream) : stream(stream) {}
    const uint8_t* fetch(int& out) override;
    void consume(int n) override;

    vxFile* stream;  // not owned
    uint8_t storage[2 * kWindow] = {};
    int start = 0;  // the window's first byte in storage
    int count = 0;  // valid bytes in the window
};
