/*
 * Packs three switches into the low bits of one byte, adds both strings, each closed by a zero
 * byte, and puts the content's length in front. Default options give length 3, then 2, 0, 0.
 */
#include "writer/sfx/OptionBlockWriter.h"

#include "io/VarInt.h"

std::vector<uint8_t> encodeOptionBlock(const SfxOptions& o) {
    std::vector<uint8_t> content;
    content.push_back(static_cast<uint8_t>((o.overwrite ? 1 : 0) | (o.fullPaths ? 2 : 0) |
                                           (o.skipOptionsDialog ? 4 : 0)));
    content.insert(content.end(), o.destination.begin(), o.destination.end());
    content.push_back(0);
    content.insert(content.end(), o.launch.begin(), o.launch.end());
    content.push_back(0);
    std::vector<uint8_t> out;
    writeVarU32(out, static_cast<uint32_t>(content.size()));
    out.insert(out.end(), content.begin(), content.end());
    return out;
}
