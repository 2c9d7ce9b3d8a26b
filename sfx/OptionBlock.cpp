#include "sfx/OptionBlock.h"

SfxGlobals& sfxGlobals() {
    static SfxGlobals globals;
    return globals;
}
