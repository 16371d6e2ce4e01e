// The camsim program's command line: a calibration given with --calibration is what the card's
// CONFIG.INI serves (fetched with the curl program); a file it cannot serve stops the program.
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

struct ProgramDir {
    ProgramDir()
    {
        path = fs::temp_directory_path() /
               ("camsim-program-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(path);
    }
    ~ProgramDir() { fs::remove_all(path); }
    fs::path path;
};

std::string readText(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

// Catches CONFIG.INI still served as filler with --calibration given (no application could read
// the simulator's calibration, so every live view against the program failed).
TEST(CamsimProgram, CalibrationFileIsServedAsConfigIni)
{
    ProgramDir dir;
    const std::string calibration = "[calibration]\nrecord=0123456789abcdef\n";
    std::ofstream(dir.path / "cal.ini", std::ios::binary) << calibration;
    // The shell prints its own id before it becomes the program, then the program its ports.
    const std::string command = "echo $$; exec " + std::string(CAMSIM_BINARY) + " --calibration " +
                                (dir.path / "cal.ini").string();
    std::FILE *out = ::popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    char line[256] = {};
    ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
    const pid_t pid = static_cast<pid_t>(std::atol(line));
    ASSERT_GT(pid, 0);
    unsigned ptp = 0, ftp = 0;
    const bool ports = std::fgets(line, sizeof line, out) && std::sscanf(line, "camsim: ptp %u ftp %u", &ptp, &ftp) == 2;
    int fetched = -1;
    if (ports) {
        const std::string fetch = "curl -s -S --max-time 20 'ftp://vavuvuv:vavuvuv@127.0.0.1:" + std::to_string(ftp) +
                                  "/MISC/CONFIG.INI' -o " + (dir.path / "got.ini").string() + " 2>/dev/null";
        const int status = std::system(fetch.c_str());
        fetched = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ::kill(pid, SIGTERM);
    const int status = ::pclose(out);
    ASSERT_TRUE(ports) << "the program did not print its ports: " << line;
    ASSERT_EQ(fetched, 0);
    EXPECT_EQ(readText(dir.path / "got.ini"), calibration);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a stop by SIGTERM ends the program cleanly";
}

// Catches a calibration that cannot be served (missing, empty) taken silently: the program would
// run with filler in CONFIG.INI while its user believes the calibration is there.
TEST(CamsimProgram, CalibrationThatCannotBeServedStopsTheProgram)
{
    ProgramDir dir;
    std::ofstream(dir.path / "empty.ini").flush();
    for (const fs::path &file : {dir.path / "missing.ini", dir.path / "empty.ini"}) {
        const std::string command = std::string(CAMSIM_BINARY) + " --calibration " + file.string() + " 2>/dev/null";
        const int status = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << file;
    }
}
