// Runs whole blocks through the block-type factory for the handler tests: each fragment is
// decoded into memory with decodeFragment, or registered and run with extract into files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/Exceptions.h"
#include "foundation/Messages.h"
#include "io/AbstractFile.h"
#include "io/vxFile.h"
#include "support/TestSupport.h"
#include "vx/HostInterface.h"
#include "vx/handlers/DecompressHandler.h"
#include "writer/transforms/BlockTransforms.h"

namespace handler_test {

using Bytes = std::vector<uint8_t>;

class QuietProgress final : public ProgressReporter {
public:
    void update(uint64_t) override {}
};

// A stream over a copy of `bytes`; released by the caller.
inline vxFile* streamOver(const Bytes& bytes) {
    vxFile* f = newMemoryStream();
    if (!bytes.empty()) f->write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    f->flush();
    f->seek(0, 0);
    return f;
}

inline Bytes contents(vxFile* f) {
    f->flush();
    Bytes out(static_cast<size_t>(f->size()));
    f->seek(0, 0);
    if (!out.empty()) f->read(out.data(), static_cast<uint32_t>(out.size()));
    return out;
}

// Decodes the fragments of the given lengths in order, each into a memory file of its own,
// and checks that the CRC state saw exactly the bytes written.
inline std::vector<Bytes> decodeFragments(const Bytes& block, const std::vector<uint64_t>& lengths) {
    vxFile* stream = streamOver(block);
    QuietProgress progress;
    std::vector<Bytes> out;
    vxVX_DecompressHandler* h = nullptr;
    try {
        h = createDecompressHandler(3, stream, &progress);
        for (uint64_t length : lengths) {
            vxFile* o = newMemoryStream();
            CrcState crc;
            crc.reset();
            try {
                h->decodeFragment(0, length, 0, &crc, o);
            } catch (...) {
                RefCounted::release(o);
                throw;
            }
            out.push_back(contents(o));
            RefCounted::release(o);
            EXPECT_EQ(crc.result(), crc32Bzip2(out.back().data(), out.back().size()));
        }
    } catch (...) {
        delete h;
        RefCounted::release(stream);
        throw;
    }
    delete h;
    RefCounted::release(stream);
    return out;
}

// The CRCs of the fragments decoded without an output file.
inline std::vector<uint32_t> fragmentCrcs(const Bytes& block, const std::vector<uint64_t>& lengths) {
    vxFile* stream = streamOver(block);
    QuietProgress progress;
    std::vector<uint32_t> crcs;
    vxVX_DecompressHandler* h = createDecompressHandler(3, stream, &progress);
    for (uint64_t length : lengths) {
        CrcState crc;
        crc.reset();
        h->decodeFragment(0, length, 0, &crc, nullptr);
        crcs.push_back(crc.result());
    }
    delete h;
    RefCounted::release(stream);
    return crcs;
}

inline void expectSameBytes(const Bytes& expected, const Bytes& actual, const std::string& what) {
    const long long at = testing_support::firstDifference(expected, actual);
    EXPECT_EQ(at, -1) << what << ": first difference at offset " << at << " (sizes " << expected.size()
                      << " and " << actual.size() << ")";
}

// One fragment of a file inside a block, for runs through extract.
struct FileFragment {
    int file = 0;
    uint64_t offset = 0;
    uint64_t length = 0;
    int flags = kFragmentWrite;
    uint32_t crc = 0;
};

struct ExtractRun {
    bool crcFailed = false;
    int failCount = 0;
    int doneCount = 0;
    std::vector<Bytes> files;
};

// Registers the fragments with the block's handler as extraction does and runs extract; the
// files go to a fresh folder and are read back.
inline ExtractRun extractBlock(const Bytes& block, const std::vector<FileFragment>& fragments, int fileCount,
                               const std::string& name) {
    const vxString folder = testing_support::freshFolder(name);
    std::vector<uint64_t> sizes(static_cast<size_t>(fileCount), 0);
    for (const FileFragment& f : fragments)
        if (f.offset + f.length > sizes[f.file]) sizes[f.file] = f.offset + f.length;
    std::vector<vxString> paths;
    for (int i = 0; i < fileCount; i++) paths.push_back(folder.concat(vxString(("f" + std::to_string(i)).c_str())));

    vxFile* stream = streamOver(block);
    QuietProgress progress;
    ExtractRun run;
    std::vector<uint64_t> done(static_cast<size_t>(fileCount), 0);
    std::vector<uint8_t> failed(static_cast<size_t>(fileCount), 0);
    volatile int cancel = 0;
    vxVX_DecompressHandler* h = nullptr;
    try {
        h = createDecompressHandler(3, stream, &progress);
        for (const FileFragment& f : fragments)
            h->addFragment(paths[f.file], vxString("name"), f.offset, f.length, sizes[f.file], f.file, f.crc, f.flags);
        run.crcFailed = h->extract(nullptr, 2, done.data(), failed.data(), &run.failCount, &run.doneCount, &cancel);
    } catch (...) {
        delete h;
        RefCounted::release(stream);
        throw;
    }
    delete h;
    RefCounted::release(stream);
    for (int i = 0; i < fileCount; i++) {
        bool written = false;
        for (const FileFragment& f : fragments) written |= f.file == i && (f.flags & kFragmentWrite);
        run.files.push_back(written ? testing_support::readWholeFile(paths[i]) : Bytes());
    }
    return run;
}

// Whether the call ends in the damaged-stream error (message 17), from any source and line.
template <class F>
::testing::AssertionResult failsWithDataError(F f) {
    try {
        f();
    } catch (const vxRuntimeException& e) {
        const std::string text = e.utf8(), expected = message(kMsgDataError).toUtf8();
        if (text.size() >= expected.size() && text.compare(text.size() - expected.size(), expected.size(), expected) == 0)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "got \"" << text << "\"";
    }
    return ::testing::AssertionFailure() << "no exception";
}

}  // namespace handler_test
