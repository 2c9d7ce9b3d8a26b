/*
 * Checks and creates paths and stamps file attributes and times, mostly by passing text on to the
 * platform layer. Folder creation recurses up to the first ancestor that exists and makes the
 * missing levels on the way back. Setting times reaches through the buffered stream to the
 * DiskFile below it.
 */
#include "io/FileSystem.h"

#include "io/AbstractFile.h"
#include "io/DateTime.h"
#include "io/vxFile.h"
#include "platform/Platform.h"

bool fileExists(const vxString& path) { return !path.empty() && platform::fileExists(path.str()); }

bool createDirectories(const vxString& path) {
    if (fileExists(path)) return true;
    // A trailing separator names the same folder.
    if (path.length() > 1 && path[path.length() - 1] == u'\\' && path[path.length() - 2] != u':')
        return createDirectories(path.substring(0, path.length() - 2));
    // The root, a drive ("C:") or a bare name: nothing above it to create.
    if (path == vxString("\\") || path.find(u'\\') < 0) return true;
    // The parent must exist first, because makeDirectory adds one level only.
    if (!createDirectories(path.folderPart(false))) return false;
    return platform::makeDirectory(path.str());
}

bool setFileAttributes(const vxString& path, uint32_t attributes) {
    return platform::setFileAttributes(path.str(), attributes);
}

bool setFileTimes(vxFile& stream, uint16_t creationDate, uint16_t creationTime, uint16_t writeDate,
                  uint16_t writeTime, uint16_t accessDate, uint16_t accessTime) {
    auto* disk = dynamic_cast<DiskFile*>(stream.abstractFile());
    if (!disk) return false;
    // Pending bytes go out first; writing them after the times are set would move the last-write
    // time again.
    stream.flush();
    uint64_t c = 0, w = 0, a = 0;
    bool hasC = creationDate && creationTime, hasW = writeDate && writeTime, hasA = accessDate && accessTime;
    if (hasC) c = dateTimeToFileTime(creationDate, creationTime);
    if (hasW) w = dateTimeToFileTime(writeDate, writeTime);
    if (hasA) a = dateTimeToFileTime(accessDate, accessTime);
    return disk->setTimes(hasC ? &c : nullptr, hasA ? &a : nullptr, hasW ? &w : nullptr);
}
