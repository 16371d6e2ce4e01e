// The library log: filter, line format, console streams, the two alternating files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <cctype>
#include <string>
#include <vector>

#include <wcam/wcam_log.h>

#include "log_defaults.h"
#include "log_info_writter.h"
#include "sdk_log.h"

namespace fs = std::filesystem;
using namespace wcam;

namespace {

struct TempDir {
    fs::path path;
    TempDir()
    {
        char tmpl[] = "/tmp/wcam_log_XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
};

std::string readFile(const fs::path &p)
{
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test starts from the log's defaults and leaves them behind.
struct SdkLog : logtest::LogDefaultsFixture {};

} // namespace

// Catches a filter that lets the wrong channel or level through (defaults: rtp and ptp on,
// level 1; the sdk channel is never asked).
TEST_F(SdkLog, LevelFilterDefaults)
{
    struct Case {
        int channel, level, expected;
    };
    const Case cases[] = {{0, 1, 0}, {1, 3, 0}, {0, 0, -1}, {1, 0, -1}, {2, 1, -1}, {7, 3, -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.channel << "," << c.level);
        EXPECT_EQ(sdkLogLevelOff(c.channel, c.level), c.expected);
    }
    WcamLog::getInstance()->enablePtpLog(false);
    EXPECT_EQ(sdkLogLevelOff(1, 3), -1);
    WcamLog::getInstance()->setRtpLogLevel(3);
    EXPECT_EQ(sdkLogLevelOff(0, 2), -1);
    EXPECT_EQ(sdkLogLevelOff(0, 3), 0);
}

// Catches a cut line losing its "]\n" (lines would merge) or exceeding the 512-byte buffer.
TEST_F(SdkLog, LongTextGivesOneLineEndingInNewline)
{
    std::vector<std::string> lines;
    WcamLog::getInstance()->setLineCallback([&](const std::string &l) { lines.push_back(l); });
    std::string text(600, 'x');
    sdkLogWrite(kChannelSdk, kLevelInfo, "tag", text.c_str());
    sdkLog(kChannelPtp, kLevelInfo, nullptr, "%s", text.c_str());
    std::string longTag(700, 't');
    sdkLogWrite(kChannelSdk, kLevelInfo, longTag.c_str(), "short");
    ASSERT_EQ(lines.size(), 3u);
    for (const auto &line : lines) {
        EXPECT_LE(line.size(), 511u);
        EXPECT_EQ(line.back(), '\n');
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
    }
    EXPECT_NE(lines[0].find(" sdk info  [tag: xxx"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].substr(lines[0].size() - 3), "x]\n");
    EXPECT_NE(lines[1].find("[mobile_sdk: "), std::string::npos) << "a null tag becomes mobile_sdk";
    WcamLog::getInstance()->setLineCallback(nullptr);
}

// Catches nothing-by-default being broken, and levels 2/3 going to stdout instead of stderr.
TEST_F(SdkLog, ConsoleLevelsGoToTheirStreams)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    sdkLogWrite(kChannelSdk, kLevelError, "quiet", "not written: no output is on");
    WcamLog::getInstance()->enableConsoleLog(true);
    sdkLogWrite(kChannelPtp, kLevelVerbose, "t", "verbose-line");
    sdkLogWrite(kChannelPtp, kLevelInfo, "t", "info-line");
    sdkLogWrite(kChannelRtp, kLevelWarn, "t", "warn-line");
    sdkLogWrite(kChannelRtp, kLevelError, "t", "error-line");
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.find("not written"), std::string::npos);
    EXPECT_EQ(err.find("not written"), std::string::npos);
    EXPECT_NE(out.find("verbose-line"), std::string::npos);
    EXPECT_NE(out.find("info-line"), std::string::npos);
    EXPECT_NE(err.find("warn-line"), std::string::npos);
    EXPECT_NE(err.find("error-line"), std::string::npos);
    EXPECT_EQ(out.find("warn-line"), std::string::npos);
    EXPECT_EQ(err.find("info-line"), std::string::npos);
}

// Catches the account word in the file name, a directory cut at 256 bytes, and an empty
// directory replacing the pattern.
TEST_F(SdkLog, FileNameAndDirectory)
{
    TempDir dir;
    fs::path deep = dir.path;
    while (deep.string().size() <= 300)
        deep /= std::string(40, 'd');
    fs::create_directories(deep);
    ASSERT_GT(deep.string().size(), 256u);

    LogInfoWritter &writer = SDKLogger::getInstance()->writer();
    WcamLog::getInstance()->setLogDirectory(deep.string());
    WcamLog::getInstance()->enableFileLog(true);
    ASSERT_TRUE(writer.isFileOn());
    WcamLog::getInstance()->setLogDirectory("");
    EXPECT_EQ(writer.pattern(), deep.string());
    sdkLogWrite(kChannelSdk, kLevelInfo, "file", "into the deep folder");

    fs::path expected = deep / ("wcam_sdk_" + writer.startStamp() + "_a.log");
    EXPECT_EQ(writer.currentFileName(), expected.string());
    ASSERT_TRUE(fs::exists(expected));
    EXPECT_NE(readFile(expected).find("into the deep folder"), std::string::npos);
    std::string name = expected.filename().string();
    // Only the prefix, the stamp (yyyy-mm-dd_hh-mm-ss) and the half: no account word.
    const std::string shape = "wcam_sdk_####-##-##_##-##-##_a.log";
    ASSERT_EQ(name.size(), shape.size()) << name;
    for (size_t i = 0; i < shape.size(); ++i)
        EXPECT_TRUE(shape[i] == '#' ? std::isdigit(static_cast<unsigned char>(name[i])) != 0 : name[i] == shape[i])
            << name;
    WcamLog::getInstance()->enableFileLog(false);
    EXPECT_FALSE(writer.isFileOn());
}

// Catches a failed open reported as file output on, or failing silently.
TEST_F(SdkLog, FailedOpenLeavesFileOutputOff)
{
    testing::internal::CaptureStderr();
    WcamLog::getInstance()->setLogDirectory("/nonexistent/wcam/folder");
    WcamLog::getInstance()->enableFileLog(true);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(SDKLogger::getInstance()->writer().isFileOn());
    EXPECT_FALSE(SDKLogger::getInstance()->isFileLogOn());
    EXPECT_NE(err.find("/nonexistent/wcam/folder"), std::string::npos) << err;
}

// Catches a wrong switch size, a half that is not emptied, or the writer not coming back to "a".
TEST_F(SdkLog, FilesAlternateAtTheLimit)
{
    TempDir dir;
    LogInfoWritter &writer = SDKLogger::getInstance()->writer();
    fs::path a = dir.path / ("wcam_sdk_" + writer.startStamp() + "_a.log");
    fs::path b = dir.path / ("wcam_sdk_" + writer.startStamp() + "_b.log");
    { std::ofstream(b) << "stale content of an older run\n"; }

    WcamLog::getInstance()->setLogDirectory(dir.path.string());
    WcamLog::getInstance()->enableFileLog(true);
    std::string text(400, 'y');
    auto fill = [&](const fs::path &p) {
        while (fs::file_size(p) < static_cast<uintmax_t>(LogInfoWritter::kHalfLimit))
            sdkLogWrite(kChannelSdk, kLevelInfo, "fill", text.c_str());
    };
    fill(a);
    sdkLogWrite(kChannelSdk, kLevelInfo, "switch", "first line of b");
    std::string bContent = readFile(b);
    EXPECT_EQ(bContent.find("stale"), std::string::npos);
    EXPECT_NE(bContent.find("first line of b"), std::string::npos);
    EXPECT_EQ(std::count(bContent.begin(), bContent.end(), '\n'), 1);
    EXPECT_LT(fs::file_size(a), static_cast<uintmax_t>(LogInfoWritter::kHalfLimit + 512));

    fill(b);
    sdkLogWrite(kChannelSdk, kLevelInfo, "switch", "back in a");
    std::string aContent = readFile(a);
    EXPECT_EQ(std::count(aContent.begin(), aContent.end(), '\n'), 1);
    EXPECT_NE(aContent.find("back in a"), std::string::npos);
    WcamLog::getInstance()->enableFileLog(false);
}
