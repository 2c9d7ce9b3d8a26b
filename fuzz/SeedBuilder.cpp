// vx_fuzz_seeds OUTDIR: writes a seed corpus for every harness into OUTDIR/<harness>/:
// the fixture archives of tests/data and the writer's archives (archive), every block of those
// archives with its fragments (block), coded streams of every codec (codec), self-extractor
// images with option blocks (option_block) and key-file texts (key_text).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/AsanOptions.h"
#include "fuzz/FuzzTargets.h"
#include "fuzz/WriterArchives.h"
#include "vx/MultiVolume.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

// Set once by main before the first save; every seed path is built from it.
fs::path outRoot;
// Counts calls to save, so a name written twice would count twice. main prints the total.
int written = 0;

// Creates the harness directory on first use; create_directories accepts one that is already
// there. An existing seed of the same name is replaced, so names must be unique within a harness.
// Binary mode keeps newline bytes from being translated on Windows.
void save(const std::string& harness, const std::string& name, const Bytes& bytes) {
    const fs::path dir = outRoot / harness;
    fs::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                      static_cast<std::streamsize>(bytes.size()));
    written++;
}

// Uses stream buffer iterators because they copy raw bytes, whitespace included. A file that
// cannot be opened gives an empty vector, not an error.
Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every block of the archive at `path` as a block-harness input: its fragment records (up
// to eight), then the block's bytes (up to 256 KiB).
void saveBlocks(const std::string& name, const fs::path& path) {
    vxVX_ArchiveHandler handler;
    vxfuzz::FuzzHost host;
    vxArchive* opened = nullptr;
    try {
        opened = handler.open(vxString::fromUtf8(reinterpret_cast<const uint8_t*>(path.string().c_str()), -1), &host);
    } catch (...) {
        // An archive that does not open gives no block seeds, and the caller carries on with the
        // next one.
        return;
    }
    auto* a = static_cast<vxVX_Archive*>(opened);
    vxVX_MultiVolume volumes(a->path, a->volumeCount(), &host);
    volumes.firstVolumePath = a->firstVolumePath;
    volumes.cipher = a->cipher;
    // The limit of 64 is on the block index, so blocks skipped below still use it up.
    for (uint32_t b = 0; b < a->blockCount && b < 64; b++) {
        if (!a->blocks[b].hasFragments) continue;
        // The first byte is a placeholder for the record count, known only after the loop over the
        // fragments.
        Bytes records{0};
        int count = 0;
        for (uint32_t j = a->blocks[b].firstFragment; j <= a->blocks[b].lastFragment && count < 8; j++) {
            const FragmentRecord& f = a->fragments[j];
            // Only records of this block that are not duplicates are written, and the skipped ones
            // do not use up any of the eight places.
            if (f.blockIndex != b || f.duplicate()) continue;
            // A length must fit in 16 bits. 1500 is stored as it is, as DC 05. 70001 is above
            // 65535, so it is stored in units of 16, rounded up: (70001 + 15) / 16 = 4376, which
            // stands for 70016. Beyond 65535 units the value is capped.
            const bool scaled = f.length > 0xFFFF;
            const uint64_t units = scaled ? (f.length + 15) / 16 : f.length;
            const uint32_t n = static_cast<uint32_t>(units > 0xFFFF ? 0xFFFF : units);
            records.push_back(static_cast<uint8_t>(n));
            records.push_back(static_cast<uint8_t>(n >> 8));
            // Bit 1 tells that the length is in units of 16. Bit 0 keeps just the lowest bit of
            // the entry index, so entries 4 and 7 become 0 and 1.
            records.push_back(static_cast<uint8_t>((scaled ? 2 : 0) | (f.entryIndex & 1)));
            count++;
        }
        if (count == 0) continue;
        // Stored as count minus one, 0 to 7, which is why a block with no usable records is
        // skipped above.
        records[0] = static_cast<uint8_t>(count - 1);
        // A block whose section cannot be opened or read is left out, and the loop goes on with
        // the next.
        try {
            std::unique_ptr<vxVX_VolumeSectionFile> section(volumes.sectionFile(a->blocks[b].volumeIndex,
                                                                                a->blocks[b].offset));
            Bytes bytes(256 * 1024);
            uint32_t got = 0, n;
            // A read may return less than asked, so it repeats until the buffer is full or a read
            // returns 0.
            while (got < bytes.size() && (n = section->read(bytes.data() + got, static_cast<uint32_t>(bytes.size() - got))) > 0)
                got += n;
            bytes.resize(got);
            records.insert(records.end(), bytes.begin(), bytes.end());
            save("block", name + "-block" + std::to_string(b), records);
        } catch (...) {
        }
    }
    // Must stay behind the loop, which uses the archive through `a` up to its last pass.
    RefCounted::release(opened);
}

// A seed is a single file, so an archive of several volumes is not saved whole and contributes
// only its blocks.
void saveArchive(const std::string& name, const std::vector<Bytes>& volumes) {
    if (volumes.size() == 1) save("archive", name, volumes[0]);
    // Blocks come from a copy on disk, where the other volumes can be found.
    const fs::path dir = fs::temp_directory_path() / ("vx-seeds-" + name);
    fs::create_directories(dir);
    fs::path last;
    for (size_t v = 0; v < volumes.size(); v++) {
        char suffix[16];
        // The last volume gets the plain extension and the others their index: three volumes
        // become a.x00, a.x01 and a.vx. After the loop `last` names the .vx file, the one with the
        // main header, and that is the one to open.
        std::snprintf(suffix, sizeof suffix, v + 1 == volumes.size() ? ".vx" : ".x%02u", static_cast<unsigned>(v));
        last = dir / ("a" + std::string(suffix));
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before saveBlocks opens it.
        std::ofstream(last, std::ios::binary).write(reinterpret_cast<const char*>(volumes[v].data()),
                                                    static_cast<std::streamsize>(volumes[v].size()));
    }
    saveBlocks(name, last);
    fs::remove_all(dir);
}

// Builds a codec input: the codec's header, the decoded size in units of 16 as a little-endian
// u16, then the coded bytes. 4096 gives 256, stored as 00 01. The division rounds down, so sizes
// should be multiples of 16, and they must stay below 1 MiB to fit.
Bytes codecInput(const Bytes& header, size_t decodedSize, const Bytes& coded) {
    Bytes in = header;
    const uint32_t units = static_cast<uint32_t>(decodedSize / 16);
    in.push_back(static_cast<uint8_t>(units));
    in.push_back(static_cast<uint8_t>(units >> 8));
    in.insert(in.end(), coded.begin(), coded.end());
    return in;
}

void codecSeeds() {
    const Bytes text = vxfuzz::sampleText(4096, 5), bin = vxfuzz::sampleBinary(2048, 6);
    for (const Bytes* data : {&text, &bin}) {
        const std::string kind = data == &text ? "text" : "bin";
        // The header is the codec id, the parameter as a little-endian u32 and, except for id 15,
        // the byte 8 that fastEncode also gets. Header and encoder arguments have to be changed
        // together.
        for (int id : {11, 12, 15}) {
            for (uint32_t param : {1u << 16, 1u << 20}) {
                Bytes h{static_cast<uint8_t>(id)};
                for (int i = 0; i < 4; i++) h.push_back(static_cast<uint8_t>(param >> (8 * i)));
                if (id != 15) h.push_back(8);
                save("codec", "fast" + std::to_string(id) + "-" + std::to_string(param) + "-" + kind,
                     codecInput(h, data->size(), vxw::fastEncode(data->data(), data->size(), id, param, 8)));
            }
        }
        for (int order : {2, 6, 16}) {
            PPMdJEncoder enc(order, 1u << 20);
            enc.encode(data->data(), data->size());
            enc.finish();
            // Packed from the same order and size as the encoder above, since the header has to
            // describe the stream it precedes.
            const uint16_t packed = PPMdJEncoder::packedHeader(order, 1u << 20);
            save("codec", "ppmd-o" + std::to_string(order) + "-" + kind,
                 codecInput({14, static_cast<uint8_t>(packed), static_cast<uint8_t>(packed >> 8)}, data->size(),
                            enc.output));
        }
        for (int id : {3, 4}) {
            for (int n : {0, 8, 16}) {
                // The encoder may throw for a combination it cannot code; only that seed is lost.
                try {
                    save("codec", "bitstream" + std::to_string(id) + "-n" + std::to_string(n) + "-" + kind,
                         codecInput({static_cast<uint8_t>(id), static_cast<uint8_t>(n)}, data->size(),
                                    encodeBitStream(data->data(), data->size(), n, id == 3)));
                } catch (const std::exception&) {
                }
            }
        }
    }
}

// Puts each option block directly behind each executable image. The counter runs on across both
// images, giving sfx0 to sfx5 without a name clash.
void optionBlockSeeds() {
    const Bytes pe = vxw::minimalPeImage(3), elf = vxw::minimalElfImage();
    int i = 0;
    for (const Bytes* image : {&pe, &elf}) {
        for (const auto& o : {vxw::optionBlock(true, true, false, ".", "setup.exe"),
                              vxw::optionBlock(false, false, true, "?temp?", ""),
                              vxw::optionBlock(false, true, false, "C:\\Program Files\\App", "run\\me.txt")}) {
            Bytes b = *image;
            b.insert(b.end(), o.begin(), o.end());
            save("option_block", "sfx" + std::to_string(i++), b);
        }
    }
}

// An input is one length byte followed by the text as UTF-16LE without a terminator. The texts are
// ASCII, so the high byte of each character is 0: "de" becomes 64 00 65 00.
void keyTextSeeds() {
    int i = 0;
    for (const char* text : {"00112233445566778899AABBCCDDEEFF", "de ad be ef\r\n01-02-03-04", "xyz0123456789abcdef"}) {
        for (uint8_t length : {15, 31, 63}) {
            Bytes b{length};
            for (const char* p = text; *p; p++) {
                b.push_back(static_cast<uint8_t>(*p));
                b.push_back(0);
            }
            save("key_text", "key" + std::to_string(i++), b);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vx_fuzz_seeds OUTDIR\n");
        return 2;
    }
    outRoot = argv[1];
    const fs::path data = fs::path(VX_SOURCE_DIR) / "tests" / "data";
    for (const char* group : {"vx/fixtures", "handlers"}) {
        // Looks exactly one level down, at files inside the subdirectories of each group. A
        // missing group directory throws, and main does not catch it.
        for (const auto& dir : fs::directory_iterator(data / group)) {
            if (!dir.is_directory()) continue;
            for (const auto& file : fs::directory_iterator(dir.path())) {
                const std::string ext = file.path().extension().string();
                if (ext != ".vx" && ext != ".exe") continue;
                // The group shortens to its first two letters, "vx" or "ha", and the directory
                // name is added so that equal file names in different directories do not overwrite
                // each other.
                const std::string name = std::string(group).substr(0, 2) + "-" + dir.path().filename().string() + "-" +
                                         file.path().filename().string();
                save("archive", name, readFile(file.path()));
                // Self-extractors are saved whole only; blocks are taken from .vx files.
                if (ext == ".vx") saveBlocks(name, file.path());
            }
        }
    }
    for (const vxfuzz::WriterArchive& a : vxfuzz::writerArchives()) saveArchive("writer-" + a.name, a.volumes);
    codecSeeds();
    optionBlockSeeds();
    keyTextSeeds();
    std::printf("%d seed files in %s\n", written, argv[1]);
    return 0;
}
