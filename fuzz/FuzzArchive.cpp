// libFuzzer harness: an archive opened from the input bytes, then tested.
#include "fuzz/AsanOptions.h"
#include "fuzz/FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vxfuzz::archiveTarget(data, size);
    return 0;
}
