// A write that fails while a block is extracted, including the last bytes a file holds back
// until it is closed, stops the extraction with an error instead of counting the file done.
#include <gtest/gtest.h>

#include "foundation/Exceptions.h"
#include "vx/handlers/HandlerHarness.h"

using namespace handler_test;

#ifndef _WIN32
TEST(HandlerOutput, AFullDiskIsAnErrorEvenForTheBytesWrittenAtClose) {
    // /dev/full takes the open and the seek but refuses every write. A small file stays in the
    // output buffer until it is closed; a large one goes out while it is decoded.
    for (const uint32_t size : {100u, 1000000u}) {
        Bytes block = {0, 0};  // a stored block
        Bytes data(size);
        for (uint32_t i = 0; i < size; i++) data[i] = static_cast<uint8_t>(i * 7);
        block.insert(block.end(), data.begin(), data.end());
        vxFile* stream = streamOver(block);
        QuietProgress progress;
        vxVX_DecompressHandler* h = createDecompressHandler(3, stream, &progress);
        h->addFragment(vxString(u"\\dev\\full"), vxString("name"), 0, size, size, 0, crc32Bzip2(data.data(), size),
                       kFragmentWrite | kFragmentCheck);
        uint64_t done = 0;
        uint8_t failed = 0;
        int failCount = 0, doneCount = 0;
        volatile int cancel = 0;
        EXPECT_THROW(h->extract(nullptr, 2, &done, &failed, &failCount, &doneCount, &cancel), vxException)
            << size << " bytes";
        EXPECT_EQ(doneCount, 0) << size << " bytes";
        delete h;
        RefCounted::release(stream);
    }
}
#endif
