// The program on a data folder it cannot have to itself: a second copy started while the first
// holds the folder, and a data folder that cannot be written. Runs tavrix360 under Xvfb.
#include "main/window_run.h"
#include "platform/temp_dir.h"

#include <platform/data_folder.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using windowrun::ProgramRun;
using windowrun::runUnderXvfb;

std::string readText(const fs::path &path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// Catches a second copy of the program on a data folder in use running its launch clean-up
// there: it removed the first copy's export in progress (a date-named file in tmp/) and the
// download it was receiving. The second copy must say that one is running and end at once,
// touching nothing.
TEST(DataFolder, SecondCopyEndsAtOnceAndTouchesNothing)
{
    TempDir dir;
    const fs::path home = dir.path / "home";
    // The first copy: this process holds the folder, as a running program does.
    platform::DataFolderLock first(home);
    ASSERT_EQ(first.state(), platform::DataFolderLock::State::Held) << first.problem();
    fs::create_directories(home / "tmp");
    fs::create_directories(home / "Documents" / "Downloads" / "7");
    const fs::path exporting = home / "tmp" / "20240101120000.MP4";
    const fs::path downloading = home / "Documents" / "Downloads" / "7" / "VID_0007.MP4";
    std::ofstream(exporting) << "half an export";
    std::ofstream(downloading) << "half a download";

    const std::string shot = (dir.path / "second.png").string();
    ProgramRun second = runUnderXvfb("--home " + home.string() + " --screenshot " + shot + " --frames 3");
    EXPECT_EQ(WEXITSTATUS(second.status), 3) << second.out;
    EXPECT_NE(second.out.find("already running on the data folder " + home.string()), std::string::npos) << second.out;
    EXPECT_FALSE(fs::exists(shot)) << "the second copy opened its window";
    EXPECT_EQ(readText(exporting), "half an export");
    EXPECT_EQ(readText(downloading), "half a download");
    EXPECT_FALSE(fs::exists(home / "Photos")) << "the second copy opened the album";
    EXPECT_FALSE(fs::exists(home / "tavrix360.log")) << "the second copy wrote the log";
}

// Catches a data folder that cannot be written ending the program with a line on stderr about
// its temporary folder (the wrong problem), or opening a window whose album is silently empty:
// the window opens and one alert names the cause.
TEST(DataFolder, ReadOnlyDataFolderOpensTheWindowWithItsCause)
{
    TempDir dir;
    const fs::path home = dir.path / "home";
    fs::create_directories(home / "Documents");
    fs::create_directories(home / "tmp");
    ::chmod((home / "tmp").c_str(), 0755);  // as an older version left it
    ::chmod(home.c_str(), 0500);
    // The superuser writes wherever permissions say no: its copy runs without that power.
    const std::string asUser = ::geteuid() == 0 ? "setpriv --bounding-set -dac_override,-dac_read_search " : "";
    const std::string script = (dir.path / "script.txt").string();
    const std::string shot = (dir.path / "shot.png").string();
    std::ofstream(script) << "frames 3\nwait-button OK 30\nscreenshot " + shot + "\n";
    ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // the GL driver's own allocations are not ours
    ProgramRun run = windowrun::runOnOwnXvfb(asUser + TAVRIX360_BINARY + std::string(" --home ") + home.string() +
                                             " --script " + script);
    ::chmod(home.c_str(), 0700);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(fs::exists(shot)) << run.out;
    EXPECT_NE(run.out.find("storage unavailable: the data folder " + home.string() + " cannot be written: Permission denied"),
              std::string::npos)
        << run.out;
}
