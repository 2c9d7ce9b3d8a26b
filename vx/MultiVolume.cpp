/*
 * Reads an archive that is spread over several volume files as a sequence of sections.
 * vxVX_MultiVolume names, opens and checks one volume at a time, and a vxVX_VolumeSectionFile
 * joins a section's records into one stream, asking the set for the next volume when it meets a
 * trailer. The set and its readers share the single open file and its position, so starting
 * another section moves the file under an earlier reader. A section is found either by volume and
 * offset or by continuing from where the last reader stopped.
 */
#include "vx/MultiVolume.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "cipher/BlockCipher.h"
#include "cipher/sha.h"
#include "foundation/Exceptions.h"
#include "foundation/Messages.h"
#include "io/FileSystem.h"
#include "io/vxFile.h"
#include "vx/HostInterface.h"

namespace {
constexpr const char* kSource = "vxVX_MultiVolume";
}

bool hasExecutableExtension(const vxString& path) {
    const int dot = path.findLast(u'.');
    if (dot < 0) return false;
    return path.substring(dot, -1).compareNoCase(vxString(".exe")) == 0;
}

vxString withoutExtension(const vxString& path) {
    const int dot = path.findLast(u'.');
    if (dot < 0) return path;
    // substring takes an inclusive end, and -1 means up to the end of the text, so a dot at index
    // 0 needs its own case: dot - 1 would return the whole path.
    if (dot == 0) return vxString();
    return path.substring(0, dot - 1);
}

vxVX_MultiVolume::vxVX_MultiVolume(const vxString& basePath, uint32_t volumeCount,
                                   vxArchiveSystemInterface* system)
    : basePath(basePath), systemInterface(system), volumeCount(volumeCount),
      firstIsExecutable(hasExecutableExtension(basePath)) {}

vxVX_MultiVolume::~vxVX_MultiVolume() { closeVolume(); }

void vxVX_MultiVolume::closeVolume() {
    if (!volumeFile) return;
    RefCounted::release(volumeFile);
    volumeFile = nullptr;
}

vxString vxVX_MultiVolume::volumeName(uint32_t index) const {
    vxString base = withoutExtension(basePath);
    // The order of these cases matters: an explicit first path beats the self-extractor, which
    // beats the rule for the last volume.
    if (index == 0 && !firstVolumePath.empty()) return firstVolumePath;
    if (index == 0 && firstIsExecutable) return base.concatNarrow(".exe");
    // The last volume is the file the set was opened from (normally B + ".vx"); a renamed
    // single-volume archive or self-extractor is thereby still its own file.
    if (index + 1 == volumeCount) return basePath;
    vxString suffix;
    // A set of three opened from "B.vx" has the names "B.x00", "B.x01" and "B.vx"; from index 100
    // on the suffix is the bare number, as in "B.100".
    if (index < 100)
        suffix.format(u".x%02u", index);
    else
        suffix.format(u".%u", index);
    return base.concat(suffix);
}

void vxVX_MultiVolume::openVolume() {
    vxString name = volumeName(currentVolume);
    if (currentVolume == 0 && !firstIsExecutable && !fileExists(name)) {
        // The first volume of a set that starts with the self-extractor.
        vxString executable = withoutExtension(basePath).concatNarrow(".exe");
        if (fileExists(executable)) {
            // Remembered, so that volumeName gives the executable the next time volume 0 is
            // opened.
            firstIsExecutable = true;
            name = executable;
        }
    }
    // Repeats with each path the user supplies until one opens; without a host, or when the user
    // declines, the search ends in an exception.
    for (;;) {
        try {
            volumeFile = openDiskStream(name, 0);
            break;
        } catch (const vxFileAccessException&) {
            if (!systemInterface || !systemInterface->askVolume(name))
                throw vxRuntimeException(kMsgCannotFindVolume);
        }
    }
    vxFile& f = *volumeFile;
    const uint64_t end = f.size();
    // Keeps the fixed offsets from the end, 9 here and 29 in verifyVolume, from wrapping below
    // zero.
    if (end < 46) throw vxRuntimeException(kSource, 184, kMsgBadVolume);
    f.seek(end - 9, 0);
    const uint32_t x = f.readU32();
    if (x != kTrailerPayload) throw vxRuntimeException(kSource, 184, kMsgBadVolume);
    // The trailer is found backwards. Its payload of x bytes ends at end - 9, where a second copy
    // of its length stands; the tag and the leading length take 5 bytes before the payload, hence
    // x + 14.
    f.seek(end - x - 14, 0);
    const uint8_t tag = f.readU8();
    const uint32_t length = f.readU32();
    if (tag != kTagVolumeTrailer || length != x) throw vxRuntimeException(kSource, 184, kMsgBadVolume);
    // Offsets within a volume count from here, not from the start of the file.
    dataStart = f.readU64();
    const uint32_t index = f.readU32();
    // Catches a volume of the wrong number, for example one picked by the user in askVolume.
    if (index != currentVolume) throw vxRuntimeException(kSource, 187, kMsgBadVolume);
    if (dataStart > end) throw vxRuntimeException(kSource, 184, kMsgBadVolume);
    if (verifyVolumes) {
        if (verifiedVolumes.size() < volumeCount) verifiedVolumes.resize(volumeCount);
        // Sections may reopen a volume many times; the digest is computed once for each volume
        // index.
        if (!verifiedVolumes[currentVolume]) {
            verifyVolume(name);
            verifiedVolumes[currentVolume] = 1;
        }
    }
    opened = true;
    // Verification moves the file position, so this seek has to come last.
    f.seek(dataStart + kVolumeHeaderSize, 0);
}

// The trailer's digest is SHA-1 over the volume from its data start to its end, the digest's
// own 20 bytes counted as zeros: any changed byte there, names and sizes included, shows.
void vxVX_MultiVolume::verifyVolume(const vxString& name) {
    vxFile& f = *volumeFile;
    const uint64_t end = f.size();
    // The digest is the last 20 bytes of the trailer's payload, which ends 9 bytes before the end
    // of the file.
    const uint64_t digestAt = end - 29;
    uint8_t stored[20];
    f.seek(digestAt, 0);
    if (f.read(stored, 20) != 20 || dataStart > digestAt) throw vxRuntimeException(kSource, 184, kMsgBadVolume);
    Sha1Context sha;
    sha1Init(&sha);
    std::vector<uint8_t> piece(1u << 16);
    f.seek(dataStart, 0);
    for (uint64_t at = dataStart; at < end;) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(piece.size(), end - at));
        if (f.read(piece.data(), n) != n) throw vxRuntimeException(kSource, 184, kMsgBadVolume);
        // Blanks the part of the digest that falls in this piece, as it may straddle two. With
        // dataStart 0 and digestAt 65530, the first piece loses bytes 65530 to 65535 and the
        // second its first 14.
        for (uint64_t i = std::max(at, digestAt); i < std::min(at + n, digestAt + 20); i++) piece[i - at] = 0;
        sha1Update(&sha, piece.data(), n);
        at += n;
    }
    uint8_t digest[20];
    sha1Final(&sha, digest);
    if (std::memcmp(digest, stored, 20) != 0) {
        vxString text;
        text.format(u"The volume %s is damaged: its digest does not match its contents.", name.data());
        throw vxRuntimeException(false, text);
    }
}

vxVX_VolumeSectionFile* vxVX_MultiVolume::sectionFile(uint32_t volumeIndex, uint64_t offset) {
    currentVolume = volumeIndex;
    // Even when the same volume is wanted again it is closed and reopened, so openVolume sets
    // dataStart afresh.
    closeVolume();
    if (volumeIndex >= volumeCount) throw vxRuntimeException(kSource, 184, kMsgBadVolume);
    openVolume();
    // Replaces the position after the volume header that openVolume leaves.
    volumeFile->seek(dataStart + offset, 0);
    return new vxVX_VolumeSectionFile(this);
}

vxVX_VolumeSectionFile* vxVX_MultiVolume::nextSection() {
    lastTag = 0;
    uint64_t pos = 0;
    if (volumeFile) {
        // Taken before the tag is read, so that after reopening the new reader finds the same tag
        // again.
        if (opened) pos = volumeFile->tell() - dataStart;
        lastTag = volumeFile->readU8();
        // The volume is used up; with pos 0 the next one is read from just after its header.
        if (lastTag == kTagVolumeTrailer) {
            currentVolume++;
            pos = 0;
        }
        closeVolume();
    }
    if (currentVolume < volumeCount) {
        openVolume();
        if (pos != 0) volumeFile->seek(dataStart + pos, 0);
        return new vxVX_VolumeSectionFile(this);
    }
    return nullptr;
}

bool vxVX_MultiVolume::nextVolume() {
    if (!reading) return true;
    // At the last volume the file stays open, which lets the reader step back over the trailer's
    // tag.
    if (currentVolume + 1 >= volumeCount) return false;
    closeVolume();
    // Must precede openVolume, which checks the trailer's index against it.
    currentVolume++;
    openVolume();
    return true;
}

// ---- the section reader ------------------------------------------------------------------

uint32_t vxVX_VolumeSectionFile::read(void* buffer, uint32_t count) {
    // A section is a chain of records: a tag byte, a 4-byte length, the data, and 4 more bytes
    // that are skipped. The loop copies data across record and volume borders and decrypts the
    // result in one go at the end.
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    const bool encrypted = (sectionTag & kTagEncrypted) != 0;
    while (done < count && !ended) {
        vxFile* f = volumeSet->volumeFile;
        if (!f) break;
        if (remaining == 0) {
            if (inRecord) {
                // Steps over the 4 bytes behind the finished record to reach the next tag.
                f->readU32();
                inRecord = false;
            }
            uint8_t tag = f->readU8();
            bool more = true;
            while (tag == kTagVolumeTrailer) {
                if (!volumeSet->nextVolume()) {
                    more = false;
                    break;
                }
                f = volumeSet->volumeFile;
                tag = f->readU8();
            }
            if (!more) {
                // Puts the tag back, because nextSection reads it to decide whether to move on to
                // another volume.
                f->seek(f->tell() - 1, 0);
                ended = true;
                break;
            }
            // The first record must have an even tag, which becomes the section's tag; later
            // records carry it with the low bit set. A section begun with 0x20 goes on only with
            // 0x21, and any other tag ends it.
            if ((tag & 1) == 0 && sectionTag == 0) {
                sectionTag = tag;
            } else if (sectionTag == 0 || tag != (sectionTag | 1)) {
                f->seek(f->tell() - 1, 0);
                ended = true;
                break;
            }
            remaining = f->readU32();
            // Strictly less than what is left in the file, since more must follow the data; a
            // damaged length is refused before any of it is used.
            if (remaining >= f->size() - f->tell()) throw vxRuntimeException("vxVX_MultiVolume", 398, kMsgBadVolume);
            inRecord = true;
        }
        uint32_t chunk;
        if (remaining < count - done) {
            chunk = remaining;
        } else {
            chunk = count - done;
            if (sectionTag & kTagEncrypted) {
                const uint32_t blockLength = volumeSet->cipher ? volumeSet->cipher->blockLength : 16;
                // An encrypted read stops at a whole block: asking for 100 bytes with 16-byte
                // blocks returns 96 when the record holds enough, so callers must go by the
                // returned count.
                chunk -= chunk % blockLength;
            }
            if (chunk == 0) break;
        }
        if (f->read(out + done, chunk) != chunk) throw vxRuntimeException("vxVX_MultiVolume", 411, kMsgBadVolume);
        remaining -= chunk;
        done += chunk;
    }
    // The tag may become known only during the loop of the first read, so both the earlier and the
    // current state are tested.
    if ((encrypted || (sectionTag & kTagEncrypted)) && done > 0) {
        vxBlockCipher* cipher = volumeSet->cipher;
        if (!cipher) throw vxRuntimeException("vxVX_MultiVolume", 416, kMsgNoCipherKey);
        const uint32_t blockLength = cipher->blockLength > 0 ? cipher->blockLength : 16;
        if (done % blockLength != 0) throw vxRuntimeException("vxVX_MultiVolume", 418, kMsgBadVolume);
        // Decrypts in place in the caller's buffer, in stream order.
        for (uint32_t i = 0; i < done; i += blockLength) cipher->decryptBlock(out + i);
    }
    position += done;
    return done;
}

void vxVX_VolumeSectionFile::seek(uint64_t offset, int origin) {
    // Moves forward only, by reading and discarding, so record borders, volume changes and
    // decryption are handled as in a normal read. At position 100, an absolute offset of 150 skips
    // 50 bytes and one of 80 skips none.
    uint64_t distance;
    if (origin == 1)
        distance = offset;
    else if (origin == 0)
        distance = offset > position ? offset - position : 0;
    else
        distance = 0;
    uint8_t scratch[1024];
    while (distance > 0) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(sizeof scratch, distance));
        const uint32_t got = read(scratch, n);
        // Nothing more could be read, at the section's end for instance, so the position may stay
        // short of the target without an error.
        if (got == 0) break;
        distance -= got;
    }
}
