// Every saved fuzzing input (fuzz/corpus/<harness>) and every minimized crasher
// (tests/data/must-fail/<harness>) runs through its harness's entry point. In the sanitizer
// build this is where a returning fault shows; a must-fail input must also be refused with one
// of the program's own errors.
#include <gtest/gtest.h>

#include <algorithm>

#include "fuzz/FuzzTargets.h"
#include "hardening/HardeningSupport.h"

namespace {

struct Harness {
    const char* name;
    int (*run)(const uint8_t*, size_t);
};

int anyCodec(const uint8_t* data, size_t size) { return vxfuzz::codecTarget(data, size); }

const Harness kHarnesses[] = {
    {"archive", vxfuzz::archiveTarget},       {"codec", anyCodec},
    {"codec_fast", anyCodec},                 {"codec_ppmd", anyCodec},
    {"codec_bitstream", anyCodec},            {"block", vxfuzz::blockTarget},
    {"option_block", vxfuzz::optionBlockTarget}, {"key_text", vxfuzz::keyTextTarget},
};

class HardeningReplay : public ::testing::TestWithParam<Harness> {};

TEST_P(HardeningReplay, CorpusInputsEndCleanly) {
    const Harness& h = GetParam();
    const auto files = hardening::filesIn(hardening::repositoryRoot() / "fuzz" / "corpus" / h.name);
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        const std::vector<uint8_t> bytes = hardening::bytesOf(file);
        const int status = h.run(bytes.data(), bytes.size());
        EXPECT_TRUE(status == 0 || status == 1);
    }
}

TEST_P(HardeningReplay, MustFailInputsAreRefused) {
    const Harness& h = GetParam();
    const auto files = hardening::filesIn(std::filesystem::path(VX_TEST_DATA) / "must-fail" / h.name);
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        const std::vector<uint8_t> bytes = hardening::bytesOf(file);
        EXPECT_EQ(h.run(bytes.data(), bytes.size()), 1) << "the input is no longer refused";
    }
}

INSTANTIATE_TEST_SUITE_P(, HardeningReplay, ::testing::ValuesIn(kHarnesses),
                         [](const ::testing::TestParamInfo<Harness>& info) { return std::string(info.param.name); });

}  // namespace
