/*
 * Builds an archive in memory and can write its volumes to disk. Blocks refer to entries by index,
 * so entries have to be added before packFiles distributes the unplaced ones. build codes the
 * metadata and block contents into sections, and VolumeLayout encrypts these if needed, cuts them
 * into records and reports where each one starts. Those positions feed the block table and the
 * main header, which is why the header comes last and finish closes the volumes only then. The
 * image builders and optionBlock produce the parts that go in front of a self-extractor's first
 * volume.
 */
#include "writer/container/ArchiveWriter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>

#include "cipher/CipherFactory.h"
#include "cipher/KeyDerivation.h"
#include "cipher/sha.h"
#include "foundation/vxString.h"
#include "io/VarInt.h"
#include "vx/handlers/DecompressHandler.h"
#include "writer/FastEncoder.h"

namespace vxw {

namespace {

// Holds the one encoder override shared by the whole process. It starts out empty, which makes
// fastEncode use FastEncoder; storing an empty function brings that default back.
FastEncodeFunction& encoderSlot() {
    static FastEncodeFunction encoder;
    return encoder;
}

// Keeps the low 16 bits, least significant byte first; higher bits are dropped.
void putU16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void putU32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; i++) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void putU64(Bytes& b, uint64_t v) {
    for (int i = 0; i < 8; i++) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void append(Bytes& to, const Bytes& from) { to.insert(to.end(), from.begin(), from.end()); }

std::string utf8Of(const std::u16string& text) { return vxString(text).toUtf8(); }

// These tags are even and have bit 0x10 clear, because appendSection uses bit 0 for continuation
// records and 0x10 for encryption. An encrypted block thus starts with 0x50 and continues with
// 0x51.
constexpr uint8_t kTagEntries = 0x20;
constexpr uint8_t kTagFragments = 0x22;
constexpr uint8_t kTagBlockTable = 0x24;
constexpr uint8_t kTagBlock = 0x40;
constexpr uint8_t kTagComment = 0xE0;

// Start of a section's first record. The offset counts from the volume header, not from the start
// of the file, so a self-extractor's stub does not shift it.
struct Position {
    uint32_t volume = 0;
    uint64_t offset = 0;
};

// Lays sections out as records over one or more volumes.
class VolumeLayout {
public:
    // Options are held by reference and the cipher by plain pointer, so both must outlive the
    // layout. A null cipher means unencrypted records. The stub and option block go in front of
    // volume 0 only, as later volumes start with an empty prefix.
    VolumeLayout(const Options& options, vxBlockCipher* cipher) : options(options), cipher(cipher) {
        Bytes prefix;
        if (!options.sfx.stub.empty()) {
            prefix = options.sfx.stub;
            append(prefix, options.sfx.optionBlock);
        }
        startVolume(prefix);
    }

    // Writes one section as one or more records and returns the position of the first. The payload
    // is taken by value because encryption works in place on it.
    Position appendSection(uint8_t tag, Bytes payload) {
        const bool encrypted = cipher != nullptr;
        if (encrypted) {
            tag |= 0x10;
            // Zero padding completes the last cipher block: 17 bytes become 32. The record lengths
            // below count the padded size.
            payload.resize((payload.size() + 15) / 16 * 16, 0);
            for (size_t i = 0; i < payload.size(); i += 16) cipher->encryptBlock(payload.data() + i);
        }
        // The smallest useful record is the overhead plus one byte, or plus one whole cipher block
        // when encrypted.
        const uint64_t minRecord = kRecordOverhead + (encrypted ? 16 : 1);
        // The volume change has to happen before the position is taken, or the position would name
        // a volume that does not hold the first record.
        if (room() < minRecord) nextVolume();
        Position at{static_cast<uint32_t>(volumes.size() - 1), volumes.back().size() - dataStart()};
        size_t done = 0;
        bool first = true;
        // The body runs at least once, so an empty payload still produces a record of length 0.
        do {
            if (room() < minRecord) nextVolume();
            uint64_t limit = std::min<uint64_t>(options.recordLimit, room() - kRecordOverhead);
            // Cutting at multiples of 16 keeps cipher blocks whole within a record: a limit of 100
            // becomes 96. If that leaves 0, the next line raises it to one block so that the loop
            // advances.
            if (encrypted) limit -= limit % 16;
            if (limit == 0) limit = encrypted ? 16 : 1;
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(limit, payload.size() - done));
            Bytes& v = volumes.back();
            v.push_back(first ? tag : static_cast<uint8_t>(tag | 1));
            putU32(v, n);
            v.insert(v.end(), payload.begin() + static_cast<std::ptrdiff_t>(done),
                     payload.begin() + static_cast<std::ptrdiff_t>(done + n));
            // The length is repeated behind the payload, so a record can also be stepped over from
            // its end.
            putU32(v, n);
            done += n;
            first = false;
        } while (done < payload.size());
        return at;
    }

    // Ends every volume with its trailer; the last one gets the main header first.
    std::vector<Bytes> finish(const Bytes& mainHeader) {
        Bytes& last = volumes.back();
        last.push_back(0xCD);
        putU32(last, static_cast<uint32_t>(mainHeader.size()));
        append(last, mainHeader);
        putU32(last, static_cast<uint32_t>(mainHeader.size()));
        for (size_t i = 0; i < volumes.size(); i++) {
            Bytes& v = volumes[i];
            const uint64_t start = starts[i];
            v.push_back(0xAC);
            // The trailer's size, written on both sides of it, covers the start offset (8 bytes),
            // volume number (4) and digest (20).
            putU32(v, 32);
            putU64(v, start);
            putU32(v, static_cast<uint32_t>(i));
            const size_t digestAt = v.size();
            // The digest field stays zero while the hash is computed and is filled in afterwards.
            // A check must therefore zero these 20 bytes before hashing.
            v.resize(v.size() + 20, 0);
            putU32(v, 32);
            v.push_back(0x03);
            v.push_back(0);
            v.push_back(0);
            v.push_back('V');
            v.push_back('X');
            Sha1Context sha;
            sha1Init(&sha);
            // Hashing starts at the volume header, leaving out a self-extractor's prefix, and runs
            // through the closing bytes. Everything must be in place before this call.
            sha1Update(&sha, v.data() + start, v.size() - start);
            uint8_t digest[20];
            sha1Final(&sha, digest);
            std::memcpy(v.data() + digestAt, digest, 20);
        }
        return volumes;
    }

    size_t volumeCountSoFar() const { return volumes.size(); }

private:
    // One tag byte and two 4-byte lengths.
    static constexpr uint64_t kRecordOverhead = 9;

    uint64_t dataStart() const { return starts.back(); }
    // Bytes left for records in the current volume. The 13-byte volume header counts as used,
    // while a stub does not; the main header and trailer are added later on top of the capacity. A
    // volumeSize of 0 leaves recordLimit as the effective bound.
    uint64_t room() const {
        if (options.volumeSize == 0) return UINT64_MAX / 2;
        const uint64_t used = volumes.back().size() - dataStart();
        return used >= options.volumeSize ? 0 : options.volumeSize - used;
    }
    void startVolume(const Bytes& prefix) {
        Bytes v = prefix;
        // Recorded before the header is added, so the start is the header's own offset: 0 without
        // a prefix, otherwise the prefix length.
        starts.push_back(v.size());
        const uint8_t header[13] = {'V', 'X', 'V', 'H', 3, 0, 0, 0, 0, 0, 0, 0, 0};
        v.insert(v.end(), header, header + 13);
        volumes.push_back(v);
    }
    void nextVolume() { startVolume(Bytes()); }

    const Options& options;
    vxBlockCipher* cipher;
    std::vector<Bytes> volumes;
    std::vector<uint64_t> starts;
};

struct PlacedFragment {
    FragmentRef ref;
    uint32_t block = 0;
    uint32_t crc = 0;
};

}  // namespace

void setFastEncoder(FastEncodeFunction encoder) { encoderSlot() = std::move(encoder); }

Bytes fastEncode(const uint8_t* data, size_t size, int codecId, uint32_t codecParam, int fastParam) {
    if (encoderSlot()) return encoderSlot()(data, size, codecId, codecParam, fastParam);
    // The argument order differs from this function's: codecId goes last.
    return FastEncoder::encode(data, size, codecParam, fastParam, codecId);
}

uint32_t fragmentCrc(const uint8_t* data, size_t size) { return crc32Bzip2(data, size); }

int ArchiveWriter::addEntry(const Entry& entry) {
    // The returned index is the value FragmentRef::entry expects, so entries must not be reordered
    // once blocks refer to them.
    entries.push_back(entry);
    return static_cast<int>(entries.size() - 1);
}

int ArchiveWriter::addFile(const std::string& path, const Bytes& data, uint16_t date, uint16_t time) {
    Entry e;
    e.path = path;
    e.data = data;
    e.date = date;
    e.time = time;
    return addEntry(e);
}

int ArchiveWriter::addFolder(const std::string& path, uint16_t date, uint16_t time) {
    Entry e;
    e.path = path;
    // This is the bit folder() tests; it replaces the default attribute, so packFiles passes over
    // the entry and its size is stored as 0.
    e.attributes = 0x10;
    e.date = date;
    e.time = time;
    return addEntry(e);
}

// Fills blocks greedily. With blockBytes 100, files of 60 and 70 bytes give fragments of 60 and 40
// in the first block and 30 in the second. blockBytes must be above 0, because the splitting loop
// advances by the space left.
void ArchiveWriter::packFiles(int type, uint64_t blockBytes, int codecId, uint32_t codecParam, uint8_t fastParam,
                              bool detectDuplicates) {
    std::vector<bool> placed(entries.size());
    // One fragment in an existing block is enough to count an entry as placed, so hand-made blocks
    // can be mixed with packed ones.
    for (const Block& b : blocks)
        for (const FragmentRef& f : b.fragments) placed[static_cast<size_t>(f.entry)] = true;
    Block current;
    current.type = type;
    current.codecId = codecId;
    current.codecParam = codecParam;
    current.fastParam = fastParam;
    uint64_t fill = 0;
    auto flush = [&]() {
        // Stores a copy and clears only the fragments, so the type and codec settings carry over
        // to the next block. The check prevents empty blocks.
        if (!current.fragments.empty()) blocks.push_back(current);
        current.fragments.clear();
        fill = 0;
    };
    for (size_t i = 0; i < entries.size(); i++) {
        if (placed[i] || entries[i].folder()) continue;
        const Bytes& data = entries[i].data;
        if (detectDuplicates && !data.empty() && !current.fragments.empty()) {
            // Only the fragment directly before is compared, and it must cover its whole file. A
            // duplicate passes this test too, so a run of equal files chains onto the first.
            const FragmentRef& prev = current.fragments.back();
            const Bytes& prevData = entries[static_cast<size_t>(prev.entry)].data;
            if (prev.offset == 0 && prev.length == prevData.size() && prevData == data) {
                FragmentRef f;
                f.entry = static_cast<int>(i);
                f.length = data.size();
                f.duplicate = true;
                // Duplicates add nothing to fill, since their bytes are not in the stream. Blocks
                // are flushed only when more bytes arrive, so a copy of the file that just filled
                // a block still joins it.
                current.fragments.push_back(f);
                continue;
            }
        }
        uint64_t offset = 0;
        // Running at least once gives an empty file its own fragment of length 0.
        do {
            if (fill >= blockBytes) flush();
            const uint64_t n = std::min<uint64_t>(data.size() - offset, blockBytes - fill);
            FragmentRef f;
            f.entry = static_cast<int>(i);
            f.offset = offset;
            f.length = n;
            current.fragments.push_back(f);
            offset += n;
            fill += n;
        } while (offset < data.size());
    }
    flush();
}

std::vector<Bytes> ArchiveWriter::build() const {
    // Fragments in block order: their indices are their places in the decoded streams.
    std::vector<PlacedFragment> fragments;
    for (size_t b = 0; b < blocks.size(); b++) {
        for (const FragmentRef& f : blocks[b].fragments) {
            PlacedFragment p;
            p.ref = f;
            p.block = static_cast<uint32_t>(b);
            const Bytes& data = entries[static_cast<size_t>(f.entry)].data;
            // The end is clamped to the entry's data, so a fragment declared too long gets the CRC
            // of the bytes that exist.
            const uint64_t end = std::min<uint64_t>(f.offset + f.length, data.size());
            p.crc = f.length == 0 ? 0 : fragmentCrc(data.data() + f.offset, static_cast<size_t>(end - f.offset));
            if (f.overrideCrc) p.crc = f.crc;
            fragments.push_back(p);
        }
    }

    // Key and cipher.
    const Encryption& enc = options.encryption;
    std::unique_ptr<vxBlockCipher> cipher;
    // Zero-filled, so an explicit key shorter than the buffer is padded with zeros; a longer one
    // is cut to the buffer size.
    uint8_t key[kMaxKeyBytes] = {};
    Bytes salt;
    const int keyLength = enc.cipherType ? cipherKeyLength(enc.cipherType) : 0;
    if (enc.cipherType) {
        if (enc.salted) {
            salt = enc.salt;
            // Fits the salt to the key length, padding with zeros or cutting. The same bytes go
            // into the derivation and the main header, which must agree for the key to be derived
            // again.
            salt.resize(static_cast<size_t>(keyLength), 0);
        }
        if (!enc.key.empty()) {
            std::memcpy(key, enc.key.data(), std::min<size_t>(enc.key.size(), sizeof key));
        } else {
            KeyDigest digest;
            if (enc.doubledDigest)
                keyDigestForDoubledLength(keyLength, &digest);
            else
                keyDigestForLength(keyLength, &digest);
            deriveKey(vxString(enc.password), keyLength, enc.salted ? salt.data() : nullptr, digest, key);
        }
        cipher = createBlockCipher(enc.cipherType, key);
    }

    VolumeLayout layout(options, cipher.get());
    // Metadata sections use these fixed settings, whatever codec the blocks choose.
    auto coded = [&](const Bytes& plain) { return fastEncode(plain.data(), plain.size(), 11, 4u << 20, 8); };

    // Entry section, column by column.
    Bytes names;
    for (const Entry& e : entries) {
        names.insert(names.end(), e.path.begin(), e.path.end());
        names.push_back(0);
    }
    for (const Entry& e : entries) writeVarU32(names, e.attributes);
    for (const Entry& e : entries) {
        // Date and time are stored high byte first, unlike the putU16 fields: 0x3E8E becomes 3E
        // 8E.
        names.push_back(static_cast<uint8_t>(e.date >> 8));
        names.push_back(static_cast<uint8_t>(e.date));
        names.push_back(static_cast<uint8_t>(e.time >> 8));
        names.push_back(static_cast<uint8_t>(e.time));
    }
    for (const Entry& e : entries) writeVarU64(names, e.folder() ? 0 : e.data.size());
    Position entryAt{};
    if (!entries.empty()) entryAt = layout.appendSection(kTagEntries, coded(names));

    // The plain UTF-8 byte count precedes the coded text. Without entries no comment section is
    // written.
    if (options.hasComment && !entries.empty()) {
        const std::string text = utf8Of(options.comment);
        Bytes payload;
        putU32(payload, static_cast<uint32_t>(text.size()));
        append(payload, coded(Bytes(text.begin(), text.end())));
        layout.appendSection(kTagComment, payload);
    }

    // Fragment section.
    Position fragmentAt{};
    if (!fragments.empty()) {
        std::map<int, std::vector<uint32_t>> byEntry;
        for (size_t i = 0; i < fragments.size(); i++) byEntry[fragments[i].ref.entry].push_back(static_cast<uint32_t>(i));
        Bytes s;
        int running = 0;
        for (auto& item : byEntry) {
            std::vector<uint32_t>& list = item.second;
            // A file's pieces must be listed by their place in the file, though blocks may hold
            // them in another order. Equal offsets keep their block order.
            std::stable_sort(list.begin(), list.end(), [&](uint32_t a, uint32_t b) {
                return fragments[a].ref.offset < fragments[b].ref.offset;
            });
            // Entry numbers are stored as differences, which the map's ascending order keeps from
            // going negative: entries 0, 3 and 4 give 0, 3, 1.
            writeVarU32(s, static_cast<uint32_t>(item.first - running));
            running = item.first;
            for (size_t k = 0; k < list.size(); k++) {
                writeVarU32(s, list[k]);
                // The last piece carries 0 instead of its length, so pieces of 40 and 30 store 40
                // and 0. A file in one piece stores just 0.
                writeVarU64(s, k + 1 == list.size() ? 0 : fragments[list[k]].ref.length);
            }
        }
        uint32_t block = 0;
        for (const PlacedFragment& f : fragments) {
            // Fragments were collected block by block, so these differences are never negative:
            // blocks 0, 0, 1, 1 give 0, 0, 1, 0.
            writeVarU32(s, f.block - block);
            block = f.block;
        }
        // One byte describes two fragments, the second shifted up by 3 bits. Two duplicates give 4
        // + 32 = 36, and an odd last fragment leaves the upper part 0.
        for (size_t i = 0; i < fragments.size(); i += 2) {
            uint8_t b = fragments[i].ref.duplicate ? 4 : 0;
            if (i + 1 < fragments.size() && fragments[i + 1].ref.duplicate) b |= 4 << 3;
            s.push_back(b);
        }
        for (size_t i = 0; i < fragments.size(); i++) writeVarU64(s, 0);
        // Empty fragments have no CRC here, so the list can be shorter than the fragment count and
        // must be matched up using the lengths.
        for (const PlacedFragment& f : fragments)
            if (f.ref.length > 0) putU32(s, f.crc);
        fragmentAt = layout.appendSection(kTagFragments, coded(s));
    }

    // Blocks.
    std::vector<Position> blockAt;
    for (const Block& b : blocks) {
        Bytes payload;
        putU16(payload, static_cast<uint32_t>(b.type));
        Bytes stream;
        for (const FragmentRef& f : b.fragments) {
            if (f.duplicate) continue;
            const Bytes& data = entries[static_cast<size_t>(f.entry)].data;
            // A fragment that is not a duplicate must lie within its entry's data, as nothing is
            // clamped here. The order of copying fixes each fragment's place in the decoded
            // stream.
            stream.insert(stream.end(), data.begin() + static_cast<std::ptrdiff_t>(f.offset),
                          data.begin() + static_cast<std::ptrdiff_t>(f.offset + f.length));
        }
        if (b.type == 0) {
            append(payload, stream);
        } else if ((b.type == 1 || b.type == 13 || b.type == 14) && b.rawPayload.empty()) {
            payload.push_back(static_cast<uint8_t>(b.codecId));
            putU32(payload, b.codecParam);
            // Just these two codecs have the extra parameter byte in their header; other ids go
            // straight from codecParam to the coded data.
            if (b.codecId == 11 || b.codecId == 12) payload.push_back(b.fastParam);
            append(payload, fastEncode(stream.data(), stream.size(), b.codecId, b.codecParam, b.fastParam));
        } else {
            append(payload, b.rawPayload);
        }
        blockAt.push_back(layout.appendSection(kTagBlock, payload));
    }

    Position blockTableAt{};
    if (!blocks.empty()) {
        Bytes s;
        // Volumes come first as one column, then offsets as another. The table can only be built
        // now that every block has its position.
        for (const Position& p : blockAt) writeVarU32(s, p.volume);
        for (const Position& p : blockAt) writeVarU64(s, p.offset);
        blockTableAt = layout.appendSection(kTagBlockTable, coded(s));
    }

    Bytes header;
    putU16(header, 3);
    putU16(header, 0);
    putU16(header, 0);
    putU16(header, options.archiveVersion);
    // Each section is described by a count, a volume and an offset. An absent section keeps
    // position 0/0, and its count of 0 tells it apart from a real one at the start.
    putU32(header, static_cast<uint32_t>(entries.size()));
    putU32(header, entryAt.volume);
    putU64(header, entryAt.offset);
    putU32(header, static_cast<uint32_t>(fragments.size()));
    putU32(header, fragmentAt.volume);
    putU64(header, fragmentAt.offset);
    putU32(header, static_cast<uint32_t>(blocks.size()));
    putU32(header, blockTableAt.volume);
    putU64(header, blockTableAt.offset);
    putU32(header, enc.cipherType ? 1 : 0);
    if (enc.cipherType) {
        // The top bit marks a salted key: type 1 with salt is stored as 0x81, and the salt follows
        // directly.
        header.push_back(static_cast<uint8_t>(enc.cipherType | (enc.salted ? 0x80 : 0)));
        if (enc.salted) append(header, salt);
        uint8_t verifier[20];
        keyVerifierOf(key, keyLength, verifier);
        header.insert(header.end(), verifier, verifier + 20);
    }
    putU64(header, 0);
    return layout.finish(header);
}

std::vector<std::string> ArchiveWriter::writeFiles(const std::string& path) const {
    const std::vector<Bytes> volumes = build();
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of("/\\");
    // A dot counts as an extension only after the last separator: "dir/a.vx" gives "dir/a", while
    // "dir.x/a" stays whole.
    const std::string base = (dot != std::string::npos && (slash == std::string::npos || dot > slash)) ? path.substr(0, dot) : path;
    const bool sfx = !options.sfx.stub.empty();
    std::vector<std::string> names;
    for (size_t i = 0; i < volumes.size(); i++) {
        std::string name;
        // The self-extractor test comes first, so a single volume with a stub becomes .exe. Three
        // volumes without a stub are named .x00, .x01 and .vx; with one, .exe, .x01 and .vx.
        if (i == 0 && sfx)
            name = base + ".exe";
        else if (i + 1 == volumes.size())
            name = base + ".vx";
        else {
            char suffix[16];
            if (i < 100)
                std::snprintf(suffix, sizeof suffix, ".x%02u", static_cast<unsigned>(i));
            else
                std::snprintf(suffix, sizeof suffix, ".%u", static_cast<unsigned>(i));
            name = base + suffix;
        }
#ifndef _WIN32
        std::replace(name.begin(), name.end(), '\\', '/');
#endif
        FILE* f = std::fopen(name.c_str(), "wb");
        // Volumes written before a failed open stay on disk.
        if (!f) throw std::runtime_error("cannot write " + name);
        if (!volumes[i].empty()) std::fwrite(volumes[i].data(), 1, volumes[i].size(), f);
        std::fclose(f);
        names.push_back(name);
    }
    return names;
}

Bytes optionBlock(bool overwrite, bool fullPaths, bool skipDialog, const std::string& destination,
                  const std::string& launch) {
    Bytes content;
    // The flags add up: overwrite with skipDialog gives 5. Both strings are zero-terminated, so
    // even empty ones take a byte each, and the smallest content is 3 bytes.
    content.push_back(static_cast<uint8_t>((overwrite ? 1 : 0) | (fullPaths ? 2 : 0) | (skipDialog ? 4 : 0)));
    content.insert(content.end(), destination.begin(), destination.end());
    content.push_back(0);
    content.insert(content.end(), launch.begin(), launch.end());
    content.push_back(0);
    Bytes out;
    writeVarU32(out, static_cast<uint32_t>(content.size()));
    append(out, content);
    return out;
}

// The section table starts at 0x178, which leaves room for 16 headers of 40 bytes before the data
// at 0x400; sections must not exceed that.
Bytes minimalPeImage(int sections) {
    // DOS header with the PE offset at 60, the PE signature and file header, an optional
    // header of 224 bytes, then the section table; section data at 0x400, 0x200 bytes each,
    // listed in reverse file order.
    const uint32_t peOffset = 0x80;
    const uint32_t optionalSize = 224;
    const uint32_t dataStart = 0x400, dataSize = 0x200;
    Bytes image(dataStart + static_cast<size_t>(sections) * dataSize, 0);
    image[0] = 'M';
    image[1] = 'Z';
    for (int i = 0; i < 4; i++) image[60 + static_cast<size_t>(i)] = static_cast<uint8_t>(peOffset >> (8 * i));
    uint8_t* pe = image.data() + peOffset;
    pe[0] = 'P';
    pe[1] = 'E';
    pe[4] = 0x4C;
    pe[5] = 0x01;
    pe[6] = static_cast<uint8_t>(sections);
    pe[20] = static_cast<uint8_t>(optionalSize);
    for (int s = 0; s < sections; s++) {
        uint8_t* h = pe + 24 + optionalSize + 40 * s;
        // Three sections get the pointers 0x800, 0x600 and 0x400. The image's end at 0xA00
        // therefore follows from the first header, and a reader has to take the largest end rather
        // than the last one listed.
        const uint32_t pointer = dataStart + static_cast<uint32_t>(sections - 1 - s) * dataSize;
        std::memcpy(h, ".sect", 5);
        for (int i = 0; i < 4; i++) {
            h[16 + i] = static_cast<uint8_t>(dataSize >> (8 * i));
            h[20 + i] = static_cast<uint8_t>(pointer >> (8 * i));
        }
    }
    for (size_t i = dataStart; i < image.size(); i++) image[i] = static_cast<uint8_t>(i * 7);
    return image;
}

Bytes minimalElfImage() {
    // ELF64 header, 0x100 bytes of section data, then a section header table of three entries
    // (null, .text, .bss without file bytes).
    Bytes image(0x40 + 0x100, 0);
    const uint8_t ident[] = {0x7F, 'E', 'L', 'F', 2, 1, 1};
    std::memcpy(image.data(), ident, sizeof ident);
    image[16] = 2;     // executable
    image[18] = 0x3E;  // x86-64
    image[20] = 1;
    // Taken before the table is appended, so it is the table's own offset, 0x140. With three
    // 0x40-byte entries the image ends at 0x200.
    const uint64_t shoff = image.size();
    for (int i = 0; i < 8; i++) image[0x28 + static_cast<size_t>(i)] = static_cast<uint8_t>(shoff >> (8 * i));
    image[0x34] = 0x40;
    image[0x3A] = 0x40;
    image[0x3C] = 3;
    for (size_t i = 0x40; i < image.size(); i++) image[i] = static_cast<uint8_t>(i * 13);
    Bytes table(3 * 0x40, 0);
    uint8_t* text = table.data() + 0x40;
    text[4] = 1;  // PROGBITS
    text[0x18] = 0x40;
    text[0x20] = 0x00;
    text[0x21] = 0x01;
    uint8_t* bss = table.data() + 0x80;
    bss[4] = 8;  // NOBITS
    bss[0x18] = 0x40;
    // Sets a size of 0x4000, far beyond the file. Since NOBITS sections occupy no file bytes, a
    // reader that counted this one would place the end wrongly.
    bss[0x21] = 0x40;
    append(image, table);
    return image;
}

}  // namespace vxw
