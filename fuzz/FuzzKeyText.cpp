// libFuzzer harness: key-file text.
#include "fuzz/AsanOptions.h"
#include "fuzz/FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vxfuzz::keyTextTarget(data, size);
    return 0;
}
