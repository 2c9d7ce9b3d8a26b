// Small helpers shared by the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/vxString.h"

namespace testing_support {

// A fresh, empty folder for one test, '\' separated as the program's paths are.
vxString freshFolder(const std::string& name);
std::vector<uint8_t> readWholeFile(const vxString& path);
void writeWholeFile(const vxString& path, const std::vector<uint8_t>& bytes);
// The test data folder (tests/data), '\' separated.
vxString dataPath(const std::string& relative);
// Index of the first differing byte, or -1 when equal (a longer vector differs at the
// shorter one's end).
long long firstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

}  // namespace testing_support
