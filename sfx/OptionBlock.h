// The option block behind the self-extractor's executable image and the application globals
// it fills: destination folder, launch file and the three option bits.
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
