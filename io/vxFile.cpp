/*
 * Buffers reads and writes over an AbstractFile in a single block that serves both directions.
 * base is the file offset of buffer[0], pos the next byte to use, fill the end of the valid bytes,
 * and dirty marks changes not yet written, so the logical position is base + pos. Writers advance
 * pos without touching fill, and flush, size and seek raise fill to pos before relying on it. The
 * data source at the end feeds decoders from such a stream through a sliding window.
 */
#include "io/vxFile.h"

#include <cstdlib>
#include <cstring>

#include "foundation/Allocate.h"

vxFile::vxFile(AbstractFile* f) : file(f) {
    buffer = static_cast<uint8_t*>(allocate(kCapacity, false));
}

vxFile::~vxFile() {
    try {
        close();
    } catch (...) {
        // A failing flush while unwinding has no one left to report to.
    }
    std::free(buffer);
}

void closeAndRelease(vxFile* file) {
    if (!file) return;
    try {
        file->close();
    } catch (...) {
        RefCounted::release(file);
        throw;
    }
    RefCounted::release(file);
}

void vxFile::close() {
    if (!file) return;
    // Buffered bytes need the file, so they go out before it is deleted. The null pointer makes a
    // second close, such as the destructor's, return at once.
    if (dirty) flush();
    delete file;
    file = nullptr;
}

uint32_t vxFile::read(void* destination, uint32_t count) {
    auto* out = static_cast<uint8_t*>(destination);
    uint32_t n = static_cast<uint32_t>(fill - pos);
    if (n > count) n = count;
    std::memcpy(out, buffer + pos, n);
    pos += static_cast<int>(n);
    if (n == count) return n;
    if (dirty) {
        flush();
    } else {
        base += static_cast<uint64_t>(pos);
    }
    fill = pos = 0;
    // Whole multiples of the capacity bypass the buffer, and only the remainder goes through it.
    // With 10,000 bytes buffered and 100,000 asked for, 90,000 remain: 65,536 are read directly
    // and 24,464 after a refill.
    uint32_t rest = (count - n) % static_cast<uint32_t>(capacity);
    if (count - n - rest > 0) {
        uint32_t want = count - n - rest;
        file->seek(base, 0);
        uint32_t got = file->read(out + n, want);
        base += got;
        n += got;
        if (got < want) return n;  // the file ended early
    }
    if (rest == 0) return n;
    refill();
    uint32_t more = static_cast<uint32_t>(fill - pos);
    if (more > count - n) more = count - n;
    std::memcpy(out + n, buffer + pos, more);
    pos += static_cast<int>(more);
    return n + more;
}

uint32_t vxFile::write(const void* source, uint32_t count) {
    auto* in = static_cast<const uint8_t*>(source);
    uint32_t n = static_cast<uint32_t>(capacity - pos);
    if (n > count) n = count;
    // With nothing buffered, a transfer of a buffer or more goes straight to the file: copying
    // its first part into the buffer would only split it into two writes.
    if (pos == 0 && fill == 0 && !dirty && count >= static_cast<uint32_t>(capacity)) n = 0;
    std::memcpy(buffer + pos, in, n);
    pos += static_cast<int>(n);
    if (n > 0) dirty = 1;
    if (n == count) return n;
    if (dirty) {
        flush();
    } else {
        base += static_cast<uint64_t>(pos);
    }
    fill = pos = 0;
    uint32_t rest = (count - n) % static_cast<uint32_t>(capacity);
    if (count - n - rest > 0) {
        file->seek(base, 0);
        uint32_t put = file->write(in + n, count - n - rest);
        base += put;
        n += put;
    }
    if (rest == 0) return n;
    std::memcpy(buffer, in + (count - rest), rest);
    pos = static_cast<int>(rest);
    dirty = 1;
    return n + rest;
}

bool vxFile::truncate() {
    uint64_t t = tell();
    if (dirty) flush();
    fill = pos = 0;
    // The buffer is dropped and restarts at the cut, so no byte from beyond the new end can be
    // read from memory.
    base = t;
    return file->truncateAt(t);
}

uint32_t vxFile::writeFrom(vxFile& source, uint32_t count) {
    uint32_t done = 0;
    while (done < count) {
        if (pos == capacity) flush();
        uint32_t want = static_cast<uint32_t>(capacity - pos);
        if (want > count - done) want = count - done;
        // Reading straight into this buffer saves an intermediate copy. A source that ends early
        // makes the returned count smaller than the one asked for.
        uint32_t got = source.read(buffer + pos, want);
        if (got == 0) break;
        pos += static_cast<int>(got);
        dirty = 1;
        done += got;
    }
    return done;
}

uint64_t vxFile::size() {
    if (fill < pos) fill = pos;
    uint64_t s = file->size();
    uint64_t b = base + static_cast<uint64_t>(fill);
    return s > b ? s : b;
}

uint64_t vxFile::tell() { return base + static_cast<uint64_t>(pos); }

void vxFile::seek(uint64_t offset, int origin) {
    if (fill < pos) fill = pos;
    uint64_t target = offset;
    if (origin == 1) {
        // A backward move arrives as a wrapped unsigned offset, and the 64-bit addition wraps it
        // back to the right target.
        target = base + static_cast<uint64_t>(pos) + offset;
    } else if (origin == 2) {
        uint64_t s = file->size();
        uint64_t b = base + static_cast<uint64_t>(fill);
        target = (s > b ? s : b) + offset;
    }
    // A target inside the buffered range only moves pos, so the buffer and its unwritten changes
    // stay.
    if (target >= base && target < base + static_cast<uint64_t>(fill)) {
        pos = static_cast<int>(target - base);
        return;
    }
    if (dirty) flush();
    base = target;
    file->seek(target, 0);
    fill = pos = 0;
}

uint32_t vxFile::refill() {
    if (dirty) {
        flush();
    } else {
        base += static_cast<uint64_t>(pos);
        fill -= pos;
        if (fill > 0) std::memmove(buffer, buffer + pos, static_cast<size_t>(fill));
        if (fill < 0) fill = 0;
        pos = 0;
    }
    file->seek(base + static_cast<uint64_t>(fill), 0);
    uint32_t got = file->read(buffer + fill, static_cast<uint32_t>(capacity - fill));
    fill += static_cast<int>(got);
    return got;
}

void vxFile::flush() {
    if (fill < pos) fill = pos;
    if (fill > 0) {
        file->seek(base, 0);
        file->write(buffer, static_cast<uint32_t>(fill));
        // The whole filled part is written, but base advances by pos alone, which keeps tell()
        // unchanged. Bytes between pos and fill are dropped from memory and read again when
        // needed.
        base += static_cast<uint64_t>(pos);
    }
    dirty = 0;
    fill = pos = 0;
}

vxFile* openDiskStream(const vxString& path, int mode) { return new vxFile(new DiskFile(path, mode)); }

vxFile* newMemoryStream() { return new vxFile(new MemoryFile()); }

const uint8_t* vxFileDataSource::fetch(int& out) {
    if (count < kWindow) {
        // Once start is above 65,536, a full window no longer fits before the end of storage, so
        // the unread bytes move to the front.
        if (start + kWindow > 2 * kWindow) {
            std::memmove(storage, storage + start, static_cast<size_t>(count));
            start = 0;
        }
        count += static_cast<int>(stream->read(storage + start + count, static_cast<uint32_t>(kWindow - count)));
        out = count;
    }
    return storage + start;
}

void vxFileDataSource::consume(int n) {
    if (n <= 0) return;
    if (n > count) n = count;
    start += n;
    count -= n;
    // An empty window rewinds for free, which spares the next fetch a move.
    if (count == 0) start = 0;
}
