// The flows' frame: the one spelling of a transition, the weak hop to the main queue, and the
// queues built from the services (the main queue on a manual clock, a global pool of the test's).
#include <platform/flow.h>
#include <platform/log.h>
#include <platform/main_queue.h>
#include <platform/services.h>

#include "installed_services.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

using namespace platform;

namespace {

enum class Door { Shut, Opening, Open };

const char *doorName(Door door)
{
    switch (door) {
    case Door::Shut:
        return "shut";
    case Door::Opening:
        return "opening";
    case Door::Open:
        return "open";
    }
    return "?";
}

// Catches a change that is not logged, logged in another spelling than "<flow>: old -> new", or
// logged although the state stayed (a flow re-entering its state would fill the log).
TEST(StateMachine, LogsEveryChangeOnceInOneSpelling)
{
    LogCapture log(LogCapture::Quiet);
    StateMachine<Door> door("door", doorName, Door::Shut);
    struct Step {
        Door to;
        bool changed;
    };
    const Step kSteps[] = {{Door::Opening, true}, {Door::Opening, false}, {Door::Open, true}, {Door::Shut, true}};
    for (const Step &s : kSteps)
        EXPECT_EQ(door.transition(s.to), s.changed) << doorName(s.to);
    EXPECT_EQ(door.state(), Door::Shut);
    const std::vector<std::string> want = {"shut -> opening", "opening -> open", "open -> shut"};
    EXPECT_EQ(log.linesAfter("door: "), want);
    EXPECT_EQ(transitionLine("door", "shut", "opening"), "door: shut -> opening");
}

/// Main tasks kept until the test runs them.
struct HandMain {
    std::deque<Task> tasks;
    FlowQueues queues()
    {
        FlowQueues q;
        q.main = [this](Task task) { tasks.push_back(std::move(task)); };
        return q;
    }
    void runAll()
    {
        while (!tasks.empty()) {
            Task task = std::move(tasks.front());
            tasks.pop_front();
            task();
        }
    }
};

// Catches a hop that runs its step on an owner that has gone (a freed flow), or one that keeps
// the owner alive until the main queue runs (a worker would then hold it, and could be its last
// holder).
TEST(FlowQueues, PostMainRunsOnlyWhileTheOwnerLives)
{
    for (const bool ownerStays : {true, false}) {
        SCOPED_TRACE(ownerStays ? "owner stays" : "owner goes");
        HandMain main;
        const FlowQueues queues = main.queues();
        auto owner = std::make_shared<int>(7);
        std::weak_ptr<int> weak = owner;
        int seen = 0;
        queues.postMain(weak, [&seen](int &value) { seen = value; });
        EXPECT_EQ(owner.use_count(), 1) << "the hop holds the owner";
        if (!ownerStays)
            owner.reset();
        main.runAll();
        EXPECT_EQ(seen, ownerStays ? 7 : 0);
    }
}

/// A services value of the test's own: a main queue on a manual clock, a pool of its own.
struct OwnServices {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<MainQueue> mainQueue = std::make_shared<MainQueue>(clock);
    std::shared_ptr<GlobalQueues> pool = std::make_shared<GlobalQueues>(4);
    Services value() const
    {
        Services s;
        s.clock = clock;
        s.mainQueue = mainQueue;
        s.globalQueues = pool;
        return s;
    }
};

// Catches queues built from the services that post elsewhere than the value's own queues (the
// process's pool, a main queue made later), delayed tasks or timers that ignore the main queue's
// clock, a timer that outlives its owner, and a queue kept alive by the flows that post to it.
TEST(FlowQueues, OfServicesUsesTheValuesQueues)
{
    OwnServices own;
    const FlowQueues queues = FlowQueues::of(own.value());

    // Work runs on the value's pool, off the main thread.
    std::mutex mutex;
    std::condition_variable done;
    std::thread::id worker;
    queues.work(QueuePriority::High, [&] {
        std::lock_guard lock(mutex);
        worker = std::this_thread::get_id();
        done.notify_all();
    });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(30), [&] { return worker != std::thread::id(); }))
            << "the work never ran on the value's pool";
    }
    EXPECT_NE(worker, std::this_thread::get_id());
    own.pool->waitIdle();

    // Main tasks, delayed ones on the main queue's clock, and a repeating timer.
    std::vector<std::string> ran;
    queues.main([&] { ran.push_back("main"); });
    queues.mainAfter(std::chrono::seconds(2), [&] { ran.push_back("after 2 s"); });
    std::unique_ptr<Timer> timer = queues.repeating(std::chrono::seconds(1), [&] { ran.push_back("second"); });
    ASSERT_TRUE(timer);
    own.mainQueue->runOnce();
    EXPECT_EQ(ran, (std::vector<std::string>{"main"}));
    for (int i = 0; i < 3; ++i) {
        own.clock->advance(1.0);
        own.mainQueue->runOnce();
    }
    EXPECT_EQ(ran, (std::vector<std::string>{"main", "second", "after 2 s", "second", "second"}));
    timer.reset();
    own.clock->advance(5.0);
    own.mainQueue->runOnce();
    EXPECT_EQ(ran.size(), 5u) << "the timer fired after its owner let it go";

    // The queues are the value's, held weakly: once the main queue has gone, posts are dropped.
    std::weak_ptr<MainQueue> gone = own.mainQueue;
    own.mainQueue.reset();
    EXPECT_TRUE(gone.expired()) << "the flow's queues keep the main queue alive";
    bool late = false;
    queues.main([&] { late = true; });
    EXPECT_FALSE(late);
    EXPECT_EQ(queues.repeating(std::chrono::seconds(1), [] {}), nullptr);
}

// Catches queues that look up an empty member of the value when they are built (making and
// installing a service before the application or a fixture installs its own) instead of at
// each use, as the services' accessors do.
TEST(FlowQueues, AnEmptyMemberIsTheAccessorsAtEachUse)
{
    Services::uninstall();
    const FlowQueues queues = FlowQueues::of(Services{});
    OwnServices own;
    InstalledServices installed(own.value());  // refused if building the queues had made one
    bool ran = false;
    queues.main([&] { ran = true; });
    own.mainQueue->runOnce();
    EXPECT_TRUE(ran) << "the post went elsewhere than the installed main queue";
}

}  // namespace
