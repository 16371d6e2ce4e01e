// The main of every test program. ctest runs each program as one process with --gtest_brief=1
// (only failures print) and --gtest_shuffle (an order dependence between cases shows up), so the
// program prints what that output would otherwise lose: the seed of the order, to run the same
// order again, and the name of a case that runs on and on, which a hung program's output would
// not name before ctest stops it, and of a case during which the process dies (a crash or a
// sanitizer's report ends the whole program, not one case). Nothing here fails a case or limits
// its time.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

// The sanitizers call this back before they end the process; absent from other builds.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

namespace {

// The running case's line for a dying process, written where a signal handler may read it.
char g_dyingLine[768] = "";

void writeDyingLine()
{
    if (g_dyingLine[0] != '\0') {
        ssize_t written = ::write(STDERR_FILENO, g_dyingLine, std::strlen(g_dyingLine));
        (void)written;
    }
}

void onFatalSignal(int signal)
{
    writeDyingLine();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Names the running case when the process dies. Under a sanitizer its own death callback does
// (its handlers for the crash signals stay in place); an abort is a signal of ours in every build.
void nameCaseOnDeath()
{
    std::signal(SIGABRT, onFatalSignal);
    if (__sanitizer_set_death_callback) {
        __sanitizer_set_death_callback(writeDyingLine);
        return;
    }
    for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL})
        std::signal(signal, onFatalSignal);
}

using Clock = std::chrono::steady_clock;

// How long a case runs before the program names it; the limit each case had when ctest ran it
// in a process of its own.
constexpr std::chrono::seconds kLongCase(120);

class ProgramReporter : public ::testing::EmptyTestEventListener {
public:
    ProgramReporter() : watcher_([this] { watch(); }) {}
    ~ProgramReporter() override
    {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        watcher_.join();
    }

    void OnTestIterationStart(const ::testing::UnitTest &unit, int iteration) override
    {
        if (!GTEST_FLAG_GET(shuffle))
            return;
        std::printf("Cases in shuffled order%s, seed %d (the same order: --gtest_shuffle --gtest_random_seed=%d)\n",
                    iteration > 0 ? " again" : "", unit.random_seed(), unit.random_seed());
        std::fflush(stdout);
    }
    void OnTestStart(const ::testing::TestInfo &info) override
    {
        std::lock_guard lock(mutex_);
        current_ = std::string(info.test_suite_name()) + "." + info.name();
        std::snprintf(g_dyingLine, sizeof g_dyingLine, "\n[ DIED     ] %s (the process died during it)\n",
                      current_.c_str());
        started_ = Clock::now();
        reported_ = 0;
    }
    void OnTestEnd(const ::testing::TestInfo &) override
    {
        std::lock_guard lock(mutex_);
        current_.clear();
        g_dyingLine[0] = '\0';
    }

private:
    void watch()
    {
        std::unique_lock lock(mutex_);
        while (!wake_.wait_for(lock, std::chrono::seconds(5), [this] { return done_; })) {
            if (current_.empty())
                continue;
            const auto ran = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started_);
            if (ran / kLongCase > reported_) {
                reported_ = ran / kLongCase;
                std::printf("[ RUNNING  ] %s has run for %lld s\n", current_.c_str(),
                            static_cast<long long>(ran.count()));
                std::fflush(stdout);
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::string current_;
    Clock::time_point started_;
    long long reported_ = 0;
    std::thread watcher_;  // last: starts once the members it reads exist
};

}  // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    nameCaseOnDeath();
    // A camera call on the main thread stops the program in every test build, and in the
    // application a window test starts (it inherits the environment).
    setenv("TAVRIX_MAIN_THREAD_CHECK", "abort", 1);
    // Listeners are owned, and deleted, by GoogleTest when the program ends; the reporter's
    // thread must end before main returns, so the program keeps it and releases it itself.
    auto *reporter = new ProgramReporter;
    ::testing::UnitTest::GetInstance()->listeners().Append(reporter);
    const int status = RUN_ALL_TESTS();
    delete ::testing::UnitTest::GetInstance()->listeners().Release(reporter);
    return status;
}
