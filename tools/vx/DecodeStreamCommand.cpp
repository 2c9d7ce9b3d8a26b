// vx decode-stream: decodes one raw coded stream with the decompressor that a codec header
// selects, as a block would build it.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "compression/CodecFactory.h"
#include "foundation/Exceptions.h"
#include "io/AbstractFile.h"
#include "io/vxFile.h"
#include "tools/vx/Command.h"

namespace {

// Two digits make one byte, so "1fA0" gives 1F and A0, and an odd length fails. Empty text
// succeeds with no bytes, which is why the caller tests for a missing header itself.
bool parseHex(const std::string& text, std::vector<uint8_t>& bytes) {
    if (text.size() % 2) return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = text.substr(i, 2);
        const long v = std::strtol(pair.c_str(), &end, 16);
        if (*end) return false;
        bytes.push_back(static_cast<uint8_t>(v));
    }
    return true;
}

// Appends to the vector without clearing it, so the caller passes an empty one.
bool readFile(const std::string& path, std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    return true;
}

// A source over bytes in memory.
class BytesSource final : public vxIDataSource {
public:
    // Keeps a reference to the vector, not a copy, so the vector must outlive the source and must
    // not change meanwhile.
    explicit BytesSource(const std::vector<uint8_t>& bytes) : bytes(bytes) {}
    // Offers at most 65536 bytes and does not move on; until consume is called, the same bytes
    // come back. With 70000 bytes the first fetch offers 65536 and, once those are consumed, the
    // next offers 4464. At the end the count is 0.
    const uint8_t* fetch(int& count) override {
        const size_t left = bytes.size() - start;
        count = static_cast<int>(left < 65536 ? left : 65536);
        return bytes.data() + start;
    }
    // Clamps the position to the end, because fetch subtracts it from the size as unsigned numbers
    // and would otherwise wrap to a huge count. Zero and negative amounts change nothing.
    void consume(int n) override {
        if (n > 0) start += static_cast<size_t>(n);
        if (start > bytes.size()) start = bytes.size();
    }
    const std::vector<uint8_t>& bytes;
    size_t start = 0;
};

int decodeStream(const vxtool::Args& args) {
    std::string headerHex, in, out;
    // The value -1 marks a missing --size, since 0 is a valid size.
    long long size = -1;
    for (size_t i = 0; i < args.size(); i++) {
        if (args[i] == "--header" && i + 1 < args.size())
            headerHex = args[++i];
        else if (args[i] == "--size" && i + 1 < args.size())
            size = std::atoll(args[++i].c_str());
        else if (in.empty())
            in = args[i];
        else if (out.empty())
            out = args[i];
    }
    std::vector<uint8_t> header, coded;
    // The upper limit is the largest size that fits the 32-bit count passed to decompress.
    if (headerHex.empty() || !parseHex(headerHex, header) || size < 0 || size > 0xFFFFFFFFll || in.empty() ||
        out.empty()) {
        std::fprintf(stderr, "usage: vx decode-stream --header HEX --size N IN OUT\n");
        return 2;
    }
    if (!readFile(in, coded)) {
        std::fprintf(stderr, "cannot read %s\n", in.c_str());
        return 1;
    }
    std::vector<uint8_t> decoded(static_cast<size_t>(size));
    try {
        // The header bytes go through a memory stream because readCodecHeader reads from a vxFile;
        // the stream has to be rewound after writing.
        vxFile headerStream(new MemoryFile());
        headerStream.write(header.data(), static_cast<uint32_t>(header.size()));
        headerStream.flush();
        headerStream.seek(0, 0);
        CodecHeader fields;
        readCodecHeader(headerStream, fields);
        BytesSource source(coded);
        vxIDecompressor* d = createDecompressor(fields, &source);
        try {
            // With size 0 nothing is decoded, but the header has still been read and a
            // decompressor created for it, so a bad header is reported all the same.
            if (size > 0) d->decompress(decoded.data(), static_cast<uint32_t>(size));
        } catch (...) {
            d->release();
            throw;
        }
        // Released while the source it reads from is still in scope; the catch above does the same
        // on an exception.
        d->release();
    } catch (const vxRuntimeException& e) {
        std::fprintf(stderr, "%s\n", e.utf8().c_str());
        return 1;
    } catch (const vxCannotHandleBlockException&) {
        std::fprintf(stderr, "no decoder for this codec header\n");
        return 1;
    } catch (const vxMemoryAllocException& e) {
        std::fprintf(stderr, "out of memory (%d bytes)\n", e.size);
        return 1;
    }
    // The output is opened only after decoding succeeded, so a data error leaves an existing file
    // untouched. For size 0, fwrite returns 0, which equals the decoded size, and an empty file
    // results.
    FILE* f = std::fopen(out.c_str(), "wb");
    if (!f || std::fwrite(decoded.data(), 1, decoded.size(), f) != decoded.size()) {
        std::fprintf(stderr, "cannot write %s\n", out.c_str());
        if (f) std::fclose(f);
        return 1;
    }
    std::fclose(f);
    return 0;
}

}  // namespace

VX_COMMAND(decodeStream, "decode-stream", "decode-stream --header HEX --size N IN OUT", decodeStream);
