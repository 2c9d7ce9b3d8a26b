// libFuzzer harness: fragment records and a block through the block-type factory.
#include "fuzz/AsanOptions.h"
#include "fuzz/FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vxfuzz::blockTarget(data, size);
    return 0;
}
