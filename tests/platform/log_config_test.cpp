// The process log's one configuration, in a program of its own (it holds for the process).
#include <platform/fault_points.h>
#include <platform/log.h>
#include <platform/services.h>

#include "platform/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <cstdlib>
#include <unistd.h>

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

// The child of LinesTheFileCannotTakeAreSaidLost: a process of its own, whose log is not
// configured yet, writes three lines to the log file the parent names, the second failing.
TEST(LogConfiguration, DISABLED_ChildWritesThroughAFault)
{
    const char *file = std::getenv("TAVRIX_LOG_FAULT_FILE");
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(platform::configureLog({file, false}));
    platform::Services services;
    services.faultPoints = std::make_shared<platform::FaultPoints>(platform::FaultKind::NoSpace, 2);
    platform::Services::install(std::move(services));
    platform::logLine("log-fault-test one");
    platform::logLine("log-fault-test two");  // the second write point fails
    platform::logLine("log-fault-test three");
    platform::Services::uninstall();
}

// Catches a log file write that bypasses the storage fault checks (so no test could see what a
// full disk does to it), and a line the file could not take that vanishes without a word: the
// loss is said once on stderr, and the file says how many lines it missed and why. The log is
// configured once per process, so a child process of its own does the writing.
TEST(LogConfiguration, LinesTheFileCannotTakeAreSaidLost)
{
    TempDir dir;
    const std::filesystem::path file = dir.path / "app.log", err = dir.path / "stderr.txt";
    const std::string command = "TAVRIX_LOG_FAULT_FILE='" + file.string() + "' /proc/" + std::to_string(::getpid()) +
                                "/exe --gtest_also_run_disabled_tests"
                                " --gtest_filter=LogConfiguration.DISABLED_ChildWritesThroughAFault >/dev/null 2>'" +
                                err.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << readAll(err);
    const std::string log = readAll(file), said = readAll(err);
    const std::string cause = std::strerror(ENOSPC);
    EXPECT_NE(log.find(" log-fault-test one\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("log-fault-test two"), std::string::npos) << log;
    EXPECT_NE(log.find(" the log missed 1 line(s): " + cause + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" log-fault-test three\n"), std::string::npos) << log;
    EXPECT_NE(said.find("the log file cannot be written: " + cause), std::string::npos) << said;
}
