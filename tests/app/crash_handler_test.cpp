// Crash handlers, in child processes: each crash writes one report and ends by its signal.
#include <tavrix_app/shell/crash_handler.h>

#include "platform/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The sanitizers must leave these signals to the handlers under test.
extern "C" const char *__asan_default_options()
{
    return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_abort=0:handle_sigill=0:detect_leaks=0";
}

using namespace tavrix;

namespace {

struct Outcome {
    bool signaled = false;
    int signal = 0;
    int exitCode = -1;
    std::string report;
};

volatile int gSink = 0;
volatile bool gStop = false;

int recurse(int depth)
{
    if (gStop)
        return 0;
    volatile char pad[1024];
    pad[0] = static_cast<char>(depth);
    return recurse(depth + 1) + pad[0];
}

// A real fault the sanitizers do not intercept: a store to a page without access.
void touchUnmapped()
{
    void *page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int *>(page) = 1;
}

// Nothing can catch it: the exception leaves a thread's function.
void throwUncaught()
{
    std::thread([] { throw std::runtime_error("boom"); }).join();
}

// Runs `crash` in a child with the handlers installed (allowing `entryLimit` entries); waits at
// most 20 s.
Outcome runChild(const std::function<void()> &crash, int entryLimit = kCrashHandlerEntryLimit)
{
    TempDir dir;
    std::string report = (dir.path / "crash-report.txt").string();
    pid_t child = fork();
    if (child == 0) {
        installCrashHandlers(report, {"The application crashed.", "Signal %d was raised."}, entryLimit);
        crash();
        _exit(0);
    }
    Outcome out;
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            ADD_FAILURE() << "child did not end in time";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // polling a child, not synchronising threads
    }
    out.signaled = WIFSIGNALED(status);
    out.signal = out.signaled ? WTERMSIG(status) : 0;
    out.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(report);
    std::stringstream text;
    text << in.rdbuf();
    out.report = text.str();
    return out;
}

}  // namespace

// Catches a crash that is not reported, reported in the wrong form, or not ending by its signal.
TEST(CrashHandler, EachCrashReportsAndDiesByItsSignal)
{
    struct Case {
        const char *name;
        std::function<void()> crash;
        int signal;
        std::string reason;
    };
    const Case kCases[] = {
        {"real SIGSEGV", [] { touchUnmapped(); }, SIGSEGV, "Signal 11 was raised."},
        {"raised SIGFPE", [] { raise(SIGFPE); }, SIGFPE, "Signal 8 was raised."},
        {"raised SIGBUS", [] { raise(SIGBUS); }, SIGBUS, "Signal 7 was raised."},
        {"raised SIGABRT", [] { raise(SIGABRT); }, SIGABRT, "Signal 6 was raised."},
        {"stack overflow", [] { gSink = recurse(0); }, SIGSEGV, "Signal 11 was raised."},
        {"uncaught exception", [] { throwUncaught(); }, SIGABRT, "std::runtime_error: boom"},
        {"stack overflow on a worker thread",
         [] {
             std::thread worker([] {
                 setUpCrashStackForThisThread();
                 gSink = recurse(0);
             });
             worker.join();
         },
         SIGSEGV, "Signal 11 was raised."},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        Outcome out = runChild(c.crash);
        EXPECT_TRUE(out.signaled);
        EXPECT_EQ(out.signal, c.signal);
        EXPECT_EQ(out.report.rfind("The application crashed.\nError:" + c.reason + "\n", 0), 0u) << out.report;
    }
}

// Catches SIGPIPE treated as a crash: the write must fail with EPIPE and the process live on.
TEST(CrashHandler, ClosedPipeGivesEpipe)
{
    Outcome out = runChild([] {
        int fds[2];
        if (pipe(fds) != 0)
            _exit(3);
        close(fds[0]);
        ssize_t n = write(fds[1], "x", 1);
        _exit(n < 0 && errno == EPIPE ? 42 : 4);
    });
    EXPECT_FALSE(out.signaled);
    EXPECT_EQ(out.exitCode, 42);
    EXPECT_TRUE(out.report.empty());
}

// Catches a handler past the limit returning into the fault (a hang) or writing a report.
TEST(CrashHandler, PastTheLimitDiesWithoutReport)
{
    Outcome out = runChild([] { touchUnmapped(); }, 0);
    EXPECT_TRUE(out.signaled);
    EXPECT_EQ(out.signal, SIGSEGV);
    EXPECT_TRUE(out.report.empty());
}

// Catches the call stack helper reading past the captured frames.
TEST(CrashHandler, BacktraceGivesAtMostFiveLines)
{
    auto lines = UncaughtExceptionHandler::backtrace();
    EXPECT_LE(lines.size(), 5u);
}
