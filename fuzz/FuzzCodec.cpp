// libFuzzer harness: a codec header, a decoded size and a coded stream (VX_FUZZ_CODEC_FAMILY
// limits it to one family of codecs).
#include "fuzz/AsanOptions.h"
#include "fuzz/FuzzTargets.h"

#ifndef VX_FUZZ_CODEC_FAMILY
#define VX_FUZZ_CODEC_FAMILY 0
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vxfuzz::codecTarget(data, size, VX_FUZZ_CODEC_FAMILY);
    return 0;
}
