// The option block behind the self-extractor's executable image, and the application
// globals it fills: destination folder, launch file and the three option bits.
//
// The block sits right behind the image: for a Windows stub behind the furthest section data
// of the PE file, for a Linux stub behind the furthest of the ELF file's section data and its
// section header table.
#pragma once

#include <cstdint>

#include "foundation/vxString.h"

class vxFile;

struct SfxGlobals {
    vxString exePath;
    vxString destinationFolder{"c:\\temp"};
    vxString launchTarget;
    uint8_t overwrite = 0;
    uint8_t fullPaths = 1;
    uint8_t skipOptionsDialog = 0;
    int extractFlags = 0;
};

SfxGlobals& sfxGlobals();

// The largest content the archiver writes.
constexpr uint32_t kMaxOptionBlock = 512;

// Where the executable image in the stream ends (PE or ELF). Unknown formats are read as PE,
// whose fields then read as they are.
uint64_t endOfImage(vxFile& stream);
// Reads the option block of the file at globals.exePath into the globals. Throws
// vxFileAccessException when the file cannot be opened, and vxRuntimeException when the block
// claims more than 512 bytes.
void readOptionBlock(SfxGlobals& globals);
// The destination rules: "." is the current folder, "?temp?" (any case) the temporary folder;
// a trailing backslash is added to a non-empty result.
vxString resolveDestination(const vxString& rule);

vxString currentFolder();
vxString tempFolder();
