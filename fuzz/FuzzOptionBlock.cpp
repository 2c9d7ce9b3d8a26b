// libFuzzer harness: a self-extractor's image and option block.
#include "fuzz/AsanOptions.h"
#include "fuzz/FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vxfuzz::optionBlockTarget(data, size);
    return 0;
}
