// The byte supply that both arithmetic decoders share: they read straight from the source's
// window and hand it back only when it is used up (and once more when they are destroyed).
#pragma once

#include <cstdint>

#include "io/vxFile.h"

namespace codedbytes {

// A source's window holds at most this many bytes; `fetch` leaves the count untouched when
// the window is already full, so the count starts there.
constexpr int kFullWindow = 65536;

// The first window; a source without data is a damaged stream reported as (source, line).
const uint8_t* open(vxIDataSource* source, int& available, const char* sourceName, int line);
// Hands the used window back and takes the next; an exhausted source is reported likewise.
const uint8_t* refill(vxIDataSource* source, int& position, int& available, const char* sourceName, int line);

}  // namespace codedbytes
