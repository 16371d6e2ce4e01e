// The work queue: newest first, its limit, follow-up work, and its wake after the main task.
#include <platform/main_queue.h>
#include <platform/queues.h>
#include <platform/services.h>
#include <platform/work_queue.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

using namespace platform;

namespace {

struct WorkQueueFixture : ::testing::Test {
    void SetUp() override
    {
        Services::uninstall();  // the accessors used by earlier tests made a current value
        Services services;
        services.mainQueue = main;
        services.globalQueues = pool;
        Services::install(services);
    }
    void TearDown() override
    {
        pool->waitIdle();
        Services::uninstall();
    }
    void record(const std::string &what)
    {
        std::lock_guard lock(mutex);
        order.push_back(what);
    }
    std::shared_ptr<MainQueue> main = std::make_shared<MainQueue>();
    std::shared_ptr<GlobalQueues> pool = std::make_shared<GlobalQueues>(4);
    std::mutex mutex;  // guards order, open
    std::condition_variable changed;
    std::vector<std::string> order;
    bool open = false;
};

// Catches a queue that runs its tasks oldest first (the cells on screen wait behind those
// scrolled away), runs more of them than its limit at once, or lets follow-up work (a cache
// file) go ahead of a queued task.
TEST_F(WorkQueueFixture, NewestFirstWithinTheLimitAndFollowUpWorkLast)
{
    auto queue = std::make_shared<WorkQueue>(WorkQueue::Wake::AtOnce, 1);
    std::atomic<int> running{0}, peak{0};
    auto task = [&](std::string name) {
        return [&, name] {
            const int now = ++running;
            peak = std::max(peak.load(), now);
            record(name);
            --running;
        };
    };
    queue->async([&] {
        ++running;
        queue->afterTasks([&] { record("follow-up"); });
        std::unique_lock lock(mutex);
        order.push_back("first");
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(30), [&] { return open; });
        --running;
    });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return !order.empty(); }))
            << "the first task never started";
    }
    for (const char *name : {"a", "b", "c"})
        queue->async(task(name));
    {
        std::lock_guard lock(mutex);
        open = true;
    }
    changed.notify_all();
    pool->waitIdle();
    EXPECT_EQ(order, (std::vector<std::string>{"first", "c", "b", "a", "follow-up"}));
    EXPECT_EQ(peak.load(), 1);
}

// Catches the main thread waking a worker per task it queues: with Wake::AfterMainTask, its tasks
// start once its running task ends (then all of them), while a task queued off the main thread
// starts at once.
TEST_F(WorkQueueFixture, MainThreadTasksWakeTheirWorkersAfterItsTask)
{
    auto queue = std::make_shared<WorkQueue>(WorkQueue::Wake::AfterMainTask, 4);
    for (const char *name : {"a", "b", "c"})
        queue->async([this, name] { record(name); });
    pool->waitIdle();
    EXPECT_TRUE(order.empty());
    main->runOnce();
    pool->waitIdle();
    EXPECT_EQ(order.size(), 3u);
    pool->async([&] { queue->async([this] { record("off main"); }); });
    pool->waitIdle();  // the worker started before the task that queued it ended
    EXPECT_EQ(order.size(), 4u);
}

}  // namespace
