// The process's one UI thread: the first main queue's thread holds the mark while a queue bound to
// it lives; a queue bound on another thread meanwhile stops a test build, and the services' queue
// is never made on a worker that asks for it first.
#include <platform/main_queue.h>
#include <platform/services.h>
#include <platform/ui_thread.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

using namespace platform;

namespace {

// Death tests of a program whose other tests start threads: the child runs the test afresh.
struct ThreadsafeDeathStyle {
    ThreadsafeDeathStyle() : style(GTEST_FLAG_GET(death_test_style)) { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    ~ThreadsafeDeathStyle() { GTEST_FLAG_SET(death_test_style, style); }
    std::string style;
};

}  // namespace

// Catches a second main queue made or bound on a helper thread taking the UI thread's mark: the
// thread that draws then made camera calls that passed unchecked.
TEST(UiThread, ASecondQueueBoundOnAnotherThreadStopsTheProgram)
{
    ThreadsafeDeathStyle style;
    const char *const kSaid = "a second UI thread: a main queue bound on thread .* while one bound on thread .* lives";
    EXPECT_DEATH(
        {
            MainQueue ui;
            std::thread([] { MainQueue helper; }).join();
        },
        kSaid);
    EXPECT_DEATH(
        {
            MainQueue ui;
            MainQueue other;
            std::thread([&] { other.bindToCurrentThread(); }).join();
        },
        kSaid);
}

// Catches a main queue's life not bounding the mark: the UI thread stays marked while a queue
// bound to it lives, a queue rebound on the same thread keeps it, and once the last one has gone
// (or the window closed for good) no thread is the UI thread and another may take it. In a process
// of its own: queues of the program's other tests may still live.
TEST(UiThread, TheMarkFollowsTheLiveQueues)
{
    ThreadsafeDeathStyle style;
    EXPECT_EXIT(
        {
            std::string seen;
            auto mark = [&seen](bool on) { seen += on ? '1' : '0'; };
            {
                auto first = std::make_unique<MainQueue>();
                auto second = std::make_unique<MainQueue>();
                mark(onUiThread());
                first.reset();
                mark(onUiThread());  // a queue still bound here
                second->bindToCurrentThread();
                mark(onUiThread());
            }
            mark(onUiThread());  // no queue lives
            std::thread([&] {
                MainQueue helper;
                mark(onUiThread());
            }).join();
            mark(onUiThread());
            {
                MainQueue ui;
                endUiThread();
                mark(onUiThread());  // the window closed for good
            }
            std::fprintf(stderr, "marks %s\n", seen.c_str());
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "marks 1110100\n");
}

// Catches the services' main queue made, and bound, on the worker that asks for it first: the
// worker became the UI thread and the real one's camera calls went unchecked. In a process of its
// own, with no services installed.
TEST(UiThread, TheServicesQueueIsNeverMadeOnAWorker)
{
    ThreadsafeDeathStyle style;
    EXPECT_EXIT(
        {
            MainQueue ui;  // the UI thread's own queue; the services hold none yet
            std::shared_ptr<MainQueue> fromWorker;
            bool workerMarked = true;
            std::thread([&] {
                fromWorker = MainQueue::shared();
                workerMarked = onUiThread();
            }).join();
            const bool servicesEmpty = Services::current()->mainQueue == nullptr;
            // The UI thread itself may make it; once made, every thread gets it.
            const auto made = MainQueue::shared();
            std::shared_ptr<MainQueue> later;
            std::thread([&] { later = MainQueue::shared(); }).join();
            std::fprintf(stderr, "worker got one %d, worker marked %d, ui marked %d, services empty %d, made %d, later %d\n",
                         fromWorker != nullptr, workerMarked, onUiThread(), servicesEmpty,
                         made != nullptr && made->isMainThread(), later == made);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0),
        "worker got one 0, worker marked 0, ui marked 1, services empty 1, made 1, later 1\n");
}
