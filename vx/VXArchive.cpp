#include "vx/VXArchive.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "cipher/BlockCipher.h"
#include "cipher/CipherFactory.h"
#include "cipher/KeyDerivation.h"
#include "compression/Decompressor.h"
#include "foundation/Exceptions.h"
#include "foundation/Messages.h"
#include "io/FileSystem.h"
#include "io/VarInt.h"
#include "io/vxFile.h"
#include "vx/ArchiveLog.h"
#include "vx/HostInterface.h"
#include "vx/MultiVolume.h"
#include "vx/handlers/DecompressHandler.h"

namespace {

constexpr const char* kSource = "vxVX_Archive";

constexpr size_t kMaxNameBytes = 1u << 16;

[[noreturn]] void throwBadVolume(int line) { throw vxRuntimeException(kSource, line, kMsgBadVolume); }

// The reading stack of a directory section: section reader, buffered stream, data source and
// the fast decompressor of codec 11 with 4 MiB and fast parameter 8.
class DirectoryStream {
public:
    DirectoryStream(vxVX_MultiVolume& volumes, uint32_t volume, uint64_t offset)
        : DirectoryStream(volumes.sectionFile(volume, offset)) {}

    explicit DirectoryStream(vxVX_VolumeSectionFile* section)
        : file(new vxFile(section)), source(new vxFileDataSource(file)) {
        build();
    }

    // Over a stream that already stands behind the comment's length field.
    explicit DirectoryStream(vxFile* stream) : file(stream), source(new vxFileDataSource(file)) {
        file->addRef();
        build();
    }

    ~DirectoryStream() {
        if (decompressor) releaseQuietly(decompressor);
        delete source;
        RefCounted::release(file);
    }
    DirectoryStream(const DirectoryStream&) = delete;
    DirectoryStream& operator=(const DirectoryStream&) = delete;

    uint8_t readU8() {
        decompressor->decompress(buffer, 1);
        if (exhausted() && ++beyondEnd > kMaxBeyondEnd) throwBadVolume(400);
        return buffer[0];
    }
    void read(uint8_t* out, uint32_t count) {
        decompressor->decompress(out, count);
        if (exhausted() && (beyondEnd += count) > kMaxBeyondEnd) throwBadVolume(400);
    }

    // Reads the section to its end, so that the volume file stands behind its last record.
    void drain() {
        AbstractFile* section = file->abstractFile();
        uint8_t scratch[4096];
        while (section->read(scratch, sizeof scratch) > 0) {
        }
    }

private:
    // A section too short for the decoder's first bytes throws here, before the destructor
    // could release what the constructor made.
    void build() {
        vxVX_DecompressHandler codec(3, file, nullptr);
        codec.codecId = 11;
        codec.codecParam = 4u << 20;
        codec.fastParam = 8;
        try {
            decompressor = createDecompressor(codec, source);
        } catch (...) {
            delete source;
            RefCounted::release(file);
            throw;
        }
    }

    // Whether every coded byte of the section has been handed to the decoder. A decoder
    // produces only a little beyond that point on a sound section; a damaged one could go on
    // producing garbage for ever.
    bool exhausted() const {
        auto* section = dynamic_cast<vxVX_VolumeSectionFile*>(file->abstractFile());
        return section && section->ended && file->pos >= file->fill && source->count == 0;
    }
    static constexpr uint64_t kMaxBeyondEnd = 1u << 20;

    vxFile* file;
    vxFileDataSource* source;
    vxIDecompressor* decompressor = nullptr;
    uint8_t buffer[1] = {};
    uint64_t beyondEnd = 0;
};



// Checks the digest of the volume at `path` as the last of `volumes` volumes.
void verifyLastVolume(const vxString& path, uint32_t volumes, vxArchiveSystemInterface* system) {
    if (volumes == 0) return;
    vxVX_MultiVolume one(path, volumes, system);
    one.verifyVolumes = true;
    delete one.sectionFile(volumes - 1, 0);
}

// The bytes of the volume files that exist (the last one, holding the header, is
// `headerVolumeSize` long); at most the first 4,096 other volumes are looked up.
uint64_t archiveBytesAtHand(const vxString& path, const vxString& firstVolumePath, uint32_t volumes,
                            uint64_t headerVolumeSize) {
    uint64_t total = headerVolumeSize;
    vxVX_MultiVolume set(path, volumes, nullptr);
    set.firstVolumePath = firstVolumePath;
    for (uint32_t v = 0; v + 1 < volumes && v < 4096; v++) {
        vxString name = set.volumeName(v);
        if (v == 0 && !fileExists(name)) name = withoutExtension(path).concatNarrow(".exe");
        if (!fileExists(name)) continue;
        try {
            Held<vxFile> f(openDiskStream(name, 0));
            total += f->size();
        } catch (const vxFileAccessException&) {
        }
    }
    return total;
}

}  // namespace

// ---- the handler -------------------------------------------------------------------------

vxString vxVX_ArchiveHandler::description() const { return message(handlerVersion >= 3 ? 1058 : 2144); }

vxString vxVX_ArchiveHandler::extension() const { return vxString(handlerVersion >= 3 ? "vx" : "vx2"); }

bool vxVX_ArchiveHandler::identify(const vxString& path) {
    Held<vxFile> f(openDiskStream(path, 0));
    const uint64_t end = f->size();
    if (end < 32) return false;
    uint8_t sig[5];
    f->seek(end - 5, 0);
    if (f->read(sig, 5) != 5) return false;
    if (sig[3] != 'V' || sig[4] != 'X' || (sig[0] & 0x0F) <= 1) return false;
    f->seek(end - 9, 0);
    const uint64_t x = f->readU32();
    if (x + 18 > end) return false;
    f->seek(end - x - 18, 0);
    const uint64_t e = f->readU32();
    if (x + e + 23 > end) return false;
    f->seek(end - x - 18 - e - 5, 0);
    const uint8_t tag = f->readU8();
    if (tag != kTagMainHeader || f->readU32() != e) return false;
    f->readU16();
    f->readU16();
    f->readU16();
    const uint16_t version = f->readU16();
    return (handlerVersion < 3) == (version < 0x300);
}

vxArchive* vxVX_ArchiveHandler::open(const vxString& path, vxArchiveSystemInterface* system) {
    auto* archive = new vxVX_Archive(this, path, handlerVersion);
    archive->verifyVolumes = verifyVolumes;
    try {
        archive->openArchive(path, system);
    } catch (...) {
        RefCounted::release(archive);
        throw;
    }
    return archive;
}

// ---- the archive -------------------------------------------------------------------------

vxVX_Archive::vxVX_Archive(vxArchiveHandler* handler, const vxString& path, int handlerVersion)
    : vxArchive(handler, path), handlerVersion(handlerVersion) {
    const int order[] = {0, 8, 9, 1, 2, 4};
    const int names[] = {1200, 1201, 1202, 1203, 1204, 1206};
    for (int i = 0; i < 6; i++) columnNames->set(order[i], new vxStringProperty(message(names[i])));
    if (handlerVersion < 3) {
        columnNames->set(3, new vxStringProperty(message(1205)));
        columnNames->set(5, new vxStringProperty(message(1207)));
    }
    columnNames->set(6, new vxStringProperty(message(1208)));
}

vxVX_Archive::~vxVX_Archive() {
    delete cipher;
    delete[] fragments;
    delete[] blocks;
}

vxString vxVX_Archive::comment() const {
    vxArchiveProperty* p = archiveProperty(kArchComment);
    if (!p) return vxString();
    vxString text = p->displayText();
    RefCounted::release(p);
    return text;
}

uint32_t vxVX_Archive::volumeCount() const {
    vxArchiveProperty* p = archiveProperty(kArchVolumeCount);
    uint32_t n = 1;
    if (p && p->value) n = static_cast<uint32_t>(static_cast<vxIntProperty*>(p->value)->value);
    RefCounted::release(p);
    return n;
}

void vxVX_Archive::openArchive(const vxString& archivePath, vxArchiveSystemInterface* system) {
    ProgressReporter* reporter = system ? system->progress() : nullptr;
    vxString current = archivePath;
    Held<vxFile> header;
    uint32_t volumes = 1;
    bool sawExecutable = false;

    for (;;) {
        try {
            header.p = openDiskStream(current, 0);
        } catch (const vxFileAccessException&) {
            if (system && system->askVolume(current)) continue;
            throw vxRuntimeException(kMsgCannotFindVolume);
        }
        vxFile& f = *header;
        const uint64_t end = f.size();
        if (end < 46) throwBadVolume(192);
        f.seek(end - 9, 0);
        const uint64_t x = f.readU32();
        if (x + 14 > end) throwBadVolume(192);
        f.seek(end - x - 14, 0);
        const uint8_t tag = f.readU8();
        if (tag != kTagVolumeTrailer || f.readU32() != x) throwBadVolume(192);
        f.readU64();
        volumes = f.readU32() + 1;
        f.seek(end - x - 18, 0);
        const uint64_t e = f.readU32();
        if (x + e + 23 <= end) {
            f.seek(end - x - e - 23, 0);
            const uint8_t headerTag = f.readU8();
            const uint32_t length = f.readU32();
            if (headerTag == kTagMainHeader && length == e) break;
        }
        // A self-extractor whose main header is elsewhere continues with the ".vx" file of
        // the same name; a stub named otherwise than ".exe" (on Linux) is remembered as the
        // set's first volume.
        const vxString next = withoutExtension(current).concatNarrow(".vx");
        // A damaged header of a volume whose digest is to be checked: the digest names it.
        if (verifyVolumes && (next.compare(current) == 0 || !firstVolumePath.empty() || sawExecutable))
            verifyLastVolume(current, volumes, system);
        if (next.compare(current) != 0 && firstVolumePath.empty() && !sawExecutable) {
            if (hasExecutableExtension(current))
                sawExecutable = true;
            else
                firstVolumePath = current;
            current = next;
            path = current;
            RefCounted::release(header.p);
            header.p = nullptr;
            continue;
        }
        throwBadVolume(192);
    }
    if (volumes == 0) throwBadVolume(192);  // an index of 0xFFFFFFFF
    if (verifyVolumes) {
        vxVX_MultiVolume all(path, volumes, system);
        all.firstVolumePath = firstVolumePath;
        all.verifyVolumes = true;
        for (uint32_t v = 0; v < volumes; v++) delete all.sectionFile(v, 0);
    }

    vxFile& f = *header;
    f.readU16();
    f.readU16();
    f.readU16();
    archiveVersion = f.readU16();
    const int32_t entries = static_cast<int32_t>(f.readU32());
    const uint32_t entryVolume = f.readU32();
    const uint64_t entryOffset = f.readU64();
    fragmentCount = f.readU32();
    const uint32_t fragmentVolume = f.readU32();
    const uint64_t fragmentOffset = f.readU64();
    blockCount = f.readU32();
    const uint32_t blockVolume = f.readU32();
    const uint64_t blockOffset = f.readU64();
    const uint32_t headerFlags = f.readU32();
    const uint64_t headerVolumeSize = f.size();

    if (headerFlags & 1) setupEncryption(f, system);
    f.readU64();

    const int entryTotal = entries > 0 ? entries : 0;
    if (reporter) reporter->beginItem(static_cast<uint64_t>(entryTotal) + fragmentCount + blockCount, 0);
    f.close();
    RefCounted::release(header.p);
    header.p = nullptr;

    const int major = archiveVersion >> 8, minor = archiveVersion & 0xFF;
    if (major > 3 || minor > 1) {
        vxString text;
        text.format(archiveMessage(kMsgUnsupportedVersion).data(), major, minor);
        throw vxRuntimeException(false, text);
    }
    // Every entry, fragment and block takes a few bytes of the (compressed) directory, so
    // counts far beyond the archive's size are damage; refusing them bounds the tables. The
    // size is that of the volumes at hand: a volume count from a damaged trailer must not
    // stand for bytes that are not there.
    const uint64_t countLimit = 16 * archiveBytesAtHand(path, firstVolumePath, volumes, headerVolumeSize) + 4096;
    if (static_cast<uint64_t>(entryTotal) + fragmentCount + blockCount > countLimit) throwBadVolume(192);

    setArchiveProperty(kArchEntryCount, new vxArchiveProperty(new vxIntProperty(entryTotal, 2), 1185));
    setArchiveProperty(kArchEntryVolume, new vxArchiveProperty(new vxIntProperty(static_cast<int>(entryVolume), 1)));
    setArchiveProperty(kArchEntryOffset, new vxArchiveProperty(new vxQWORDProperty(entryOffset)));
    setArchiveProperty(kArchFragmentCount,
                       new vxArchiveProperty(new vxIntProperty(static_cast<int>(fragmentCount), 2), 1186));
    setArchiveProperty(kArchFragmentVolume,
                       new vxArchiveProperty(new vxIntProperty(static_cast<int>(fragmentVolume), 1)));
    setArchiveProperty(kArchFragmentOffset, new vxArchiveProperty(new vxQWORDProperty(fragmentOffset)));
    setArchiveProperty(kArchBlockCount, new vxArchiveProperty(new vxIntProperty(static_cast<int>(blockCount), 2), 1187));
    setArchiveProperty(kArchBlockVolume, new vxArchiveProperty(new vxIntProperty(static_cast<int>(blockVolume), 1)));
    setArchiveProperty(kArchBlockOffset, new vxArchiveProperty(new vxQWORDProperty(blockOffset)));
    setArchiveProperty(kArchVolumeCount, new vxArchiveProperty(new vxIntProperty(static_cast<int>(volumes), 2), 1188));

    createEntries(entryTotal);

    vxVX_MultiVolume volumeSet(path, volumes, system);
    volumeSet.firstVolumePath = firstVolumePath;
    volumeSet.cipher = cipher;
    if (entryTotal >= 1) {
        readEntries(volumeSet, entryVolume, entryOffset, reporter);
        readComment(volumeSet);
    }
    if (fragmentCount) readFragments(volumeSet, fragmentVolume, fragmentOffset, reporter);
    if (blockCount) readBlocks(volumeSet, blockVolume, blockOffset);
    linkBlocks();
}

void vxVX_Archive::setupEncryption(vxFile& header, vxArchiveSystemInterface* system) {
    const uint8_t cipherByte = header.readU8();
    cipherType = cipherByte & 0x7F;
    salted = (cipherByte & 0x80) != 0;
    const int keyLength = cipherKeyLength(cipherType);
    // An unknown cipher: no key length tells where the header goes on.
    if (keyLength == 0) throwBadVolume(240);

    vxString text;
    const int answer = system ? system->askPassword(text, true) : 0;
    if (answer == 0) throw vxRuntimeException(kMsgPasswordInvalid);

    delete cipher;
    cipher = createBlockCipher(cipherType).release();
    if (!cipher) throwBadVolume(240);

    if (salted) header.read(salt, static_cast<uint32_t>(keyLength));
    if (answer == 2) {
        if (salted) throw vxRuntimeException(kSource, 254, false, "Must enter a password, not key!");
        std::memset(key, 0, sizeof key);
        if (!parseKeyText(text, keyLength, key)) throw vxRuntimeException(kSource, 269, kMsgKeyFileLength);
    }
    header.read(keyVerifier, 20);

    uint8_t check[20];
    bool valid;
    if (answer == 2) {
        keyVerifierOf(key, keyLength, check);
        valid = std::memcmp(check, keyVerifier, 20) == 0;
    } else {
        // Archivers disagree on the hash of the derivation: by the key length, or the digest
        // of twice the key length. The stored check value tells which one made this archive.
        valid = false;
        KeyDigest digests[2];
        int choices = 0;
        if (keyDigestForLength(keyLength, &digests[choices])) choices++;
        if (keyDigestForDoubledLength(keyLength, &digests[choices]) && (choices == 0 || digests[choices] != digests[0]))
            choices++;
        for (int c = 0; c < choices; c++) {
            deriveKey(text, keyLength, salted ? salt : nullptr, digests[c], key);
            keyVerifierOf(key, keyLength, check);
            if (std::memcmp(check, keyVerifier, 20) == 0) {
                valid = true;
                break;
            }
        }
    }
    if (!valid) throw vxRuntimeException(kMsgPasswordInvalid);
    cipher->setKey(key);
}

void vxVX_Archive::readEntries(vxVX_MultiVolume& volumes, uint32_t volume, uint64_t offset, ProgressReporter* reporter) {
    DirectoryStream in(volumes, volume, offset);
    std::vector<uint8_t> name(256);
    for (int i = 0; i < entryCount; i++) {
        size_t n = 0;
        for (;;) {
            const uint8_t b = in.readU8();
            if (b == 0) break;
            if (n == name.size()) {
                // No file system takes a path this long: the section is damaged.
                if (n >= kMaxNameBytes) throwBadVolume(420);
                name.resize(name.size() * 2);
            }
            name[n++] = b;
        }
        const vxString text = vxString::fromUtf8(name.data(), static_cast<int>(n) > 0 ? static_cast<int>(n) : -1);
        const vxString stored = n ? text : vxString();
        setEntryProperty(i, kPropStoredPath, new vxStringProperty(stored));
        setEntryProperty(i, kPropName, new vxStringProperty(stored.fileNamePart()));
    }
    for (int i = 0; i < entryCount; i++) setEntryProperty(i, kPropAttributes, new vxFileAttributeProperty(readVarU32(in)));
    for (int i = 0; i < entryCount; i++) {
        const uint8_t a = in.readU8(), b = in.readU8(), c = in.readU8(), d = in.readU8();
        setEntryProperty(i, kPropWriteTime, new vxDateTimeProperty(static_cast<uint16_t>(a * 256 + b),
                                                                   static_cast<uint16_t>(c * 256 + d)));
    }
    for (int i = 0; i < entryCount; i++) {
        setEntryProperty(i, kPropSize, new vxQWORDProperty(readVarU64(in)));
        if (reporter) reporter->advance(static_cast<uint64_t>(i));
    }
    in.drain();
}

void vxVX_Archive::readComment(vxVX_MultiVolume& volumes) {
    // The comment section follows the entry section: the volume file stands right behind the
    // entry section's last record once its reader has seen the end of the section.
    std::unique_ptr<vxVX_VolumeSectionFile> section(volumes.nextSection());
    if (!section || !volumes.volumeFile) return;
    vxFile& vf = *volumes.volumeFile;
    const uint8_t tag = vf.readU8();
    vf.seek(vf.tell() - 1, 0);
    if ((tag & kTagCommentMask) != kTagCommentMask) return;
    Held<vxFile> stream(new vxFile(section.release()));
    const uint32_t n = stream->readU32();
    if (n > (16u << 20)) throwBadVolume(300);
    DirectoryStream in(stream.p);
    std::vector<uint8_t> text(static_cast<size_t>(n) + 1);
    if (n) in.read(text.data(), n);
    text[n] = 0;
    setArchiveProperty(kArchComment, new vxArchiveProperty(new vxStringProperty(
                                         n ? vxString::fromUtf8(text.data(), static_cast<int>(n)) : vxString())));
}

void vxVX_Archive::readFragments(vxVX_MultiVolume& volumes, uint32_t volume, uint64_t offset, ProgressReporter* reporter) {
    delete[] fragments;
    fragments = new FragmentRecord[fragmentCount];
    DirectoryStream in(volumes, volume, offset);

    // Column 1: per entry, its fragments as (index, length) pairs; length 0 ends the entry.
    uint32_t listed = 0;
    uint32_t entry = 0;
    while (listed < fragmentCount) {
        entry += readVarU32(in);
        if (entry >= static_cast<uint32_t>(entryCount)) throwBadVolume(350);
        const uint64_t size = entrySize(static_cast<int>(entry));
        uint64_t sum = 0;
        for (;;) {
            const uint32_t index = readVarU32(in);
            uint64_t length = readVarU64(in);
            if (index >= fragmentCount) throwBadVolume(356);
            const bool last = length == 0;
            if (last) {
                if (sum > size) throwBadVolume(358);
                length = size - sum;
            }
            FragmentRecord& r = fragments[index];
            r.entryIndex = entry;
            r.offset = sum;
            r.length = length;
            sum += length;
            listed++;
            if (last || listed >= fragmentCount) break;
        }
    }
    // Column 2: block indices as deltas.
    uint32_t block = 0;
    for (uint32_t i = 0; i < fragmentCount; i++) {
        block += readVarU32(in);
        if (block >= blockCount) throwBadVolume(366);
        fragments[i].blockIndex = block;
    }
    // Column 3: 3-bit flag values, two per byte.
    for (uint32_t i = 0; i < fragmentCount; i += 2) {
        const uint8_t b = in.readU8();
        fragments[i].flags = static_cast<uint8_t>((b & 7) << 5);
        if (i + 1 < fragmentCount) fragments[i + 1].flags = static_cast<uint8_t>(((b >> 3) & 7) << 5);
    }
    // Column 4: a value per fragment that extraction does not use.
    for (uint32_t i = 0; i < fragmentCount; i++) fragments[i].extra = readVarU64(in);
    // Column 5: CRCs of the fragments that have bytes.
    for (uint32_t i = 0; i < fragmentCount; i++) {
        if (static_cast<int64_t>(fragments[i].length) > 0) {
            uint32_t crc = in.readU8();
            crc |= static_cast<uint32_t>(in.readU8()) << 8;
            crc |= static_cast<uint32_t>(in.readU8()) << 16;
            crc |= static_cast<uint32_t>(in.readU8()) << 24;
            fragments[i].crc = crc;
        }
        if (reporter) reporter->advance(static_cast<uint64_t>(entryCount) + i);
    }
}

void vxVX_Archive::readBlocks(vxVX_MultiVolume& volumes, uint32_t volume, uint64_t offset) {
    delete[] blocks;
    blocks = new BlockRecord[blockCount];
    DirectoryStream in(volumes, volume, offset);
    for (uint32_t i = 0; i < blockCount; i++) blocks[i].volumeIndex = readVarU32(in);
    for (uint32_t i = 0; i < blockCount; i++) blocks[i].offset = readVarU64(in);
}

void vxVX_Archive::linkBlocks() {
    if (!blocks) return;
    for (uint32_t j = fragmentCount; j-- > 0;) {
        BlockRecord& b = blocks[fragments[j].blockIndex];
        b.firstFragment = j;
    }
    for (uint32_t j = 0; j < fragmentCount; j++) {
        BlockRecord& b = blocks[fragments[j].blockIndex];
        b.lastFragment = j;
        b.hasFragments = true;
    }
}
