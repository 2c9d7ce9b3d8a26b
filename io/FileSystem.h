// The file-system helpers extraction needs.
#pragma once

#include <cstdint>

#include "foundation/vxString.h"

class vxFile;

bool fileExists(const vxString& path);
// Creates the folder and every missing parent ('\' separated); true when it exists after.
bool createDirectories(const vxString& path);
bool setFileAttributes(const vxString& path, uint32_t attributes);
// Sets each time whose archive date and time are both non-zero; the stream must be over a
// DiskFile. Returns whether the system accepted the call.
bool setFileTimes(vxFile& stream, uint16_t creationDate, uint16_t creationTime, uint16_t writeDate,
                  uint16_t writeTime, uint16_t accessDate, uint16_t accessTime);
