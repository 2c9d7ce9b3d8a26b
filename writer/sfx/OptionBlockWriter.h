// Builds the option block the archiver writes behind a self-extractor's image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SfxOptions {
    bool overwrite = false;
    bool fullPaths = true;
    bool skipOptionsDialog = false;
    std::string destination;  // UTF-8 rule: a folder, "." or "?temp?"
    std::string launch;       // UTF-8 file name, may be empty
};

// The length (variable-length integer) followed by the content.
std::vector<uint8_t> encodeOptionBlock(const SfxOptions& options);
