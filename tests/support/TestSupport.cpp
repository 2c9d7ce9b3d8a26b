/*
 * Gives the tests paths and whole-file access through the program's own file layer. Paths come
 * back with backslashes, and a fresh folder ends in one, so a caller can append a file name
 * directly.
 */
#include "support/TestSupport.h"

#include "foundation/RefCounted.h"
#include "io/FileSystem.h"
#include "io/vxFile.h"
#include "platform/Platform.h"

#include <atomic>
#include <random>

namespace testing_support {

namespace {
// Works on its own copy of the text. Replacing bytes before decoding is sound because '/' does not
// occur inside a multi-byte UTF-8 sequence.
vxString backslashed(std::string s) {
    for (auto& c : s)
        if (c == '/') c = '\\';
    return vxString(platform::fromUtf8(s));
}

}  // namespace

vxString dataPath(const std::string& relative) { return backslashed(std::string(VX_TEST_DATA) + "/" + relative); }

vxString freshFolder(const std::string& name) {
    // Test processes run side by side: a per-process token and a counter keep their folders apart.
    static const unsigned token = std::random_device()();
    static std::atomic<unsigned> counter{0};
    vxString base(platform::tempDirectory());
    base.ensureTrailingBackslash();
    const std::string leaf = "vxtest-" + name + "-" + std::to_string(platform::milliseconds()) + "-" +
                             std::to_string(token) + "-" + std::to_string(counter++);
    vxString folder = base.concat(vxString(leaf.c_str()));
    createDirectories(folder);
    folder.ensureTrailingBackslash();
    return folder;
}

std::vector<uint8_t> readWholeFile(const vxString& path) {
    vxFile* f = openDiskStream(path, 0);
    std::vector<uint8_t> out(static_cast<size_t>(f->size()));
    // An empty vector may have a null data pointer, so a file of size 0 skips the read.
    if (!out.empty()) f->read(out.data(), static_cast<uint32_t>(out.size()));
    RefCounted::release(f);
    return out;
}

void writeWholeFile(const vxString& path, const std::vector<uint8_t>& bytes) {
    vxFile* f = openDiskStream(path, 1);
    if (!bytes.empty()) f->write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    // Lets go of the stream before returning, since callers open the same path next.
    RefCounted::release(f);
}

long long firstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; i++)
        if (a[i] != b[i]) return static_cast<long long>(i);
    // With equal common parts the lengths decide: sizes 3 and 5 give 3.
    return a.size() == b.size() ? -1 : static_cast<long long>(n);
}

}  // namespace testing_support
