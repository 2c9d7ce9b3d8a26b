// vx decode-block BLOCK OUTDIR --fragment FILE:OFFSET:LENGTH[:FLAGS[:CRC]] ...
//
// Runs the handler of one block (the block's bytes, u16 block type first) over the given
// fragments in the order given, exactly as extraction registers them: FLAGS (default 2) bit 1
// writes the fragment's bytes to OUTDIR/FILE.bin at OFFSET, bit 0 checks them against CRC
// (hex). The handler comes from the block-type factory, so every block type is reachable.
// Exit status 0 when everything decoded and every checked CRC matched; 1 on a data error, a
// CRC failure or a block type without a handler; 2 on bad arguments.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/Exceptions.h"
#include "foundation/Messages.h"
#include "io/AbstractFile.h"
#include "io/vxFile.h"
#include "platform/Platform.h"
#include "tools/vx/ArchiveSupport.h"
#include "tools/vx/Command.h"
#include "vx/HostInterface.h"
#include "vx/handlers/DecompressHandler.h"

namespace {

const char kUsage[] = "decode-block BLOCK OUTDIR --fragment FILE:OFFSET:LENGTH[:FLAGS[:CRC]] ...";

// One parsed --fragment value. Offset and length are positions in the rebuilt file, and fileIndex
// is the place of the file name among the distinct names seen so far.
struct FragmentArgument {
    std::string file;
    uint64_t offset = 0;
    uint64_t length = 0;
    int flags = 2;
    uint32_t crc = 0;
    int fileIndex = 0;
};

// The whole text must be a number, so "12x" fails, as does an empty text. Base 0 lets the prefix
// decide: "16" and "0x10" both give 16, while "010" is octal and gives 8.
bool parseNumber(const std::string& text, int base, uint64_t& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtoull(text.c_str(), &end, base);
    return *end == 0;
}

// Splits at every colon, so a file name cannot contain one. "a:0:0x10:3:1F" gives file a, offset
// 0, length 16, flags 3 and CRC 0x1F. An empty part such as the offset in "a::5" is rejected by
// parseNumber, and omitted trailing parts keep their defaults.
bool parseFragment(const std::string& text, FragmentArgument& f) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t colon = text.find(':', start);
        parts.push_back(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    if (parts.size() < 3 || parts.size() > 5 || parts[0].empty()) return false;
    f.file = parts[0];
    uint64_t v = 0;
    if (!parseNumber(parts[1], 0, f.offset) || !parseNumber(parts[2], 0, f.length)) return false;
    if (parts.size() > 3) {
        // Only bits 0 and 1 have a meaning here, so 3 is the largest value accepted.
        if (!parseNumber(parts[3], 0, v) || v > 3) return false;
        f.flags = static_cast<int>(v);
    }
    if (parts.size() > 4) {
        if (!parseNumber(parts[4], 16, v) || v > 0xFFFFFFFFull) return false;
        f.crc = static_cast<uint32_t>(v);
    }
    return true;
}

class QuietProgress final : public ProgressReporter {
public:
    void update(uint64_t) override {}
};

// Fragments may stand anywhere among the arguments; of the others, the first is the block and the
// second the output folder. All arguments are checked before any file is touched. The block is
// then loaded into memory, its handler gets the fragments in command-line order, and the collected
// log is printed at the end, after a failure too.
int decodeBlock(const vxtool::Args& args) {
    std::string blockPath, outDir;
    std::vector<FragmentArgument> fragments;
    std::vector<std::string> files;
    for (size_t i = 0; i < args.size(); i++) {
        if (args[i] == "--fragment" && i + 1 < args.size()) {
            FragmentArgument f;
            // The index moves to the value before parsing, which is why the error message can
            // print args[i] as the bad fragment.
            if (!parseFragment(args[++i], f)) {
                std::fprintf(stderr, "vx: bad fragment '%s'\nusage: vx %s\n", args[i].c_str(), kUsage);
                return 2;
            }
            // Names are numbered by first appearance: fragments of a, b, a get indexes 0, 1, 0.
            // These indexes address fileSizes and are handed to the handler, so the arrays below
            // must be sized from the same list.
            size_t k = 0;
            while (k < files.size() && files[k] != f.file) k++;
            if (k == files.size()) files.push_back(f.file);
            f.fileIndex = static_cast<int>(k);
            fragments.push_back(f);
        } else if (blockPath.empty() && !args[i].empty() && args[i][0] != '-') {
            blockPath = args[i];
        } else if (outDir.empty() && !args[i].empty() && args[i][0] != '-') {
            outDir = args[i];
        } else {
            std::fprintf(stderr, "usage: vx %s\n", kUsage);
            return 2;
        }
    }
    if (blockPath.empty() || outDir.empty()) {
        std::fprintf(stderr, "usage: vx %s\n", kUsage);
        return 2;
    }
    std::string block;
    if (!vxtool::readWholeFile(blockPath, block)) {
        std::fprintf(stderr, "vx: cannot read %s\n", blockPath.c_str());
        return 1;
    }
    const vxString dir = vxtool::fromArgument(outDir);
    if (!platform::isDirectory(dir.str()) && !platform::makeDirectory(dir.str())) {
        std::fprintf(stderr, "vx: cannot create %s\n", outDir.c_str());
        return 1;
    }

    // A file's size is where its last fragment ends.
    std::vector<uint64_t> fileSizes(files.size(), 0);
    // Takes the highest end whatever the order: 100 + 50 followed by 0 + 100 still gives 150. The
    // sizes must be complete before the first addFragment call, which already passes the file's
    // full size.
    for (const FragmentArgument& f : fragments)
        if (f.offset + f.length > fileSizes[f.fileIndex]) fileSizes[f.fileIndex] = f.offset + f.length;
    // The extra element keeps both arrays non-empty when no fragment was given.
    std::vector<uint64_t> bytesDone(files.size() + 1, 0);
    std::vector<uint8_t> failed(files.size() + 1, 0);
    int failCount = 0, doneCount = 0;
    // Nothing in this command sets the flag; it is here because extract takes a pointer to it.
    volatile int cancel = 0;

    vxFile blockStream(new MemoryFile());
    blockStream.write(block.data(), static_cast<uint32_t>(block.size()));
    blockStream.flush();
    // Goes back to the start after writing, since the handler is created from this stream and the
    // block type is its first field.
    blockStream.seek(0, 0);
    // Created outside the try block so that lines logged before an exception can still be printed
    // below.
    vxFile* log = newMemoryStream();
    QuietProgress progress;
    int status = 0;
    try {
        // The writer lives only inside this block, so it is destroyed before the log is flushed,
        // measured and read.
        TextLogWriter writer(log, TextLogWriter::kUtf8);
        vxVX_DecompressHandler* handler = createDecompressHandler(3, &blockStream, &progress);
        // The handler is a plain pointer, so this inner try deletes it on an exception and passes
        // the exception on to the outer handlers. The stream and progress object it was given are
        // declared further out and outlive it.
        try {
            for (const FragmentArgument& f : fragments) {
                const vxString name = vxtool::fromArgument(f.file);
                const vxString path = vxtool::fromArgument(outDir + "/" + f.file + ".bin");
                handler->addFragment(path, name, f.offset, f.length, fileSizes[f.fileIndex], f.fileIndex, f.crc,
                                     f.flags);
            }
            // A true result means failure here and sets exit status 1.
            if (handler->extract(&writer, 2, bytesDone.data(), failed.data(), &failCount, &doneCount, &cancel))
                status = 1;
        } catch (...) {
            delete handler;
            throw;
        }
        delete handler;
    } catch (const vxRuntimeException& e) {
        std::fprintf(stderr, "vx: %s: %s\n", blockPath.c_str(), e.utf8().c_str());
        status = 1;
    } catch (const vxCannotHandleBlockException&) {
        std::fprintf(stderr, "vx: %s: %s", blockPath.c_str(), vxtool::utf8(message(kMsgCannotHandleBlock)).c_str());
        status = 1;
    } catch (const vxFileAccessException& e) {
        std::fprintf(stderr, "vx: %s: %s\n", vxtool::utf8(e.path).c_str(), vxtool::utf8(e.errorText).c_str());
        status = 1;
    } catch (const vxMemoryAllocException&) {
        std::fprintf(stderr, "vx: %s: out of memory\n", blockPath.c_str());
        status = 1;
    }
    // The extraction log: CRC failures and the per-file lines.
    log->flush();
    const uint64_t size = log->size();
    if (size > 0) {
        std::string text(static_cast<size_t>(size), '\0');
        log->seek(0, 0);
        log->read(&text[0], static_cast<uint32_t>(size));
        // The log follows the status: stderr after a failure, stdout otherwise. An empty log
        // prints nothing.
        std::fputs(text.c_str(), status ? stderr : stdout);
    }
    RefCounted::release(log);
    return status;
}

}  // namespace

// The registrar is a static object, so its constructor passes on the name, usage text and function
// during static initialisation. That pointer is how the function, local to this file, is reached.
VX_COMMAND(decodeBlock, "decode-block", kUsage, decodeBlock);
