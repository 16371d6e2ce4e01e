// Replays a fuzz target's seed corpus (TAVRIX_FUZZ_CORPUS) through its entry point, so the seeds
// run in every test build, sanitizers included. The build renames each target's entry point after
// its replay (TAVRIX_FUZZ_REPLAY), so the replays of one label share a test program.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

// Catches a parser that crashes or over-reads (under ASan) on a known input.
TEST(FuzzReplay, TAVRIX_FUZZ_REPLAY)
{
    int seeds = 0;
    for (const auto &entry : std::filesystem::directory_iterator(TAVRIX_FUZZ_CORPUS)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(entry.path().string());
        EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
        ++seeds;
    }
    EXPECT_GT(seeds, 0);
    EXPECT_EQ(LLVMFuzzerTestOneInput(nullptr, 0), 0);
}
