// The entry points that take attacker-controlled bytes, each as one function over a byte
// buffer. The libFuzzer harnesses in this folder call them, and the corpus replay test runs
// every saved input and every must-fail file through them in the ordinary (and sanitizer)
// builds.
//
// Each returns 0 when the input decoded and 1 when it was refused with one of the program's
// own errors (a data error, a bad volume, an unknown block or codec, out of memory, a file
// that cannot be read). Anything else escaping is a fault of the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cipher/KeyDerivation.h"
#include "compression/CodecFactory.h"
#include "foundation/Exceptions.h"
#include "io/AbstractFile.h"
#include "io/vxFile.h"
#include "platform/Platform.h"
#include "sfx/OptionBlock.h"
#include "vx/HostInterface.h"
#include "vx/VXArchive.h"
#include "vx/handlers/DecompressHandler.h"

namespace vxfuzz {

// Bounds that keep one run of a harness short and small; inputs beyond them are skipped (they
// return 0 without decoding).
constexpr uint32_t kMaxCodecMemory = 256u << 20;
constexpr uint32_t kMaxDecodedBytes = 1u << 20;
constexpr uint64_t kMaxTestedBytes = 1u << 20;

// Coded bytes in memory as a codec's source.
class BytesSource final : public vxIDataSource {
public:
    BytesSource(const uint8_t* data, size_t size) : data(data), size(size) {}
    const uint8_t* fetch(int& count) override {
        const size_t left = size - start;
        count = static_cast<int>(left < 65536 ? left : 65536);
        return data + start;
    }
    void consume(int n) override {
        if (n > 0) start += static_cast<size_t>(n);
        if (start > size) start = size;
    }
    const uint8_t* data;
    size_t size;
    size_t start = 0;
};

class QuietProgress final : public ProgressReporter {
public:
    void update(uint64_t) override {}
};

// A host that answers the password question with "secret" (or, when asked for a key file is
// allowed and `keyText` is set, with that text), finds no missing volume, keeps the log in
// memory and answers every overwrite question with No.
class FuzzHost final : public vxArchiveSystemInterface {
public:
    FuzzHost() : log(newMemoryStream()) {}
    ~FuzzHost() override { RefCounted::release(log); }
    int askPassword(vxString& text, bool) override {
        text = vxString(u"secret");
        return kPassword;
    }
    bool askVolume(vxString&) override { return false; }
    ProgressReporter* progress() override { return &reporter; }
    vxFile* logStream() override { return log; }
    int askOverwrite(const vxString&) override { return kNo; }
    QuietProgress reporter;
    vxFile* log;
};

// A file of this process in the temporary folder, removed again at exit.
inline const vxString& scratchPath(const char* suffix) {
    static std::vector<std::pair<std::string, vxString>> paths;
    for (auto& p : paths)
        if (p.first == suffix) return p.second;
    vxString folder(platform::tempDirectory());
    folder.ensureTrailingBackslash();
    vxString name;
    name.format(u"vxfuzz-%u-", static_cast<unsigned>(platform::currentThreadId() & 0xFFFFFF));
    paths.emplace_back(suffix, folder.concat(name).concatNarrow(suffix));
    return paths.back().second;
}

inline void writeScratch(const vxString& path, const uint8_t* data, size_t size) {
    vxFile* f = openDiskStream(path, 1);
    if (size) f->write(data, static_cast<uint32_t>(size));
    f->close();
    RefCounted::release(f);
}

// Runs `body`, turning the program's own errors into 1.
template <class Body>
int guarded(Body body) {
    try {
        body();
        return 0;
    } catch (const vxRuntimeException&) {
    } catch (const vxCannotHandleBlockException&) {
    } catch (const vxMemoryAllocException&) {
    } catch (const vxFileAccessException&) {
    }
    return 1;
}

// The archive as a volume file: opening reads its trailer, main header (asking for the password
// of an encrypted one), entries, comment, fragments and blocks; then every entry is tested
// (decoded and checked, nothing written) unless the directory claims more than 1 MiB.
inline int archiveTarget(const uint8_t* data, size_t size) {
    const vxString& path = scratchPath("archive.vx");
    writeScratch(path, data, size);
    vxVX_ArchiveHandler handler;
    FuzzHost host;
    vxArchive* archive = nullptr;
    int status = guarded([&] { archive = handler.open(path, &host); });
    if (!archive) return status;
    status = guarded([&] {
        if (archive->bytesToProcess(0, nullptr) > kMaxTestedBytes) return;
        volatile int cancel = 0;
        if (!archive->extract(0, nullptr, vxString(u"out"), kExtractTest, &host, &cancel))
            throw vxRuntimeException(false, vxString(u"test failed"));
    });
    RefCounted::release(archive);
    return status;
}

// Which codecs a codec harness accepts: 0 every one, else the family of the id.
enum CodecFamily { kAnyCodec = 0, kFastCodecs = 1, kPPMdCodec = 2, kBitStreamCodecs = 3 };

inline bool inFamily(int id, int family) {
    switch (family) {
        case kFastCodecs: return id == 11 || id == 12 || id == 15;
        case kPPMdCodec: return id == 14;
        case kBitStreamCodecs: return id == 3 || id == 4;
        default: return true;
    }
}

// A codec header as a block carries it, then a u16 giving the decoded size in units of 16
// bytes, then the coded stream.
inline int codecTarget(const uint8_t* data, size_t size, int family = kAnyCodec) {
    vxFile stream(new MemoryFile());
    if (size) stream.write(data, static_cast<uint32_t>(size));
    stream.flush();
    stream.seek(0, 0);
    CodecHeader header;
    readCodecHeader(stream, header);
    const uint32_t decodedSize = static_cast<uint32_t>(stream.readU16()) * 16u;
    const uint64_t used = stream.tell();
    if (!inFamily(header.codecId, family) || used > size) return 0;
    if (header.codecParam > kMaxCodecMemory || decodedSize > kMaxDecodedBytes) return 0;
    BytesSource source(data + used, size - static_cast<size_t>(used));
    std::vector<uint8_t> out(decodedSize);
    vxIDecompressor* d = nullptr;
    const int status = guarded([&] {
        d = createDecompressor(header, &source);
        // In pieces, as the handlers ask for them.
        uint32_t done = 0;
        while (done < decodedSize) {
            const uint32_t n = decodedSize - done < 4096 ? decodedSize - done : 4096;
            d->decompress(out.data() + done, n);
            done += n;
        }
    });
    if (d) d->release();
    return status;
}

// One fragment per 3-byte record (u16 length, u8 file index in the low bit and flags) ahead
// of the block, the count first; then the block itself, its u16 type first, as the
// block-type factory reads it. Fragments are decoded and checked, never written.
inline int blockTarget(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int count = (data[0] & 7) + 1;
    size_t p = 1;
    if (size < p + 3u * count) return 0;
    struct Fragment {
        uint64_t offset, length;
        int file;
        uint32_t crc;
    };
    std::vector<Fragment> fragments;
    uint64_t fileSize[2] = {};
    for (int i = 0; i < count; i++, p += 3) {
        Fragment f;
        f.length = static_cast<uint64_t>(data[p] | data[p + 1] << 8) * ((data[p + 2] & 2) ? 16 : 1);
        f.file = data[p + 2] & 1;
        f.offset = fileSize[f.file];
        f.crc = static_cast<uint32_t>(data[p + 2]) * 0x01010101u;
        fileSize[f.file] += f.length;
        fragments.push_back(f);
    }
    vxFile stream(new MemoryFile());
    if (size > p) stream.write(data + p, static_cast<uint32_t>(size - p));
    stream.flush();
    stream.seek(0, 0);
    QuietProgress progress;
    vxFile* log = newMemoryStream();
    vxVX_DecompressHandler* handler = nullptr;
    const int status = guarded([&] {
        TextLogWriter writer(log, TextLogWriter::kUtf8);
        handler = createDecompressHandler(3, &stream, &progress);
        for (const Fragment& f : fragments)
            handler->addFragment(vxString(), vxString(u"f"), f.offset, f.length, fileSize[f.file], f.file, f.crc,
                                 kFragmentCheck);
        uint64_t bytesDone[2] = {};
        uint8_t failed[2] = {};
        int failCount = 0, doneCount = 0;
        volatile int cancel = 0;
        handler->extract(&writer, 2, bytesDone, failed, &failCount, &doneCount, &cancel);
    });
    delete handler;
    RefCounted::release(log);
    return status;
}

// The bytes as a self-extractor: its image's end found from the PE or ELF headers, then the
// option block behind it.
inline int optionBlockTarget(const uint8_t* data, size_t size) {
    const vxString& path = scratchPath("sfx.exe");
    writeScratch(path, data, size);
    SfxGlobals globals;
    globals.exePath = path;
    return guarded([&] { readOptionBlock(globals); });
}

// Key-file text: the first byte picks the key length (1..64), the rest is UTF-16 text.
inline int keyTextTarget(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int keyLength = data[0] % kMaxKeyBytes + 1;
    std::vector<char16_t> text((size - 1) / 2);
    for (size_t i = 0; i < text.size(); i++)
        text[i] = static_cast<char16_t>(data[1 + 2 * i] | data[2 + 2 * i] << 8);
    uint8_t key[kMaxKeyBytes];
    return parseKeyText(text.data(), static_cast<int>(text.size()), keyLength, key) ? 0 : 1;
}

}  // namespace vxfuzz
