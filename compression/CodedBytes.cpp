/*
 * Fetches byte windows for the arithmetic decoders and reports a source that yields nothing as a
 * data error.
 */
#include "compression/CodedBytes.h"

#include "foundation/Exceptions.h"

namespace codedbytes {

const uint8_t* open(vxIDataSource* source, int& available, const char* sourceName, int line) {
    available = kFullWindow;
    const uint8_t* window = source->fetch(available);
    if (available <= 0) throwDataError(sourceName, line);
    return window;
}

const uint8_t* refill(vxIDataSource* source, int& position, int& available, const char* sourceName, int line) {
    // The used bytes go back first, so that the next window starts after them and position can
    // restart at 0.
    source->consume(position);
    position = 0;
    available = 0;
    const uint8_t* window = source->fetch(available);
    if (available <= 0) {
        available = 0;
        throwDataError(sourceName, line);
    }
    return window;
}

}  // namespace codedbytes
