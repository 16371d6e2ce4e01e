// The process log's one configuration, in a program of its own (it holds for the process).
#include <platform/log.h>

#include "platform/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string readAll(const std::filesystem::path &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// Catches lines missing from the log file or reaching stderr when it is off, and a second
// configuration taking over from the first.
TEST(LogConfiguration, OnceOnlyFileAndStderr)
{
    TempDir dir;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(platform::configureLog({dir.path / "first.log", false}));
    platform::logLine("log-config-test %d", 1);
    EXPECT_FALSE(platform::configureLog({dir.path / "second.log", true}));
    platform::LogCapture capture;
    platform::logLine("log-config-test %d", 2);
    const std::string err = testing::internal::GetCapturedStderr();

    const std::string file = readAll(dir.path / "first.log");
    EXPECT_NE(file.find(" log-config-test 1\n"), std::string::npos) << file;
    EXPECT_NE(file.find(" log-config-test 2\n"), std::string::npos) << file;
    EXPECT_FALSE(std::filesystem::exists(dir.path / "second.log"));
    EXPECT_EQ(err.find("log-config-test"), std::string::npos) << err;
    EXPECT_TRUE(capture.contains("log-config-test 2")) << "captures hear lines kept off stderr";
}
