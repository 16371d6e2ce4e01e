// Notification center: order, owners, removal during a post.
#include <platform/notification_center.h>
#include <platform/queues.h>
#include <platform/services.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

using namespace platform;

// Catches an observer removed by an earlier observer still being called in the same post.
TEST(NotificationCenter, ObserverRemovedMidPostIsNotCalled)
{
    NotificationCenter center;
    std::vector<std::string> calls;
    NotificationCenter::Token second = 0;
    int ownerA = 0, ownerB = 0;
    center.addObserver("n", &ownerA, [&](const Notification &) {
        calls.push_back("first");
        center.removeObserver(second);
    });
    second = center.addObserver("n", &ownerB, [&](const Notification &) { calls.push_back("second"); });
    center.addObserver("n", &ownerB, [&](const Notification &n) {
        calls.push_back("third:" + std::any_cast<std::string>(n.object));
    });
    center.addObserver("other", &ownerA, [&](const Notification &) { calls.push_back("other"); });
    center.post("n", std::string("x"));
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "third:x"}));

    center.removeAll(&ownerB);
    calls.clear();
    center.post("n", std::string("y"));
    EXPECT_EQ(calls, (std::vector<std::string>{"first"}));
    EXPECT_EQ(center.observerCount("n"), 1u);
    EXPECT_EQ(center.observerCount("other"), 1u);
}

// Catches an observer that removes all of its owner's entries during its own call.
TEST(NotificationCenter, RemoveAllDuringPostIsSafe)
{
    NotificationCenter center;
    int owner = 0, calls = 0;
    center.addObserver(kOrientationDidChangeNotification, &owner, [&](const Notification &) {
        ++calls;
        center.removeAll(&owner);
    });
    center.addObserver(kOrientationDidChangeNotification, &owner, [&](const Notification &) { ++calls; });
    center.post(kOrientationDidChangeNotification);
    center.post(kOrientationDidChangeNotification);
    EXPECT_EQ(calls, 1);
}

// Catches a weak observer given a centre of its own registering on the installed one instead (a
// screen handed its context's centre would then never hear that centre's posts), and one that
// calls its target after the target went.
TEST(NotificationCenter, WeakObserverOnAGivenCentre)
{
    struct Target {
        void heard() { ++calls; }
        int calls = 0;
    };
    NotificationCenter given;
    auto target = std::make_shared<Target>();
    addWeakObserver(given, "n", target, &Target::heard);
    EXPECT_EQ(NotificationCenter::shared()->observerCount("n"), 0u);
    given.post("n");
    EXPECT_EQ(target->calls, 1);

    std::weak_ptr<Target> gone = target;
    target.reset();
    ASSERT_TRUE(gone.expired());
    given.post("n");  // the target is gone: nothing to call, nothing to crash on
}

namespace {

// A flag one thread raises and another awaits (bounded).
struct Flag {
    void raise()
    {
        std::lock_guard lock(mutex);
        up = true;
        changed.notify_all();
    }
    bool waitFor(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return up; });
    }
    bool isUp()
    {
        std::lock_guard lock(mutex);
        return up;
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool up = false;
};

}  // namespace

// Catches a removal that returns while the observer's handler still runs on another thread: the
// remover then frees what the handler uses under it, unless every handler captured weakly.
TEST(NotificationCenterThreads, RemovalWaitsForACallInFlight)
{
    NotificationCenter center;
    int owner = 0;
    Flag entered, letGo, removed;
    bool removedWhileRunning = true;
    const auto token = center.addObserver("n", &owner, [&](const Notification &) {
        entered.raise();
        ASSERT_TRUE(letGo.waitFor(std::chrono::seconds(30))) << "the test letting the handler go";
        removedWhileRunning = removed.isUp();
    });
    std::thread poster([&] { center.post("n"); });
    ASSERT_TRUE(entered.waitFor(std::chrono::seconds(30))) << "the handler running";
    std::thread remover([&] {
        center.removeObserver(token);
        removed.raise();
    });
    // A removal that does not wait returns here; one that waits does not, and the test goes on
    // once this short wait has passed.
    removed.waitFor(std::chrono::milliseconds(300));
    letGo.raise();
    poster.join();
    remover.join();
    EXPECT_FALSE(removedWhileRunning) << "the removal returned while the handler ran";
    EXPECT_EQ(center.observerCount("n"), 0u);
}

// Catches a removal that waits for its own thread: a handler removing itself (or its owner's
// observers) would wait for ever; so would two handlers on two threads removing each other.
TEST(NotificationCenterThreads, HandlersRemovingThemselvesOrEachOtherDoNotHang)
{
    NotificationCenter center;
    int ownerA = 0, ownerB = 0;
    NotificationCenter::Token self = 0;
    self = center.addObserver("self", &ownerA, [&](const Notification &) { center.removeObserver(self); });
    center.addObserver("all", &ownerA, [&](const Notification &) { center.removeAll(&ownerA); });
    std::thread([&] { center.post("self"); }).join();
    center.post("all");
    EXPECT_EQ(center.observerCount("self"), 0u);
    EXPECT_EQ(center.observerCount("all"), 0u);

    // Two handlers, each running on its own thread, each removing the other once both run.
    std::atomic<int> running{0};
    NotificationCenter::Token a = 0, b = 0;
    const auto bothRunning = [&] {
        ++running;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (running < 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    };
    a = center.addObserver("a", &ownerA, [&](const Notification &) {
        bothRunning();
        center.removeObserver(b);
    });
    b = center.addObserver("b", &ownerB, [&](const Notification &) {
        bothRunning();
        center.removeObserver(a);
    });
    std::thread postA([&] { center.post("a"); });
    std::thread postB([&] { center.post("b"); });
    postA.join();
    postB.join();
    EXPECT_EQ(running.load(), 2);
    EXPECT_EQ(center.observerCount("a") + center.observerCount("b"), 0u);
}

// Catches the centre and the pool living outside the services value (a fixture's own centre or
// pool not being the one the accessors hand out), and the process's own ones being dropped with
// a fixture's value while a late worker still posts to them.
TEST(ProcessServicesCentreAndPool, InstalledOnesServeAndTheProcessOnesOutliveUninstall)
{
    Services::uninstall();  // the accessors used by earlier tests made a current value
    const std::shared_ptr<NotificationCenter> processCenter = NotificationCenter::shared();
    const std::shared_ptr<GlobalQueues> processPool = GlobalQueues::shared();
    Services::uninstall();

    Services mine;
    mine.notificationCenter = std::make_shared<NotificationCenter>();
    mine.globalQueues = std::make_shared<GlobalQueues>();
    Services::install(mine);
    EXPECT_EQ(NotificationCenter::shared(), mine.notificationCenter);
    EXPECT_EQ(GlobalQueues::shared(), mine.globalQueues);

    // A task of the process's pool started before the uninstall posts after it.
    std::promise<void> uninstalled;
    std::shared_future<void> gate = uninstalled.get_future().share();
    std::atomic<int> heard{0};
    int owner = 0;
    processCenter->addObserver("late", &owner, [&](const Notification &) { ++heard; });
    processPool->async([gate] {
        gate.wait();
        NotificationCenter::shared()->post("late");
    });
    mine.globalQueues->waitIdle();
    Services::uninstall();
    uninstalled.set_value();
    processPool->waitIdle();

    EXPECT_EQ(heard.load(), 1) << "the late post reached the process's own centre";
    EXPECT_EQ(NotificationCenter::shared(), processCenter);
    EXPECT_EQ(GlobalQueues::shared(), processPool);
    processCenter->removeAll(&owner);
    Services::uninstall();
}
