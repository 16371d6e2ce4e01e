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

// Catches a second copy refused in silence where its user looks: started from the desktop (no
// terminal, no script), it ended with status 3 and a line on stderr that nobody saw. With a
// display a message box titled with the reason comes up (found by its title with xwininfo and
// answered with Return through xdotool); the copy still ends with status 3 and touches nothing. Without a
// display it ends at once, with no box to wait for.
TEST(DataFolder, SecondCopyFromTheDesktopSaysSoInAMessageBox)
{
    TempDir dir;
    const fs::path home = dir.path / "home";
    platform::DataFolderLock first(home);
    ASSERT_EQ(first.state(), platform::DataFolderLock::State::Held) << first.problem();
    ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // the X libraries' own allocations are not ours
    const std::string program = std::string(TAVRIX360_BINARY) + " --home " + home.string();
    // The box is looked for while the copy runs (bounded: 60 s), then answered; the copy's own
    // output and status follow.
    const fs::path steps = dir.path / "second.sh";
    std::ofstream(steps) << program << " > '" << (dir.path / "second.out").string() << "' 2>&1 &\n"
                         << "p=$!\n"
                            "w=\n"
                            "for i in $(seq 600); do\n"
                            "  w=$(xwininfo -name 'Tavrix 360 is already running' 2>/dev/null |"
                            " sed -n 's/^xwininfo: Window id: \\(0x[0-9a-f]*\\) \\(.*\\)$/\\1 \\2/p')\n"
                            "  [ -n \"$w\" ] && break\n"
                            "  kill -0 $p 2>/dev/null || break\n"
                            "  sleep 0.1\n"
                            "done\n"
                            "if [ -n \"$w\" ]; then echo \"box: ${w#* }\"; xdotool key --window ${w%% *} Return 2>/dev/null; fi\n"
                            "for i in $(seq 600); do kill -0 $p 2>/dev/null || break; sleep 0.1; done\n"
                            "kill $p 2>/dev/null\n"
                            "wait $p; echo \"status: $?\"\n";
    const ProgramRun shown = windowrun::runOnOwnXvfb("sh " + steps.string());
    const std::string out = readText(dir.path / "second.out");
    EXPECT_NE(shown.out.find("box: \"Tavrix 360 is already running\"\n"), std::string::npos) << shown.out << out;
    EXPECT_NE(shown.out.find("status: 3\n"), std::string::npos) << shown.out << out;
    EXPECT_NE(out.find("already running on the data folder " + home.string()), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(home / "Photos")) << "the second copy opened the album";

    // No display: nothing to show the box on, and nothing to wait for.
    const std::string bare = "env -u DISPLAY -u WAYLAND_DISPLAY timeout 60 " + program + " 2>&1; echo \"status: $?\"";
    std::string bareOut;
    if (std::FILE *p = ::popen(bare.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, p))
            bareOut += buffer;
        ::pclose(p);
    }
    EXPECT_NE(bareOut.find("status: 3\n"), std::string::npos) << bareOut;
    EXPECT_EQ(bareOut.find("message box"), std::string::npos) << bareOut;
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
