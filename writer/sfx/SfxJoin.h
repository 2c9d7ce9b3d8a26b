// Joins a stub, an option block and an archive's first volume into a self-extractor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The volume's archive data (from its recorded data start) is moved behind the stub and the
// option block; its trailer then records the new data start and a new volume digest.
// Returns false (with `error` set) when the volume has no valid trailer.
bool joinSelfExtractor(const std::vector<uint8_t>& stub, const std::vector<uint8_t>& optionBlock,
                       const std::vector<uint8_t>& firstVolume, std::vector<uint8_t>& out, std::string& error);
