// Utilities: formatting, file tests, free space, durations, digests and the string table.
#include <tavrix_app/shell/animations.h>
#include <tavrix_app/shell/utils.h>

#include "app/app_fixture.h"
#include "platform/installed_services.h"

#include <platform/digest.h>
#include <platform/log.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>

using namespace tavrix;

// Catches wrong splits of seconds, and the hour field cut to two digits.
TEST(Utils, TimeFormats)
{
    struct Case { int seconds; const char *clock; const char *words; };
    const Case kCases[] = {
        {3725, "01:02:05", "1小时2分5秒"},
        {360000, "100:00:00", "100小时0分0秒"},
        {59, "00:00:59", "59秒"},
        {61, "00:01:01", "1分1秒"},
        {3601, "01:00:01", "1小时0分1秒"},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(Utils::timeFormat(c.seconds), c.clock);
        EXPECT_EQ(Utils::timeFormat2(c.seconds), c.words);
    }
}

// Catches a clip under a second shown as 00:00:00 (no length at all), and lengths from one second
// on that are not the plain whole-second clock.
TEST(Utils, LengthFormat)
{
    struct Case {
        double seconds;
        const char *text;
    };
    const Case kCases[] = {
        {0.3, "00:00:00.3"}, {0.99, "00:00:00.9"}, {0.04, "00:00:00.0"}, {0, "00:00:00"},
        {-2, "00:00:00"},    {1.0, "00:00:01"},    {75.9, "00:01:15"},   {3725.5, "01:02:05"},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(Utils::lengthFormat(c.seconds), c.text);
    }
}

// Catches off-by-one band edges of the battery picture.
TEST(Utils, BatteryBands)
{
    const std::pair<int, const char *> kCases[] = {{-5, "battery_0"}, {9, "battery_0"},  {10, "battery_1"},
                                                   {39, "battery_1"}, {40, "battery_2"}, {69, "battery_2"},
                                                   {70, "battery_3"}, {100, "battery_3"}, {101, "battery_4"}};
    for (auto [level, name] : kCases)
        EXPECT_EQ(Utils::getBatteryImage(level), name) << level;
}

// Catches short blocks read out of bounds and markers not at the very ends accepted.
TEST(Utils, JpegMarkers)
{
    struct Case { std::vector<std::uint8_t> data; bool valid; };
    const Case kCases[] = {
        {{0xFF, 0xD8, 0xFF, 0xD9}, true},
        {{0xFF, 0xD8, 0xD9}, false},
        {{0xFF, 0xD8, 0x01, 0xFF, 0xD9, 0x00}, false},
        {{}, false},
    };
    for (const Case &c : kCases) {
        EXPECT_EQ(Utils::isJPEGValid(c.data), c.valid);
        EXPECT_EQ(Utils::isJPEGDataValid(c.data.data(), static_cast<int>(c.data.size())), c.valid);
    }
    EXPECT_FALSE(Utils::isJPEGDataValid(nullptr, 4));
}

// Catches suffix-only tests, case sensitivity and folder names counting.
TEST(Utils, FileTypes)
{
    EXPECT_TRUE(Utils::isVideoFile("/a/CLIP.MP4"));
    EXPECT_TRUE(Utils::isVideoFile("/a/x.mp4.txt"));
    EXPECT_FALSE(Utils::isVideoFile("/a/x.avi"));
    EXPECT_FALSE(Utils::isVideoFile("/a/x.mp4/notes.txt"));
    EXPECT_TRUE(Utils::isImageFile("/b/P.JPEG"));
    EXPECT_FALSE(Utils::isImageFile("/x.jpg/b.png"));
}

// Catches wrong megabyte texts.
TEST(Utils, SizeFormat)
{
    EXPECT_EQ(Utils::sizeFormat(1048576), "1.0M");
    EXPECT_EQ(Utils::sizeFormat(0), "0.0M");
    EXPECT_EQ(Utils::sizeFormat(1572864), "1.5M");
}

// Catches an hour field on the 12-hour clock: 01:05:09 and 13:05:09 must differ.
TEST(Utils, DateStringIs24Hour)
{
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    std::tm t{};
    t.tm_year = 2016 - 1900, t.tm_mon = 2, t.tm_mday = 4, t.tm_hour = 13, t.tm_min = 5, t.tm_sec = 9;
    std::time_t afternoon = timegm(&t);
    EXPECT_EQ(Utils::dateString(afternoon), "20160304130509");
    EXPECT_EQ(Utils::dateString(afternoon - 12 * 3600), "20160304010509");
    ::setenv("TZ", "Asia/Tokyo", 1);
    ::tzset();
    EXPECT_EQ(Utils::dateString(afternoon), "20160304220509");
    ::unsetenv("TZ");
    ::tzset();
    EXPECT_EQ(Utils::dateString().size(), 14u);
}

// Catches a failed query reported as a huge free space.
TEST(Utils, FreeSpace)
{
    EXPECT_EQ(Utils::availableDiskSize("/no/such/folder"), -1);
    EXPECT_EQ(Utils::getSystemFreeSpace("/no/such/folder"), 0);
    EXPECT_GT(Utils::availableDiskSize("/tmp"), 0);
    TempDir dir;
    std::ofstream(dir.path / "f") << "x";
    Utils::removeLocalFile((dir.path / "f").string());
    Utils::removeLocalFile((dir.path / "missing").string());
    EXPECT_FALSE(std::filesystem::exists(dir.path / "f"));
}

// Catches a removal of the program's temporary files that goes through a linked tmp/ (and
// deletes a file of the folder it points at), removes a folder with its contents, or follows a
// link at the end to the file it points at.
TEST(Utils, RemoveLocalFileRemovesOnlyOwnRegularFiles)
{
    namespace fs = std::filesystem;
    TempDir data, users;
    ASSERT_TRUE(platform::Paths::init(data.path.string()));
    const fs::path tmp = platform::Paths::tmp();
    std::ofstream(tmp / "20240101120000.MP4") << "export";
    fs::create_directories(tmp / "folder");
    std::ofstream(tmp / "folder" / "inside") << "x";
    std::ofstream(users.path / "target.MP4") << "the user's";
    fs::create_symlink(users.path / "target.MP4", tmp / "link.MP4");
    std::ofstream(users.path / "outside.MP4") << "outside";
    struct Case {
        fs::path path;
        bool removed;
    };
    const Case cases[] = {
        {tmp / "20240101120000.MP4", true},
        {tmp / "folder", false},
        {tmp / "link.MP4", false},
        {users.path / "outside.MP4", true},
        {tmp / "missing.MP4", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.string());
        const bool before = fs::exists(fs::symlink_status(c.path));
        Utils::removeLocalFile(c.path.string());
        EXPECT_EQ(before && !fs::exists(fs::symlink_status(c.path)), c.removed);
    }
    EXPECT_TRUE(fs::exists(tmp / "folder" / "inside"));
    EXPECT_TRUE(fs::exists(users.path / "target.MP4"));

    // tmp/ a link to the user's folder: nothing is removed through it.
    fs::remove_all(tmp);
    fs::create_directory_symlink(users.path, tmp);
    std::ofstream(users.path / "20240101120001.MP4") << "the user's, named like an export";
    Utils::removeLocalFile((tmp / "20240101120001.MP4").string());
    EXPECT_TRUE(fs::exists(users.path / "20240101120001.MP4"));
    fs::remove(tmp);
}

// Catches throwing on huge digit runs and wrong minute/second reading.
TEST(Utils, VideoSiteDurations)
{
    const std::pair<std::string, std::string> kCases[] = {
        {"PT4M13S", "4:13"}, {"pt4m3s", "4:03"}, {"PTM5S", "0:05"}, {"PT45S", "(Unknown)"},
        {"", "(Unknown)"},   {"PT1H2M3S", "(Unknown)"},
        {"PT" + std::string(30, '9') + "M5S", "2147483647:05"},
    };
    platform::LogCapture quiet(platform::LogCapture::Quiet);
    for (const auto &[input, expected] : kCases)
        EXPECT_EQ(Utils::humanReadableFromYouTubeTime(input), expected) << input;
}

// Catches wrong digests, bytes after a NUL counted, and the key not coming from the settings.
TEST(Utils, Digests)
{
    EXPECT_EQ(md5Encrypt("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(md5Encrypt(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(md5Encrypt(std::string("abc\0def", 7)), "900150983cd24fb0d6963f7d28e17f72");
    platform::AppSettings settings(appSettingDefaults(), "");
    EXPECT_EQ(hmacSha1(settings, "data"), platform::hmacSha1Hex("pubSeal", "data"));
    EXPECT_EQ(hmacSha1(settings, std::string("data\0x", 6)), platform::hmacSha1Hex("pubSeal", "data"));
    EXPECT_EQ(hmacSha1(settings, "data").size(), 40u);
}

// Catches a text the code looks up that the string table lacks (it would show as its key).
TEST(Strings, EveryLookedUpKeyIsInTheTable)
{
    const char *source = std::getenv("TAVRIX_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    ASSERT_TRUE(platform::loadStrings(std::filesystem::path(source) / "resources/strings/en.json"));
    std::regex lookup(R"re(\bL\("((?:[^"\\]|\\.)*)"\))re");
    int found = 0;
    for (const char *folder : {"app", "main", "platform"}) {
        std::filesystem::path root = std::filesystem::path(source) / folder;
        if (!std::filesystem::exists(root))
            continue;
        for (const auto &entry : std::filesystem::recursive_directory_iterator(root)) {
            if (entry.path().extension() != ".cpp" && entry.path().extension() != ".h")
                continue;
            std::ifstream in(entry.path());
            std::stringstream text;
            text << in.rdbuf();
            std::string s = text.str();
            for (auto it = std::sregex_iterator(s.begin(), s.end(), lookup); it != std::sregex_iterator(); ++it) {
                ++found;
                EXPECT_TRUE(platform::hasString((*it)[1].str())) << (*it)[1].str() << " in " << entry.path();
            }
        }
    }
    EXPECT_GT(found, 3);
}

// Catches a key written twice in the string table with different texts: the table keeps one of
// them by the parser's choice, so the text a screen shows depends on the file's order, and an
// edit of the other one changes nothing.
TEST(Strings, EveryKeyIsWrittenOnce)
{
    const char *source = std::getenv("TAVRIX_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    std::ifstream in(std::filesystem::path(source) / "resources/strings/en.json");
    std::map<std::string, int> seen;
    int depth = 0;
    const auto parsed = nlohmann::json::parse(
        in,
        [&](int d, nlohmann::json::parse_event_t event, nlohmann::json &value) {
            depth = d;
            if (event == nlohmann::json::parse_event_t::key && depth == 1)
                ++seen[value.get<std::string>()];
            return true;
        },
        /*allow_exceptions=*/false);
    ASSERT_TRUE(parsed.is_object());
    EXPECT_GT(seen.size(), 100u);
    for (const auto &[key, count] : seen)
        EXPECT_EQ(count, 1) << key << " is written " << count << " times";
}
