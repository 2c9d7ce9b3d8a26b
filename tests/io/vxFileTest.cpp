/*
 * Tests the file classes from the bottom up: the chunked memory file, the buffered `vxFile` on top
 * of it, the window a data source gives onto a stream, and files on disk. Seeded patterns make
 * each expected byte reproducible, and a counting file shows which calls get past the buffer.
 * Because written bytes may still sit in the buffer, several tests check that size, position and
 * later reads already include them. The random test ties this together by repeating each operation
 * on a plain vector.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "foundation/Exceptions.h"
#include "io/AbstractFile.h"
#include "io/vxFile.h"
#include "support/TestSupport.h"

namespace {

// A memory file that counts the bytes its callers move through it.
struct CountingFile : MemoryFile {
    uint64_t bytesRead = 0, readCalls = 0, seeks = 0;
    uint32_t read(void* b, uint32_t n) override {
        uint32_t got = MemoryFile::read(b, n);
        // Counts what was delivered, not what was asked for, so a short read at the end is not
        // overstated.
        bytesRead += got;
        readCalls++;
        return got;
    }
    void seek(uint64_t o, int origin) override {
        seeks++;
        MemoryFile::seek(o, origin);
    }
};

// The same size and seed give the same bytes, so a failing comparison can be repeated.
std::vector<uint8_t> pattern(size_t n, uint32_t seed = 1) {
    std::vector<uint8_t> v(n);
    std::mt19937 r(seed);
    for (auto& b : v) b = static_cast<uint8_t>(r());
    return v;
}

TEST(vxFileTest, MemoryFileChunksAndZeroExtension) {
    MemoryFile f;
    auto data = pattern(40000);
    EXPECT_EQ(f.write(data.data(), 40000), 40000u);
    // Chunks hold 32,768 bytes, so 40,000 fill one and leave 7,232 in the second.
    EXPECT_EQ(f.chunkCount, 2);
    EXPECT_EQ(f.chunks[0].used, 32768);
    EXPECT_EQ(f.chunks[1].used, 7232);
    EXPECT_EQ(f.size(), 40000u);

    // Seeking past the end enlarges the file at once, with no write needed; the gap must read as
    // zeros.
    f.seek(100000, 0);
    EXPECT_EQ(f.size(), 100000u);
    EXPECT_EQ(f.tell(), 100000u);
    std::vector<uint8_t> back(100000);
    f.seek(0, 0);
    EXPECT_EQ(f.read(back.data(), 100000), 100000u);
    EXPECT_EQ(0, std::memcmp(back.data(), data.data(), 40000));
    for (size_t i = 40000; i < 100000; i++) ASSERT_EQ(back[i], 0) << i;

    EXPECT_TRUE(f.truncateAt(50000));
    EXPECT_EQ(f.size(), 50000u);
    f.seek(0, 2);
    const uint8_t more[3] = {7, 8, 9};
    f.write(more, 3);
    EXPECT_EQ(f.size(), 50003u);

    for (int i = 0; i < 20; i++) f.write(data.data(), 32768);  // the chunk array grows past 8
    // About 705,000 bytes in all, which takes at least 22 chunks.
    EXPECT_EQ(f.size(), 50003u + 20 * 32768u);
}

TEST(vxFileTest, ShortReadersYieldZeroWithoutConsuming) {
    vxFile* f = newMemoryStream();
    const uint8_t three[3] = {1, 2, 3};
    f->write(three, 3);
    f->seek(0, 0);
    // Three bytes are too few for a 32-bit value: the result is 0 and the position stays, so the
    // plain read below still gets all three.
    EXPECT_EQ(f->readU32(), 0u);
    EXPECT_EQ(f->tell(), 0u);
    uint8_t back[8] = {};
    EXPECT_EQ(f->read(back, 8), 3u);
    EXPECT_EQ(back[2], 3);
    EXPECT_EQ(f->readU8(), 0);
    f->seek(0, 0);
    EXPECT_EQ(f->readU16(), 0x0201);
    RefCounted::release(f);
}

TEST(vxFileTest, LargeReadGoesStraightToTheFile) {
    auto* file = new CountingFile;
    auto data = pattern(200000);
    // The qualified calls go around the counting overrides, so that preparing the file does not
    // show in the counters.
    file->MemoryFile::write(data.data(), 200000);
    file->MemoryFile::seek(0, 0);
    vxFile f(file);
    std::vector<uint8_t> out(100000);
    EXPECT_EQ(f.read(out.data(), 100000), 100000u);
    EXPECT_EQ(std::memcmp(out.data(), data.data(), 100000), 0);
    // 98,304 bytes straight into the caller's memory, then one buffer fill for the last 1,696.
    EXPECT_EQ(f.pos, 1696);
    // `base` is the file offset at which the buffer starts; 98,304 + 1,696 is the logical position
    // 100,000.
    EXPECT_EQ(f.base, 98304u);
    // The buffer fill takes a full 32,768 bytes although only 1,696 are wanted, since 101,696 are
    // left in the file at that point.
    EXPECT_EQ(file->bytesRead, 98304u + 32768u);
}

TEST(vxFileTest, SeekInsideTheBufferTouchesNoFile) {
    auto* file = new CountingFile;
    auto data = pattern(70000);
    file->MemoryFile::write(data.data(), 70000);
    vxFile f(file);
    f.seek(0, 0);
    // Fills the buffer, so that offset 1000 is already in memory. The seek count is taken only
    // afterwards, which leaves out what the filling itself needed.
    f.readU8();
    uint64_t seeksBefore = file->seeks;
    f.seek(1000, 0);
    EXPECT_EQ(file->seeks, seeksBefore);
    EXPECT_EQ(f.pos, 1000);
    EXPECT_EQ(f.readU8(), data[1000]);
}

TEST(vxFileTest, SeekToEndCountsUnwrittenBytes) {
    vxFile* f = newMemoryStream();
    auto data = pattern(100);
    f->write(data.data(), 100);
    f->seek(0, 2);
    EXPECT_EQ(f->tell(), 100u);
    EXPECT_EQ(f->size(), 100u);
    f->seek(10, 0);
    // The two writes leave 12 34 34 12, which the little-endian read turns into 0x12343412;
    // swapping either byte order would change the result.
    f->writeU16BE(0x1234);
    f->writeU16(0x1234);
    f->flush();
    f->seek(10, 0);
    EXPECT_EQ(f->readU32(), 0x12343412u);
    RefCounted::release(f);
}

// Random reads, writes, seeks and truncations against a plain byte vector: every path through
// and around the buffer must agree with the model.
TEST(vxFileTest, RandomOperationsMatchAModel) {
    for (uint32_t seed = 1; seed <= 6; seed++) {
        std::mt19937 r(seed);
        vxFile* f = newMemoryStream();
        std::vector<uint8_t> model;
        uint64_t position = 0;
        for (int step = 0; step < 600; step++) {
            int op = static_cast<int>(r() % 10);
            // One draw in four may be as large as 139,999 bytes and so can run through several
            // buffer lengths; the others stay below 300 and mostly work inside the buffer.
            uint32_t n = (r() % 4 == 0) ? r() % 140000 : r() % 300;
            if (op < 3) {  // write
                auto bytes = pattern(n, r());
                ASSERT_EQ(f->write(bytes.data(), n), n);
                // Writing inside the content replaces bytes and only the part past the end makes
                // the model grow.
                if (model.size() < position + n) model.resize(position + n);
                std::memcpy(model.data() + position, bytes.data(), n);
                position += n;
            } else if (op < 6) {  // read
                std::vector<uint8_t> got(n);
                uint32_t k = f->read(got.data(), n);
                uint64_t avail = position < model.size() ? model.size() - position : 0;
                ASSERT_EQ(k, std::min<uint64_t>(n, avail)) << "seed " << seed << " step " << step;
                ASSERT_EQ(0, std::memcmp(got.data(), model.data() + position, k)) << "seed " << seed << " step " << step;
                position += k;
            } else if (op < 8) {  // seek
                // The target may be the end itself but never lies beyond it, so `position` stays
                // within the model's size.
                uint64_t target = model.empty() ? 0 : r() % (model.size() + 1);
                int origin = static_cast<int>(r() % 3);
                if (origin == 0) f->seek(target, 0);
                // For a step backwards the unsigned difference wraps: from 10 to 4 it is 2^64 - 6,
                // which the seek must take as -6. Seeks from the end use the same arithmetic.
                if (origin == 1) f->seek(target - position, 1);
                if (origin == 2) f->seek(target - model.size(), 2);
                position = target;
            } else if (op == 8) {  // small readers and writers
                if (r() % 2) {
                    f->writeU16(static_cast<uint16_t>(step));
                    if (model.size() < position + 2) model.resize(position + 2);
                    model[position] = static_cast<uint8_t>(step);
                    model[position + 1] = static_cast<uint8_t>(step >> 8);
                    position += 2;
                } else {
                    uint32_t v = f->readU32();
                    if (position + 4 <= model.size()) {
                        uint32_t want = model[position] | model[position + 1] << 8 | model[position + 2] << 16 |
                                        static_cast<uint32_t>(model[position + 3]) << 24;
                        ASSERT_EQ(v, want) << "seed " << seed << " step " << step;
                        position += 4;
                    } else {
                        // As with any short read of a fixed-size value, the position must not
                        // move, so the model's is left alone.
                        ASSERT_EQ(v, 0u);
                    }
                }
            } else {  // truncate
                // Cuts at the current position, which also has to drop bytes that are still only
                // in the buffer.
                ASSERT_TRUE(f->truncate());
                if (position < model.size()) model.resize(position);
            }
            // Checked after every step, so a failure points at the operation that caused it.
            ASSERT_EQ(f->tell(), position);
            ASSERT_EQ(f->size(), std::max<uint64_t>(model.size(), 0)) << "seed " << seed << " step " << step;
        }
        RefCounted::release(f);
    }
}

TEST(vxFileTest, DataSourceWindowAtTheEnd) {
    vxFile* f = newMemoryStream();
    auto data = pattern(70000);
    f->write(data.data(), 70000);
    f->seek(0, 0);
    vxFileDataSource source(f);
    int count = 0;
    const uint8_t* w = source.fetch(count);
    EXPECT_EQ(count, 65536);
    EXPECT_EQ(w[100], data[100]);
    source.consume(65000);
    // Of the first window 536 bytes were left unused. The new one must start with them and go on
    // to the end of the file, 5,000 bytes in one piece.
    w = source.fetch(count);
    EXPECT_EQ(count, 70000 - 65000);
    EXPECT_EQ(w[0], data[65000]);
    w = source.fetch(count);  // at the end: the same window and count
    EXPECT_EQ(count, 5000);
    EXPECT_EQ(w[4999], data[69999]);
    RefCounted::release(f);
}

TEST(vxFileTest, DiskFileOpenFailureAndWriteBack) {
    vxString folder = testing_support::freshFolder("diskfile");
    vxString missing = folder.concat(vxString("missing.bin"));
    try {
        // Mode 0 must not create the file: a missing one is reported by an exception that carries
        // the path and the system's text.
        DiskFile f(missing, 0);
        FAIL() << "opened a missing file";
    } catch (const vxFileAccessException& e) {
        EXPECT_EQ(e.path, missing);
        ASSERT_FALSE(e.errorText.empty());
        // The text goes into messages, so it must not end in a line break.
        EXPECT_NE(e.errorText[e.errorText.length() - 1], u'\n');
    }

    vxString path = folder.concat(vxString("data.bin"));
    auto data = pattern(150000);
    testing_support::writeWholeFile(path, data);
    EXPECT_EQ(testing_support::readWholeFile(path), data);

    // Mode 2 keeps the content; writing in the middle changes only those bytes.
    vxFile* f = openDiskStream(path, 2);
    f->seek(70000, 0);
    const uint8_t x[4] = {1, 2, 3, 4};
    f->write(x, 4);
    // Writing four bytes in the middle must leave the length alone.
    EXPECT_EQ(f->size(), 150000u);
    f->seek(100000, 0);
    EXPECT_TRUE(f->truncate());
    // Releasing the stream must bring the buffered bytes to disk, as the file is read back right
    // after it.
    RefCounted::release(f);
    auto back = testing_support::readWholeFile(path);
    ASSERT_EQ(back.size(), 100000u);
    // The expected content gets the same two changes, the four bytes at 70,000 and the cut at
    // 100,000; a difference of -1 means there is none.
    std::memcpy(data.data() + 70000, x, 4);
    data.resize(100000);
    EXPECT_EQ(testing_support::firstDifference(back, data), -1);
}

}  // namespace
