/*
 * Gives files on disk and files in memory the same calls for reading, writing, seeking and
 * truncating. DiskFile passes the work to a platform handle and keeps its own copy of the
 * position, with a flag telling whether that copy can be relied on. MemoryFile keeps its bytes in
 * a growing table of chunks, and its position is a chunk index plus an offset in that chunk.
 * Reads, writes and seeks share that one position, and truncation works by seeking first and
 * cutting there.
 */
#include "io/AbstractFile.h"

#include <cstdlib>
#include <cstring>

#include "foundation/Allocate.h"
#include "foundation/Exceptions.h"

// ---- DiskFile ----------------------------------------------------------------------------

DiskFile::DiskFile(const vxString& filePath, int openMode) : mode(openMode), path(filePath) {
    std::u16string error;
    platform::OpenMode m = openMode == 1   ? platform::OpenMode::Create
                           : openMode == 2 ? platform::OpenMode::OpenOrCreate
                                           : platform::OpenMode::Read;
    // Mode values other than 1 and 2 open for reading. Throwing here means that no DiskFile exists
    // without an open handle.
    if (!handle.open(path.str(), m, error)) throw vxFileAccessException(path, vxString(error));
}

DiskFile::~DiskFile() = default;

uint32_t DiskFile::read(void* buffer, uint32_t count) {
    uint32_t n = handle.read(buffer, count);
    cursor_ += n;
    return n;
}

// A short write without a reported failure is taken as a full disk and throws. A reported failure
// does not throw: the caller has only the returned count to go by.
uint32_t DiskFile::write(const void* buffer, uint32_t count) {
    bool failed = false;
    uint32_t n = handle.write(buffer, count, failed);
    cursor_ += n;
    // After a failure the real position is uncertain, so the next tell asks the handle.
    if (failed) cursorKnown_ = false;
    if (!failed && n < count) throw vxFileAccessException(path, vxString("Out of space writing to file"));
    return n;
}

uint64_t DiskFile::size() { return handle.size(); }
uint64_t DiskFile::tell() {
    if (!cursorKnown_) {
        cursor_ = handle.tell();
        cursorKnown_ = true;
    }
    return cursor_;
}

void DiskFile::seek(uint64_t offset, int origin) {
    // Skips the call to the handle when the file is already there, as in sequential access. Only
    // an absolute offset can be compared with the cursor.
    if (origin == 0 && cursorKnown_ && offset == cursor_) return;
    handle.seek(offset, origin);
    // After a relative seek `cursor_` holds the bare offset, not a position. seek(0, 2) on a
    // 500-byte file stores 0, and the cleared flag makes tell fetch 500 from the handle.
    cursorKnown_ = origin == 0;
    cursor_ = offset;
}

bool DiskFile::truncateAt(uint64_t offset) {
    // truncateHere cuts at the current position, so the seek has to come first.
    seek(offset, 0);
    return handle.truncateHere();
}

bool DiskFile::setTimes(const uint64_t* creation, const uint64_t* lastAccess, const uint64_t* lastWrite) {
    return handle.setTimes(creation, lastAccess, lastWrite);
}

// ---- MemoryFile --------------------------------------------------------------------------

MemoryFile::MemoryFile() {
    chunks = static_cast<Chunk*>(allocate(sizeof(Chunk) * 8, true));
}

MemoryFile::~MemoryFile() {
    for (int i = 0; i < chunkCount; i++) std::free(chunks[i].data);
    std::free(chunks);
}

void MemoryFile::appendChunk() {
    // The table grows in steps of eight slots, so a count divisible by eight may mean it is full.
    // The copy carries the data pointers over; only the old table is freed. References to a Chunk
    // taken before this call become invalid.
    if (chunkCount > 0 && chunkCount % 8 == 0) {
        auto* grown = static_cast<Chunk*>(allocate(sizeof(Chunk) * static_cast<size_t>(chunkCount + 8), true));
        std::memcpy(grown, chunks, sizeof(Chunk) * static_cast<size_t>(chunkCount));
        std::free(chunks);
        chunks = grown;
    }
    Chunk& c = chunks[chunkCount];
    c.data = static_cast<uint8_t*>(allocate(static_cast<size_t>(chunkSize), false));
    c.capacity = chunkSize;
    c.used = 0;
    // Each start is fixed from the chunk before it, so an earlier chunk must not change its used
    // length once another follows.
    c.start = chunkCount ? chunks[chunkCount - 1].start + static_cast<uint64_t>(chunks[chunkCount - 1].used) : 0;
    chunkCount++;
}

uint32_t MemoryFile::write(const void* buffer, uint32_t count) {
    auto* in = static_cast<const uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < count) {
        if (currentChunk >= chunkCount) {
            appendChunk();
            currentChunk = chunkCount - 1;
            chunkPos = 0;
        }
        Chunk& c = chunks[currentChunk];
        // The last chunk may fill up to its capacity, an earlier one only to its used length, or
        // it would run into the range of the next.
        int room = currentChunk == chunkCount - 1 ? c.capacity : c.used;
        // Can be 0 when a read stopped at the end of a full last chunk. The step below then moves
        // on, and the next pass appends a chunk.
        uint32_t n = static_cast<uint32_t>(room - chunkPos);
        if (n > count - done) n = count - done;
        std::memcpy(c.data + chunkPos, in + done, n);
        chunkPos += static_cast<int>(n);
        done += n;
        if (c.used < chunkPos) c.used = chunkPos;
        if (chunkPos >= room) {
            currentChunk++;
            chunkPos = 0;
        }
    }
    return count;
}

uint32_t MemoryFile::read(void* buffer, uint32_t count) {
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < count && currentChunk < chunkCount) {
        Chunk& c = chunks[currentChunk];
        uint32_t n = static_cast<uint32_t>(c.used - chunkPos);
        if (n > count - done) n = count - done;
        std::memcpy(out + done, c.data + chunkPos, n);
        chunkPos += static_cast<int>(n);
        done += n;
        if (chunkPos >= c.used) {
            // Stays at the end of the last chunk instead of stepping past it, so a later write
            // continues in its free space.
            if (currentChunk == chunkCount - 1) break;
            currentChunk++;
            chunkPos = 0;
        }
    }
    return done;
}

uint64_t MemoryFile::size() {
    if (chunkCount == 0) return 0;
    return chunks[chunkCount - 1].start + static_cast<uint64_t>(chunks[chunkCount - 1].used);
}

uint64_t MemoryFile::tell() {
    if (chunkCount == 0) return 0;
    // A write that fills the last chunk leaves the index one past it, which is the end of the
    // file.
    if (currentChunk >= chunkCount) return size();
    return chunks[currentChunk].start + static_cast<uint64_t>(chunkPos);
}

void MemoryFile::seek(uint64_t offset, int origin) {
    uint64_t target = offset;
    // The unsigned sum wraps, so a negative offset cast to uint64_t moves back: from 100, an
    // offset of -10 gives 90.
    if (origin == 1) target += tell();
    else if (origin == 2) target += size();
    for (int i = 0; i < chunkCount; i++) {
        // The comparison is strict, so a target on a chunk border lands at the start of the next
        // chunk, and a target equal to the size falls through to the code below.
        if (chunks[i].start + static_cast<uint64_t>(chunks[i].used) > target) {
            currentChunk = i;
            chunkPos = static_cast<int>(target - chunks[i].start);
            return;
        }
    }
    // Past the end: the file grows with zeros up to the target.
    if (chunkCount > 0) {
        currentChunk = chunkCount - 1;
        chunkPos = chunks[currentChunk].used;
        // A full last chunk has no room, so the position goes one past it and the next write
        // appends.
        if (chunkPos >= chunks[currentChunk].capacity) {
            currentChunk = chunkCount;
            chunkPos = 0;
        }
    } else {
        currentChunk = 0;
        chunkPos = 0;
    }
    static const uint8_t zeros[256] = {};
    uint64_t length = size();
    // Writes from the end in pieces of up to 256: from size 100 to target 700 it adds 256, 256 and
    // 88. A target equal to the size writes nothing.
    while (length < target) {
        uint64_t n = target - length < 256 ? target - length : 256;
        write(zeros, static_cast<uint32_t>(n));
        length += n;
    }
}

bool MemoryFile::truncateAt(uint64_t offset) {
    seek(offset, 0);
    // The seek has already grown a shorter file to the offset. The index is past the last chunk
    // when the cut falls at the end of a full one, and then there is nothing to drop. Otherwise
    // the current chunk stays, even with 0 bytes used, and those behind it are freed.
    if (currentChunk < chunkCount) {
        chunks[currentChunk].used = chunkPos;
        for (int i = currentChunk + 1; i < chunkCount; i++) std::free(chunks[i].data);
        chunkCount = currentChunk + 1;
    }
    return true;
}
