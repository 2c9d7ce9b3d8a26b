// vx pack: writes an archive from files and folders with the test-side writer (the
// self-extractor itself never writes archives; this makes samples and test inputs).
#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "tools/vx/Command.h"
#include "writer/FastEncoder.h"
#include "writer/container/ArchiveWriter.h"

namespace fs = std::filesystem;

namespace {

const char kUsage[] =
    "pack [--codec 0|11|12|15] [--block-size BYTES] [--volume-size BYTES] [--comment TEXT] "
    "[--password TEXT [--cipher 1..7] [--salted]] ARCHIVE.vx PATH...";

// generic_u8string separates with '/' on every platform, so one replacement gives the archive's
// form: "docs/a.txt" becomes "docs\a.txt".
std::string storedName(const fs::path& p) {
    std::string s = p.generic_u8string();
    for (auto& c : s)
        if (c == '/') c = '\\';
    return s;
}

// The file's modification time in the archive's encoding (UTC, two-second steps).
void archiveTime(const fs::path& p, uint16_t& date, uint16_t& time) {
    std::u16string native = platform::fromUtf8(p.u8string());
    for (auto& c : native)
        if (c == u'/') c = u'\\';
    uint64_t fileTime = platform::getLastWriteTime(native);
    // The file time counts steps of 100 nanoseconds from the start of 1601, ten million to the
    // second.
    uint64_t seconds = fileTime / 10000000ULL;
    // 138426 days of 86400 seconds each.
    const uint64_t from1601To1980 = 11960006400ULL;
    // A time before 1980 has no encoding here. The return leaves date and time as the caller set
    // them, which is 0 in addTree.
    if (seconds < from1601To1980) return;
    uint64_t s = seconds - from1601To1980;
    uint64_t days = s / 86400;
    // The date is a plain count of days since 1980 and has to fit in 16 bits.
    if (days > 0xFFFF) return;
    date = static_cast<uint16_t>(days);
    // Halving makes the second of the day fit in 16 bits: the last one, 86399, becomes 43199.
    // 12:00:01 is stored like 12:00:00, both as 21600.
    time = static_cast<uint16_t>((s % 86400) / 2);
}

// Adds a folder before its contents, then calls itself for each child. The base stays the same all
// the way down, so with base /data the folder /data/docs is stored as "docs" and its file as
// "docs\a.txt".
void addTree(vxw::ArchiveWriter& writer, const fs::path& root, const fs::path& base) {
    if (fs::is_directory(root)) {
        writer.addFolder(storedName(fs::relative(root, base)));
        std::vector<fs::path> children;
        for (const auto& e : fs::directory_iterator(root)) children.push_back(e.path());
        // The directory iterator gives no fixed order; sorting makes the same tree produce the
        // same sequence of entries.
        std::sort(children.begin(), children.end());
        for (const auto& c : children) addTree(writer, c, base);
        return;
    }
    std::ifstream in(root, std::ios::binary);
    vxw::Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    uint16_t date = 0, time = 0;
    archiveTime(root, date, time);
    writer.addFile(storedName(fs::relative(root, base)), data, date, time);
}

int pack(const vxtool::Args& args) {
    vxw::Options options;
    int codec = 11;
    uint64_t blockSize = 4u << 20;
    std::vector<std::string> positional;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string& a = args[i];
        // Gives null when no argument follows. The option's branch then does not match, and the
        // name falls through to the '-' test below, which prints the usage text.
        auto value = [&]() -> const std::string* { return i + 1 < args.size() ? &args[++i] : nullptr; };
        const std::string* v = nullptr;
        if (a == "--codec" && (v = value())) codec = std::stoi(*v);
        else if (a == "--block-size" && (v = value())) blockSize = std::stoull(*v);
        else if (a == "--volume-size" && (v = value())) options.volumeSize = std::stoull(*v);
        else if (a == "--comment" && (v = value())) {
            options.comment = platform::fromUtf8(*v);
            options.hasComment = true;
        } else if (a == "--password" && (v = value())) {
            options.encryption.password = platform::fromUtf8(*v);
            // Cipher 3 is filled in only when none was chosen, so --cipher works on either side of
            // --password.
            if (!options.encryption.cipherType) options.encryption.cipherType = 3;
        } else if (a == "--cipher" && (v = value())) options.encryption.cipherType = std::stoi(*v);
        else if (a == "--salted") options.encryption.salted = true;
        else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "usage: vx %s\n", kUsage);
            return 2;
        } else positional.push_back(a);
    }
    // The first name is the archive to write, the others are its inputs, so at least two are
    // needed.
    if (positional.size() < 2) {
        std::fprintf(stderr, "usage: vx %s\n", kUsage);
        return 2;
    }
    // The hook passes the codec id third, while FastEncoder::encode takes it last; the lambda only
    // reorders the arguments.
    vxw::setFastEncoder([](const uint8_t* data, size_t size, int id, uint32_t param, int fastParam) {
        return FastEncoder::encode(data, size, param, fastParam, id);
    });
    vxw::ArchiveWriter writer(options);
    for (size_t i = 1; i < positional.size(); i++) {
        // Made absolute and normalised, so that an input such as "." or "a/../b" has a real last
        // name to store.
        fs::path p = fs::absolute(fs::u8path(positional[i])).lexically_normal();
        if (!fs::exists(p)) {
            std::fprintf(stderr, "vx: %s: no such file or folder\n", positional[i].c_str());
            return 1;
        }
        // The parent serves as base, so stored names begin with the input's own last name and not
        // with the folders above it.
        fs::path base = p.has_parent_path() ? p.parent_path() : p;
        // A trailing slash leaves the last name empty: for "/data/docs/" the parent is
        // "/data/docs", and only the parent of that is the wanted base "/data".
        if (p.filename().empty()) base = p.parent_path().parent_path();
        addTree(writer, p, base);
    }
    writer.packFiles(codec == 0 ? 0 : 1, blockSize, codec == 0 ? 11 : codec);
    auto written = writer.writeFiles(positional[0]);
    for (const auto& f : written) std::printf("%s\n", f.c_str());
    return 0;
}

}  // namespace

VX_COMMAND(pack, "pack", kUsage, pack);
