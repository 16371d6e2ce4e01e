// The desktop's URL opener: a finished opener is reaped without waiting for the next open, and
// one that failed is told to its owner.
#include "installed_services.h"
#include "temp_dir.h"

#include <platform/main_queue.h>
#include <platform/share/url_opener.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Defunct children of this process, read from /proc.
int defunctChildren()
{
    int count = 0;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator("/proc", ec)) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // "pid (comm) state ppid ...": the command may hold spaces and parentheses.
        const auto close = line.rfind(')');
        if (close == std::string::npos || close + 4 >= line.size())
            continue;
        const char state = line[close + 2];
        const long ppid = std::strtol(line.c_str() + close + 4, nullptr, 10);
        if (state == 'Z' && ppid == static_cast<long>(::getpid()))
            ++count;
    }
    return count;
}

}  // namespace

// Catches an opener left defunct until the next open: a stand-in xdg-open that exits after open()
// has returned is reaped while the main queue runs.
TEST(UrlOpenerReaping, FinishedOpenerIsReapedWithoutAnotherOpen)
{
    TempDir dir;
    const auto fake = dir.path / "xdg-open";
    // The stand-in waits (30 s at most) for the test's word before it exits: open() itself must
    // find it still running, so that only a later reap can collect it.
    const auto go = dir.path / "go";
    std::ofstream(fake) << "#!/bin/sh\nn=0\nwhile [ ! -e '" << go.string()
                        << "' ] && [ $n -lt 600 ]; do sleep 0.05; n=$((n+1)); done\nexit 0\n";
    std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
    const char *oldPath = std::getenv("PATH");
    const std::string savedPath = oldPath ? oldPath : "";
    ::setenv("PATH", (dir.path.string() + ":" + savedPath).c_str(), 1);
    auto queue = std::make_shared<platform::MainQueue>();
    platform::Services services;
    services.mainQueue = queue;
    InstalledServices installed(std::move(services));
    queue->bindToCurrentThread();

    ASSERT_EQ(defunctChildren(), 0);
    platform::share::SystemUrlOpener opener;
    EXPECT_TRUE(opener.open("file://" + (dir.path / "clip.mp4").string()));
    ::setenv("PATH", savedPath.c_str(), 1);
    std::ofstream(go) << "go\n";
    // Until the stand-in has exited (seen without reaping it), there is nothing to reap yet.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    siginfo_t info{};
    while (std::chrono::steady_clock::now() < deadline) {
        info.si_pid = 0;
        if (::waitid(P_ALL, 0, &info, WEXITED | WNOWAIT | WNOHANG) == 0 && info.si_pid != 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(info.si_pid, 0) << "the stand-in opener did not exit";
    EXPECT_EQ(defunctChildren(), 1);
    EXPECT_TRUE(queue->runUntil([] { return defunctChildren() == 0; }, std::chrono::seconds(30)))
        << "the finished opener was left defunct";
}

// Catches a failed open reported as begun: with no application for the file, xdg-open ends with
// status 3 and the share sheet's "Opening with the desktop's application" stood alone. The
// owner's handler hears of it on the main queue, once, with the URL and the status.
TEST(UrlOpenerReaping, FailedOpenerIsToldToItsOwner)
{
    TempDir dir;
    const auto fake = dir.path / "xdg-open";
    std::ofstream(fake) << "#!/bin/sh\nexit 3\n";
    std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
    const char *oldPath = std::getenv("PATH");
    const std::string savedPath = oldPath ? oldPath : "";
    ::setenv("PATH", (dir.path.string() + ":" + savedPath).c_str(), 1);
    auto queue = std::make_shared<platform::MainQueue>();
    platform::Services services;
    services.mainQueue = queue;
    InstalledServices installed(std::move(services));
    queue->bindToCurrentThread();

    std::vector<std::pair<std::string, int>> failures;
    platform::share::SystemUrlOpener opener(
        [&failures](const std::string &url, int status) { failures.emplace_back(url, status); });
    const std::string url = "file://" + (dir.path / "clip.mp4").string();
    EXPECT_TRUE(opener.open(url));
    ::setenv("PATH", savedPath.c_str(), 1);
    EXPECT_TRUE(queue->runUntil([&] { return !failures.empty(); }, std::chrono::seconds(30)))
        << "the failed opener was not told";
    queue->runUntil([] { return defunctChildren() == 0; }, std::chrono::seconds(30));
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].first, url);
    EXPECT_EQ(failures[0].second, 3);
}
