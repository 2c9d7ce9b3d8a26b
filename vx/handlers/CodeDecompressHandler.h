// 32-bit x86 code blocks (type 12). The archiver parses each fragment's code into a token
// stream (the skeleton of every instruction: prefixes, opcode, ModRM and SIB, short fields)
// and 24 side streams that group like values: branch targets as instruction indexes, recent
// targets or absolute addresses, displacements and immediates with a one-value cache per kind,
// pointer tables, strings, and the lengths of raw gaps whose bytes come from one more stream.
//
// The handler rebuilds every fragment in four passes over its output, each pass running over
// all fragments before the next starts: (1) tokens, which write the skeleton and leave the
// fields zero; (2) pointer fields; (3) instruction fields, read back from the skeleton; (4) raw
// gaps. The CRCs are then checked by reading the bytes back. Fragments that are not written
// keep their bytes in a memory file until the handler is destroyed.
#pragma once

#include <cstdint>

#include "foundation/Containers.h"
#include "vx/handlers/DecompressHandler.h"
#include "vx/handlers/code/SideStream.h"
#include "vx/handlers/code/X86Opcodes.h"

class vxVX_CodeDecompressHandler : public vxVX_DecompressHandler {
public:
    class X86Decoder;

    vxVX_CodeDecompressHandler(int handlerVersion, vxFile* stream, ProgressReporter* progress);
    ~vxVX_CodeDecompressHandler() override;

    bool extract(TextLogWriter* log, int verbosity, uint64_t* bytesDone, uint8_t* failed, int* failCount,
                 int* doneCount, volatile int* cancel) override;

    x86code::SideStream streams[x86code::kStreamCount];
    vxVector<X86Decoder*, _vector_destroy_delete_pointer<X86Decoder*>> decoders;
    int defaultSize = 4;
    vxFileDataSource* source = nullptr;
    vxIDecompressor* decompressor = nullptr;

private:
    struct Run;

    void openDecompressor();
    void releaseDecompressor();
    // Fills stream `index`; false when the cancel flag stopped it.
    bool readStream(int index);
    // Reads up to `n` little-endian u32 from the data source's window, consuming them; returns
    // how many were there in full.
    int readWindowTable(uint32_t* values, int n);
    // The progress calls before a fragment's pass.
    void beginFragment(const FragmentInfo& f, const Run& run);
    bool report(Run& run, int count);
};
