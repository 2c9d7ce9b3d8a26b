// vxIDecompressor: one coded stream, decoded on demand.
#pragma once

#include <cstdint>

class vxIDecompressor {
public:
    // Answers interface ids 1, 2 and 111 with the object itself (Ulmix: 1, 2 and 110).
    virtual void* queryInterface(int id) { return (id == 1 || id == 2 || id == 111) ? this : nullptr; }
    // Destroys the decompressor and everything it owns.
    virtual void release() { delete this; }
    // Writes exactly the next `count` decoded bytes; a damaged stream throws (message 17).
    virtual void decompress(uint8_t* out, uint32_t count) = 0;

protected:
    virtual ~vxIDecompressor() = default;
};

// Ends a decompressor where nothing may be thrown (destructors, clean-up on an error already
// on its way). `release` of a decoder that drains its stream to an end mark reports damage it
// meets there; a destructor that let it through would end the program.
inline void releaseQuietly(vxIDecompressor* d) noexcept {
    try {
        d->release();
    } catch (...) {
    }
}
