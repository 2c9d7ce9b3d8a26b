// vx make-sfx: joins a stub, an option block and an archive into a self-extractor.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "io/vxFile.h"
#include "platform/Platform.h"
#include "sfx/OptionBlock.h"
#include "tools/vx/Command.h"
#include "writer/sfx/OptionBlockWriter.h"
#include "writer/sfx/SfxJoin.h"

namespace {

const char kUsage[] =
    "make-sfx --stub STUB --archive ARCHIVE -o OUT [--dest RULE] [--launch NAME] [--overwrite] "
    "[--no-full-paths] [--auto]";

bool readFile(const std::string& path, std::vector<uint8_t>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// Opens the stub again through the project's own stream, since endOfImage works on a vxFile and
// not on the bytes readFile collected. The path is turned to '\' first, the form openDiskStream is
// given throughout. The stream is released by hand once the end is known.
uint64_t stubImageEnd(const std::string& path) {
    std::u16string native = platform::fromUtf8(path);
    for (auto& c : native)
        if (c == u'/') c = u'\\';
    vxFile* f = openDiskStream(vxString(native), 0);
    uint64_t end = endOfImage(*f);
    RefCounted::release(f);
    return end;
}

int makeSfx(const vxtool::Args& args) {
    std::string stubPath, archivePath, outPath;
    SfxOptions options;
    // Stands unless --dest replaces it.
    options.destination = ".";
    for (size_t i = 0; i < args.size(); i++) {
        const std::string& a = args[i];
        // Takes the next argument as the option's value and moves i onto it, so the loop's own i++
        // then steps past it. An option that ends the line, such as a final -o, yields false and
        // leads to the usage text.
        auto value = [&](std::string& v) {
            if (i + 1 >= args.size()) return false;
            v = args[++i];
            return true;
        };
        bool ok = true;
        if (a == "--stub") ok = value(stubPath);
        else if (a == "--archive") ok = value(archivePath);
        else if (a == "-o") ok = value(outPath);
        else if (a == "--dest") ok = value(options.destination);
        else if (a == "--launch") ok = value(options.launch);
        else if (a == "--overwrite") options.overwrite = true;
        else if (a == "--no-full-paths") options.fullPaths = false;
        else if (a == "--auto") options.skipOptionsDialog = true;
        else ok = false;
        if (!ok) {
            std::fprintf(stderr, "usage: vx %s\n", kUsage);
            // A faulty command line ends with 2, a file that cannot be read, joined or written
            // with 1.
            return 2;
        }
    }
    if (stubPath.empty() || archivePath.empty() || outPath.empty()) {
        std::fprintf(stderr, "usage: vx %s\n", kUsage);
        return 2;
    }
    std::vector<uint8_t> stub, archive, out;
    if (!readFile(stubPath, stub)) {
        std::fprintf(stderr, "vx: cannot read %s\n", stubPath.c_str());
        return 1;
    }
    if (!readFile(archivePath, archive)) {
        std::fprintf(stderr, "vx: cannot read %s\n", archivePath.c_str());
        return 1;
    }
    // The option block must sit right behind the image; bytes a linker left behind it (a
    // symbol table) would hide it from the stub.
    uint64_t imageEnd = stubImageEnd(stubPath);
    // With an image end of 100000 in a stub of 120000 bytes, the last 20000 are dropped. A stub
    // that ends at its image is passed on unchanged.
    if (imageEnd < stub.size()) {
        std::fprintf(stderr, "vx: %s: dropping %llu bytes behind the executable image\n", stubPath.c_str(),
                     static_cast<unsigned long long>(stub.size() - imageEnd));
        stub.resize(static_cast<size_t>(imageEnd));
    }
    std::string error;
    if (!joinSelfExtractor(stub, encodeOptionBlock(options), archive, out, error)) {
        std::fprintf(stderr, "vx: %s: %s\n", archivePath.c_str(), error.c_str());
        return 1;
    }
    std::ofstream o(outPath, std::ios::binary);
    o.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    // One test covers a failed open as well as a failed write, because a stream that did not open
    // ignores the write and stays in its failed state.
    if (!o) {
        std::fprintf(stderr, "vx: cannot write %s\n", outPath.c_str());
        return 1;
    }
    o.close();
    // A self-extractor is a program: it gets the stub's permissions (on Linux, executable).
    std::error_code ignored;
    // A refusal to change the permissions lands in ignored, so the command still ends with 0.
    std::filesystem::permissions(outPath, std::filesystem::status(stubPath).permissions(), ignored);
    return 0;
}

}  // namespace

VX_COMMAND(makeSfx, "make-sfx", kUsage, makeSfx);
