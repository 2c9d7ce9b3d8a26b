// The damage sweep: every fixture archive and every writer-made archive, cut at a spread of
// lengths and with seeded random byte flips, is extracted. Each run must end (within a
// generous bound) with an error or CRC failures, and every file the run reports as extracted
// must be byte-identical to what the undamaged archive gives. With the volume digests checked
// first, any change from a volume's data start on must stop the opening with a message that
// names the volume.
//
// VX_SWEEP_SEED=N changes the base seed; VX_SWEEP_SCALE=K runs K times as many variants.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "foundation/Exceptions.h"
#include "fuzz/WriterArchives.h"
#include "hardening/HardeningSupport.h"
#include "io/FileSystem.h"
#include "platform/Platform.h"
#include "support/TestSupport.h"
#include "vx/VXArchive.h"
#include "vx/VxTestHost.h"

using namespace testing_support;
using Bytes = std::vector<uint8_t>;

namespace {

// One archive to sweep, held undamaged in memory so that each variant can copy a volume and damage
// the copy. `openName` is the volume handed to the handler. `hasPassword` is kept apart from
// `password` so that a fixture can give an empty password; a non-empty `keyText` wins over both in
// `extractInto`.
struct SweepArchive {
    std::string name;
    std::vector<std::pair<std::string, Bytes>> volumes;  // file name, bytes
    std::string openName;
    std::u16string password;
    std::string keyText;
    bool hasPassword = false;
};

// A manifest's string field ("field": "text"), raw UTF-8; empty when absent or null.
std::string manifestText(const std::string& json, const std::string& field, bool& present) {
    // The search text includes the opening quote of the value, so `"password": null` does not
    // match and counts as absent. It is a plain text search, not a JSON parse: the manifest must
    // have exactly one space after the colon, and the value ends at the next quote with no escapes
    // decoded.
    const std::string key = "\"" + field + "\": \"";
    const size_t at = json.find(key);
    present = at != std::string::npos;
    if (!present) return std::string();
    const size_t start = at + key.size();
    return json.substr(start, json.find('"', start) - start);
}

// Each subfolder of the two groups becomes one archive, described by its manifest.json. An
// unreadable manifest gives empty text, and so the default archive name with no password or key.
std::vector<SweepArchive> fixtureArchives() {
    std::vector<SweepArchive> out;
    const std::filesystem::path data(VX_TEST_DATA);
    for (const char* group : {"vx/fixtures", "handlers"}) {
        std::vector<std::filesystem::path> dirs;
        for (const auto& d : std::filesystem::directory_iterator(data / group))
            if (d.is_directory()) dirs.push_back(d.path());
        // Directory iteration has no fixed order; sorting keeps the archive numbers, which name
        // the sweep's work folders, the same from run to run.
        std::sort(dirs.begin(), dirs.end());
        for (const auto& dir : dirs) {
            const Bytes manifestBytes = hardening::bytesOf(dir / "manifest.json");
            const std::string manifest(manifestBytes.begin(), manifestBytes.end());
            SweepArchive a;
            a.name = std::string(group) + "/" + dir.filename().string();
            bool present = false;
            a.openName = manifestText(manifest, "archive", present);
            if (!present) a.openName = "archive.vx";
            const std::string password = manifestText(manifest, "password", present);
            if (present) {
                a.password = platform::fromUtf8(password);
                a.hasPassword = true;
            }
            const std::string keyFile = manifestText(manifest, "key_file", present);
            if (present) {
                // The key file is named relative to the fixture's folder and taken whole,
                // including any line end in it.
                const Bytes key = hardening::bytesOf(dir / keyFile);
                a.keyText.assign(key.begin(), key.end());
            }
            for (const auto& file : hardening::filesIn(dir)) {
                const std::string ext = file.extension().string();
                // Picks the volumes by extension: .vx, .exe and numbered ones such as .x00 (four
                // characters, an x, two digits). The manifest and files with other extensions stay
                // out and so are never damaged.
                if (ext == ".vx" || ext == ".exe" || (ext.size() == 4 && ext[1] == 'x' && isdigit(ext[2]) && isdigit(ext[3])))
                    a.volumes.emplace_back(file.filename().string(), hardening::bytesOf(file));
            }
            // `sweep` picks a volume with a modulo by the volume count, so an archive without
            // volumes must not get into the list.
            if (!a.volumes.empty()) out.push_back(a);
        }
    }
    return out;
}

// Turns the archives built in memory by the fuzzing helpers into the same form as the fixtures.
// Here an empty password means none, and no key text is set.
std::vector<SweepArchive> writerMadeArchives() {
    std::vector<SweepArchive> out;
    for (const vxfuzz::WriterArchive& w : vxfuzz::writerArchives()) {
        SweepArchive a;
        a.name = "writer/" + w.name;
        for (size_t v = 0; v < w.volumes.size(); v++) {
            char name[16];
            // The last volume is the .vx file and the earlier ones are numbered from zero: three
            // volumes become a.x00, a.x01 and a.vx. Opening therefore starts from the last volume.
            std::snprintf(name, sizeof name, v + 1 == w.volumes.size() ? "a.vx" : "a.x%02u", static_cast<unsigned>(v));
            a.volumes.emplace_back(name, w.volumes[v]);
        }
        a.openName = "a.vx";
        a.password = w.password;
        a.hasPassword = !w.password.empty();
        out.push_back(a);
    }
    return out;
}

// What one extraction gave: whether opening worked (and its error), the run's answer, and
// per entry whether it failed and the bytes of those that did not.
struct Outcome {
    bool opened = false;
    // Also takes the text of an exception thrown by the extraction itself, with "extract threw: "
    // in front, so it can be set although `opened` is true.
    std::string openError;
    bool success = false;
    bool timedOut = false;
    // The four vectors run parallel, one element per entry index, and stay empty when the archive
    // did not open.
    std::vector<uint8_t> failed;
    std::vector<uint8_t> folder;
    std::vector<Bytes> bytes;
    std::vector<uint8_t> present;
};

constexpr float kBoundSeconds = 120.0f;  // far beyond any sound run: only a hang reaches it

// Opens and extracts one archive and turns the expected exceptions into text, so that a refusal is
// a result to judge and not a test error. An exception type not caught here leaves the function
// and fails the test.
Outcome extractInto(const SweepArchive& a, const vxString& source, const vxString& destination, bool verify) {
    Outcome o;
    TestHost host;
    if (!a.keyText.empty())
        host.setKeyText(a.keyText);
    else if (a.hasPassword)
        host.setPassword(a.password);
    // Shared between the update callback, which sets it, and the extraction, which gets its
    // address. The time bound is checked when the run reports progress.
    volatile int cancel = 0;
    host.reporter.onUpdate = [&](TestReporter& r) {
        if (r.now() > kBoundSeconds) {
            o.timedOut = true;
            cancel = 1;
        }
    };
    vxVX_ArchiveHandler handler;
    // Must be set before `open`, because the digests are checked while the archive is being
    // opened.
    handler.verifyVolumes = verify;
    vxArchive* archive = nullptr;
    try {
        archive = handler.open(source.concat(vxString(platform::fromUtf8(a.openName))), &host);
    } catch (const vxRuntimeException& e) {
        o.openError = e.utf8();
    } catch (const vxFileAccessException& e) {
        o.openError = "file access: " + e.errorText.toUtf8();
    } catch (const vxMemoryAllocException&) {
        o.openError = "out of memory";
    }
    if (!archive) return o;
    o.opened = true;
    auto* vx = static_cast<vxVX_Archive*>(archive);
    try {
        o.success = vx->extract(0, nullptr, destination, kExtractOverwrite, &host, &cancel);
    } catch (const vxRuntimeException& e) {
        o.openError = "extract threw: " + e.utf8();
    }
    const int n = vx->entryCount;
    // Entries start as failed and are cleared only by a result from the run, so an entry the run
    // never got to is not taken for an extracted one.
    o.failed.assign(static_cast<size_t>(n), 1);
    o.folder.assign(static_cast<size_t>(n), 0);
    o.present.assign(static_cast<size_t>(n), 0);
    o.bytes.resize(static_cast<size_t>(n));
    for (int e = 0; e < n; e++) {
        // The result list may be shorter than the entry count; the bounds check leaves the
        // remaining entries marked as failed.
        if (static_cast<size_t>(e) < vx->lastEntryFailed.size()) o.failed[e] = vx->lastEntryFailed[e];
        o.folder[e] = (vx->entryAttributes(e) & kAttrDirectory) != 0;
        const vxString out = vx->entryText(e, kPropOutputPath);
        // The bytes are read back from disk, not taken from the run's own report, which is what
        // lets the sweep contradict a false success.
        if (!o.folder[e] && !out.empty() && fileExists(out)) {
            o.bytes[e] = readWholeFile(out);
            o.present[e] = 1;
        }
    }
    // Released only after the loop, which still asks the archive for attributes and output paths.
    RefCounted::release(archive);
    return o;
}

// Writes the whole set under its original names, with `damagedBytes` in place of the volume
// numbered `damaged`. An index equal to the volume count matches none and writes the archive
// undamaged.
void writeVolumes(const SweepArchive& a, const vxString& folder, size_t damaged, const Bytes& damagedBytes) {
    createDirectories(folder);
    for (size_t v = 0; v < a.volumes.size(); v++)
        writeWholeFile(folder.concat(vxString(platform::fromUtf8(a.volumes[v].first))),
                       v == damaged ? damagedBytes : a.volumes[v].second);
}

// Reads the data start stored near the volume's end as eight little-endian bytes, the lowest at
// size - 41. Stored bytes 00 01 followed by six zeros give 256. A volume under 46 bytes gives 0,
// which puts every offset in the checked range.
uint64_t dataStartOf(const Bytes& volume) {
    if (volume.size() < 46) return 0;
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--) v = v << 8 | volume[volume.size() - 41 + static_cast<size_t>(i)];
    return v;
}

uint32_t envNumber(const char* name, uint32_t fallback) {
    const char* text = std::getenv(name);
    // Base 0 lets the variable be decimal, hexadecimal with 0x or octal with a leading 0, so 010
    // means 8. Unset or empty gives the fallback, and text that is no number gives 0.
    return text && *text ? static_cast<uint32_t>(std::strtoul(text, nullptr, 0)) : fallback;
}

// 32-bit FNV-1a. Unlike std::hash its result is fixed, so a seed printed on one platform can be
// reproduced on another.
uint32_t nameHash(const std::string& s) {
    uint32_t h = 2166136261u;
    for (unsigned char c : s) h = (h ^ c) * 16777619u;
    return h;
}

// Extracts each archive undamaged as the reference, then damages one volume per variant and
// compares the outcome with that reference, entry by entry.
void sweep(const std::vector<SweepArchive>& archives, const std::string& label) {
    const uint32_t baseSeed = envNumber("VX_SWEEP_SEED", 20261215u);
    // At least 1, so a scale of 0 or an unreadable one still runs the 24 basic variants.
    const uint32_t scale = std::max<uint32_t>(1, envNumber("VX_SWEEP_SCALE", 1));
    const vxString root = freshFolder("sweep-" + label);
    int runs = 0;
    for (size_t ai = 0; ai < archives.size(); ai++) {
        const SweepArchive& a = archives[ai];
        SCOPED_TRACE(a.name);
        // Folders are named by index because archive names contain a '/'.
        const vxString base = root.concat(vxString(std::to_string(ai).c_str())).concatNarrow("\\");
        writeVolumes(a, base.concatNarrow("src\\"), a.volumes.size(), {});
        const Outcome reference = extractInto(a, base.concatNarrow("src\\"), base.concatNarrow("ref\\"), false);
        ASSERT_FALSE(reference.timedOut);
        const Outcome verified = extractInto(a, base.concatNarrow("src\\"), base.concatNarrow("refv\\"), true);
        // The volume digests of the undamaged archive match: checking them changes nothing.
        EXPECT_EQ(verified.opened, reference.opened) << verified.openError;
        EXPECT_EQ(verified.success, reference.success);

        const int variants = static_cast<int>(24 * scale);
        for (int v = 0; v < variants; v++) {
            // Each variant has its own generator, so it does not depend on the variants before it.
            // The multiplier is odd, so different variant numbers of one archive give different
            // seeds. The order of the draws below is part of what a seed reproduces.
            const uint32_t seed = baseSeed ^ nameHash(a.name) ^ (static_cast<uint32_t>(v) * 0x9E3779B9u);
            std::mt19937 rng(seed);
            const size_t vi = rng() % a.volumes.size();
            Bytes bytes = a.volumes[vi].second;
            std::string damage;
            uint64_t firstChanged = 0;
            // With `verify` on odd variants, the basic 24 split into 8 cuts and 16 flip runs, and
            // 4 of the cuts (3, 9, 15, 21) have the digests checked.
            const bool cut = v % 3 == 0;
            if (cut) {
                // Cuts spread over the whole length, the last ones close to the end.
                const size_t keep = v < 3 ? bytes.size() - 1 - rng() % 48 : rng() % bytes.size();
                // The first missing byte counts as the first changed one. Variant 0 loses 1 to 48
                // bytes, so 100 bytes keep 52 to 99; later cuts keep anything from 0 to size - 1.
                firstChanged = keep;
                bytes.resize(keep);
                damage = "cut to " + std::to_string(keep);
            } else {
                const int flips = 1 + static_cast<int>(rng() % 4);
                // Starts past the last byte so that the minimum below ends as the lowest flipped
                // offset.
                firstChanged = bytes.size();
                damage = "flips at";
                for (int k = 0; k < flips; k++) {
                    const size_t at = rng() % bytes.size();
                    // The mask runs from 1 to 255; a mask of 0 would leave the byte as it was.
                    const uint8_t mask = static_cast<uint8_t>(1 + rng() % 255);
                    bytes[at] ^= mask;
                    firstChanged = std::min<uint64_t>(firstChanged, at);
                    damage += " " + std::to_string(at) + "^" + std::to_string(mask);
                }
            }
            const bool verify = v % 2 == 1;
            const std::string where = "sweep failure: archive " + a.name + ", volume " + a.volumes[vi].first + ", " +
                                      damage + (verify ? ", digests checked" : "") + "; seed " + std::to_string(seed) +
                                      " (variant " + std::to_string(v) + " of base seed " + std::to_string(baseSeed) +
                                      ")";
            // A folder per variant keeps the files of an earlier run from being taken for this
            // run's output.
            const vxString variantFolder = base.concat(vxString(("v" + std::to_string(v) + "\\").c_str()));
            writeVolumes(a, variantFolder.concatNarrow("src\\"), vi, bytes);
            const Outcome o = extractInto(a, variantFolder.concatNarrow("src\\"), variantFolder.concatNarrow("out\\"), verify);
            runs++;
            EXPECT_FALSE(o.timedOut) << where << ": no end within " << kBoundSeconds << " s";
            // The lowest changed offset decides: with the data start at 1000, flips at 400 and
            // 5000 make no demand here. An archive that does not open undamaged is left out too,
            // as its refusal would prove nothing.
            if (verify && firstChanged >= dataStartOf(a.volumes[vi].second) && reference.opened) {
                EXPECT_FALSE(o.opened) << where << ": a changed volume opened although its digest was checked";
                // A cut moves the end of the volume, where the trailer is looked for, so its error
                // need not come from the digest.
                if (!o.opened && !cut) {
                    // A flip that leaves the trailer readable is told by the digest, naming the volume.
                    const bool trailerHit = firstChanged + 46 >= a.volumes[vi].second.size();
                    if (!trailerHit) EXPECT_NE(o.openError.find(a.volumes[vi].first), std::string::npos) << where << ": " << o.openError;
                }
            }
            // Refusing to open is a proper end for a damaged archive, and there are no entries to
            // compare.
            if (!o.opened) continue;
            bool allWhole = true;
            for (size_t e = 0; e < o.failed.size(); e++) {
                if (o.failed[e] || o.folder[e]) continue;
                // Entries are matched by index. The bounds check comes first because a damaged
                // archive may list more entries than the reference has.
                const bool sameEntry = e < reference.failed.size() && !reference.failed[e] && !reference.folder[e];
                // `sameEntry` must be tested first: it guards the index into the reference's
                // bytes.
                if (!sameEntry || !o.present[e] || o.bytes[e] != reference.bytes[e]) {
                    allWhole = false;
                    ADD_FAILURE() << where << ": entry " << e << " is reported as extracted but "
                                  << (!sameEntry ? "the undamaged archive has no such file"
                                      : !o.present[e] ? "no file was written"
                                                      : "differs from the original at byte " +
                                                            std::to_string(firstDifference(o.bytes[e], reference.bytes[e])));
                }
            }
            if (o.success) {
                // A run that reports success produced every file, each whole.
                for (size_t e = 0; e < o.failed.size(); e++) EXPECT_FALSE(o.failed[e]) << where;
                EXPECT_TRUE(allWhole) << where;
            }
        }
    }
    std::printf("[ sweep    ] %s: %zu archives, %d damaged runs\n", label.c_str(), archives.size(), runs);
}

// The label goes into the work folder's name, which keeps the two sweeps in separate folders.
TEST(HardeningSweep, FixtureArchivesCutAndFlipped) { sweep(fixtureArchives(), "fixtures"); }

TEST(HardeningSweep, WriterArchivesCutAndFlipped) { sweep(writerMadeArchives(), "writer"); }

}  // namespace
