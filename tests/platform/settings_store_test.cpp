// User defaults, application settings, the string table and the data folder.
#include <platform/app_settings.h>
#include <platform/fileio.h>
#include <platform/json_read.h>
#include <platform/log.h>
#include <platform/paths.h>
#include <platform/strings.h>
#include <platform/user_defaults.h>

#include "platform/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace platform;
namespace fs = std::filesystem;

// Catches a missing key reading as an empty value, type confusion, and values lost on reopen.
TEST(UserDefaults, TypedValuesSurviveReopen)
{
    TempDir dir;
    fs::path file = dir.path / "defaults.json";
    {
        UserDefaults d(file);
        EXPECT_FALSE(d.getString("DeviceUUID").has_value());
        d.setString("empty", "");
        d.setBool("LoadGuide", true);
        d.setInt("controller_sum", 7);
        d.setDouble("ratio", 0.5);
        d.setString("gone", "x");
        d.remove("gone");
    }
    UserDefaults d(file);
    EXPECT_EQ(d.getString("empty"), std::optional<std::string>(""));
    EXPECT_EQ(d.getBool("LoadGuide"), std::optional<bool>(true));
    EXPECT_EQ(d.getInt("controller_sum"), std::optional<std::int64_t>(7));
    EXPECT_EQ(d.getDouble("ratio"), std::optional<double>(0.5));
    EXPECT_EQ(d.getDouble("controller_sum"), std::optional<double>(7.0));
    EXPECT_FALSE(d.getBool("controller_sum").has_value());
    EXPECT_FALSE(d.getString("gone").has_value());
    EXPECT_FALSE(fs::exists(dir.path / "defaults.json.tmp"));
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Catches an unreadable file crashing the store or being silently overwritten.
TEST(UserDefaults, UnparsableFileIsMovedAside)
{
    TempDir dir;
    fs::path file = dir.path / "defaults.json";
    std::ofstream(file) << "{ not json";
    LogCapture capture;
    UserDefaults d(file);
    const std::vector<std::string> log = capture.lines();
    EXPECT_FALSE(d.getBool("LoadGuide").has_value());
    EXPECT_TRUE(fs::exists(dir.path / "defaults.json.bad"));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find(".bad"), std::string::npos);
    d.setBool("LoadGuide", true);
    EXPECT_EQ(UserDefaults(file).getBool("LoadGuide"), std::optional<bool>(true));
}

namespace {

// `{"key": [[...[1]...]]}` with `levels` arrays: valid JSON at any depth.
std::string nestedInObject(int levels)
{
    return "{\"key\": " + std::string(levels, '[') + "1" + std::string(levels, ']') + "}";
}

// A valid flat object of about `bytes` bytes.
std::string largeObject(std::size_t bytes)
{
    return "{\"key\": \"" + std::string(bytes, 'x') + "\"}";
}

}  // namespace

// Catches a valid but absurd file being loaded: nested 2,000 levels deep it is later written back
// with indentation growing with depth (a 1 MB file 100,000 deep makes gigabytes and hangs the
// start), and one far larger than the store ever writes is read whole before the window opens.
// Files within the bounds are still loaded.
TEST(UserDefaults, DeepOrHugeFileIsMovedAside)
{
    struct Case {
        const char *name;
        std::string text;
        bool kept;
    };
    const Case kCases[] = {
        {"nested 2,000 deep", nestedInObject(2000), false},
        {"nested just past the bound", nestedInObject(kJsonMaxDepth), false},
        {"nested at the bound", nestedInObject(kJsonMaxDepth - 1), true},
        {"larger than the cap", largeObject(UserDefaults::kDefaultsMaxBytes), false},
        {"just under the cap", largeObject(UserDefaults::kDefaultsMaxBytes - 200), true},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::path file = dir.path / "defaults.json";
        std::ofstream(file) << c.text;
        std::string log;
        {
            LogCapture capture;
            UserDefaults d(file);
            d.setBool("LoadGuide", true);
            log = capture.text();
        }
        EXPECT_EQ(fs::exists(dir.path / "defaults.json.bad"), !c.kept);
        EXPECT_EQ(log.find(".bad") != std::string::npos, !c.kept) << log;
        UserDefaults reopened(file);
        EXPECT_EQ(reopened.getBool("LoadGuide"), std::optional<bool>(true));
        std::ifstream in(file);
        std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(written.find("\"key\"") != std::string::npos, c.kept);
    }
}

// Catches a number out of range reading as some other number instead of as no value.
TEST(UserDefaults, NumbersOutOfRangeReadAsNoValue)
{
    TempDir dir;
    fs::path file = dir.path / "defaults.json";
    std::ofstream(file) << R"({"big": 18446744073709551615, "huge": 1e300, "fine": 9007199254740993})";
    UserDefaults d(file);
    EXPECT_FALSE(d.getInt("big").has_value());
    EXPECT_FALSE(d.getInt("huge").has_value());
    EXPECT_EQ(d.getInt("fine"), std::optional<std::int64_t>(9007199254740993));
    EXPECT_EQ(d.getDouble("huge"), std::optional<double>(1e300));
}

// Catches torn writes: a process killed between the temporary write and the rename keeps the old values.
TEST(UserDefaults, KillMidWriteKeepsOldValues)
{
    TempDir dir;
    fs::path file = dir.path / "defaults.json";
    {
        UserDefaults d(file);
        d.setString("last_camera_name", "old");
        d.setInt("controller_sum", 1);
    }
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        UserDefaults d(file, [](const fs::path &) { ::kill(::getpid(), SIGKILL); });
        d.setString("last_camera_name", "new");
        _exit(0);  // not reached
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    UserDefaults d(file);
    EXPECT_EQ(d.getString("last_camera_name"), std::optional<std::string>("old"));
    EXPECT_EQ(d.getInt("controller_sum"), std::optional<std::int64_t>(1));
}

// Catches lost updates when several threads write at once.
TEST(UserDefaults, ConcurrentWritersAllLand)
{
    TempDir dir;
    fs::path file = dir.path / "defaults.json";
    {
        UserDefaults d(file);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < 20; ++i)
                    d.setInt("k" + std::to_string(t) + "_" + std::to_string(i), i);
            });
        for (auto &th : threads)
            th.join();
    }
    UserDefaults d(file);
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ(d.getInt("k" + std::to_string(t) + "_" + std::to_string(i)), std::optional<std::int64_t>(i));
}

// Catches overrides not applied, a default taken for a user's setting, and a secret value
// reaching the log.
TEST(AppSettings, FileOverridesDefaultsAndSecretsStayOutOfTheLog)
{
    TempDir dir;
    fs::path file = dir.path / "settings.json";
    std::ofstream(file) << R"({"camera_address": "127.0.0.1", "ptp_port": 15741, "share_app_secret": "s3cr3t-override"})";
    AppSettings settings({{"camera_address", "192.168.1.1", false},
                          {"ptp_port", "15740", false},
                          {"share_app_secret", "c0ffee-default", true},
                          {"hmac_key", "key-default", true}},
                         file);
    EXPECT_EQ(settings.get("camera_address"), "127.0.0.1");
    EXPECT_EQ(settings.get("ptp_port"), "15741");
    EXPECT_EQ(settings.get("share_app_secret"), "s3cr3t-override");
    EXPECT_EQ(settings.get("hmac_key"), "key-default");
    EXPECT_EQ(settings.get("unknown"), "");
    EXPECT_TRUE(settings.isSecret("share_app_secret"));
    // Only what the file set counts as set by the user: the demo camera runs when nothing is.
    EXPECT_TRUE(settings.fromFile("camera_address"));
    EXPECT_TRUE(settings.fromFile("ptp_port"));
    EXPECT_FALSE(settings.fromFile("hmac_key"));
    EXPECT_FALSE(settings.fromFile("unknown"));
    LogCapture capture;
    settings.logSummary();
    const std::string log = capture.text();
    EXPECT_NE(log.find("camera_address = 127.0.0.1"), std::string::npos);
    EXPECT_EQ(log.find("s3cr3t-override"), std::string::npos);
    EXPECT_EQ(log.find("key-default"), std::string::npos);
    EXPECT_NE(log.find("hmac_key = ***"), std::string::npos);
}

// Catches settings.json being read whole however large, or taken however deeply nested: such a file
// is logged and ignored, the built-in values stay.
TEST(AppSettings, DeepOrHugeFileIsIgnored)
{
    const std::pair<const char *, std::string> kCases[] = {
        {"nested 2,000 deep", nestedInObject(2000)},
        {"larger than the cap", largeObject(AppSettings::kSettingsMaxBytes)},
    };
    for (const auto &[name, text] : kCases) {
        SCOPED_TRACE(name);
        TempDir dir;
        fs::path file = dir.path / "settings.json";
        std::ofstream(file) << text;
        LogCapture capture;
        AppSettings settings({{"camera_address", "192.168.1.1", false}}, file);
        const std::string log = capture.text();
        EXPECT_FALSE(settings.has("key"));
        EXPECT_EQ(settings.get("camera_address"), "192.168.1.1");
        EXPECT_NE(log.find("cannot be read"), std::string::npos) << log;
    }
}

// Catches a missing key showing as nothing instead of as the key itself.
TEST(Strings, MissingKeyGivesTheKey)
{
    TempDir dir;
    std::ofstream(dir.path / "en.json") << R"({"confirm": "OK"})";
    ASSERT_TRUE(loadStrings(dir.path / "en.json"));
    EXPECT_EQ(L("confirm"), "OK");
    EXPECT_EQ(L("no_such_key"), "no_such_key");
    EXPECT_FALSE(loadStrings(dir.path / "missing.json"));
    EXPECT_EQ(L("confirm"), "confirm");
}

// Catches the wrong precedence of --home, $TAVRIX360_HOME and $XDG_DATA_HOME, and a shared tmp.
TEST(Paths, HomePrecedenceAndPrivateTmp)
{
    TempDir dir;
    ::setenv("TAVRIX360_HOME", (dir.path / "env").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir.path / "xdg").c_str(), 1);
    EXPECT_EQ(Paths::resolveHome(std::string((dir.path / "arg").string())), dir.path / "arg");
    EXPECT_EQ(Paths::resolveHome(std::nullopt), dir.path / "env");
    ::unsetenv("TAVRIX360_HOME");
    EXPECT_EQ(Paths::resolveHome(std::nullopt), dir.path / "xdg" / "tavrix360");
    ASSERT_TRUE(Paths::init(std::string((dir.path / "arg").string())));
    EXPECT_TRUE(fs::is_directory(Paths::documents()));
    struct stat st{};
    ASSERT_EQ(::stat(Paths::tmp().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}
