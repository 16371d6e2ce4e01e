// Main queue, timers, global pool, serial and operation queues.
#include <platform/gl/frame_driver.h>
#include <platform/main_queue.h>
#include <platform/queues.h>
#include <platform/services.h>

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <set>
#include <limits>
#include <thread>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;

// Catches tasks posted from other threads running off the main thread or getting lost.
// Catches a time from a file (a clip's length, a rate's remaining time) that no Duration holds:
// converting it was undefined behaviour; it is held within about 30 years, NaN is no time.
TEST(ClockSeconds, AbsurdTimesAreHeldInRange)
{
    using std::chrono::milliseconds;
    using Seconds = std::chrono::seconds;
    const struct {
        double in;
        Duration out;
    } kCases[] = {
        {0.5, milliseconds(500)},
        {-2.0, Seconds(-2)},
        {1e300, Seconds(1000000000)},
        {-1e300, Seconds(-1000000000)},
        {std::numeric_limits<double>::infinity(), Seconds(1000000000)},
        {std::numeric_limits<double>::quiet_NaN(), Duration::zero()},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(platform::seconds(c.in), c.out);
    }
    // Room to be added to a time point without overflow.
    EXPECT_GT(platform::TimePoint::max() - std::chrono::steady_clock::now(), platform::seconds(1e300));
}

TEST(MainQueue, PostsFromManyThreadsRunOnMainInOrderPerThread)
{
    MainQueue queue;
    std::atomic<int> offMain{0};
    std::vector<std::vector<int>> seen(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i)
                queue.post([&, t, i] {
                    if (!queue.isMainThread())
                        ++offMain;
                    seen[t].push_back(i);
                });
        });
    for (auto &th : threads)
        th.join();
    EXPECT_TRUE(queue.runUntil([&] { return seen[0].size() + seen[1].size() + seen[2].size() + seen[3].size() == 400; }, 10s));
    EXPECT_EQ(offMain, 0);
    for (auto &s : seen)
        for (int i = 0; i < 100; ++i)
            EXPECT_EQ(s[i], i);
}

// Catches delayed tasks and timers running on wall time instead of the injected clock.
TEST(MainQueue, TimersFireOnlyOnAdvance)
{
    auto clock = std::make_shared<ManualClock>();
    auto shared = std::make_shared<MainQueue>(clock);
    MainQueue &queue = *shared;
    int once = 0, repeated = 0, cancelled = 0;
    queue.postAfter(1s, [&] { ++once; });
    auto id = queue.postAfter(1s, [&] { ++cancelled; });
    Timer timer(shared, 500ms, true, [&] { ++repeated; });
    EXPECT_TRUE(queue.cancel(id));
    queue.runOnce();
    EXPECT_EQ(once + repeated, 0);
    clock->advance(499ms);
    queue.runOnce();
    EXPECT_EQ(repeated, 0);
    clock->advance(1ms);
    queue.runOnce();
    EXPECT_EQ(repeated, 1);
    EXPECT_EQ(once, 0);
    clock->advance(500ms);
    queue.runOnce();
    EXPECT_EQ(once, 1);
    EXPECT_EQ(repeated, 2);
    timer.invalidate();
    clock->advance(5s);
    queue.runOnce();
    EXPECT_EQ(repeated, 2);
    EXPECT_EQ(cancelled, 0);
    EXPECT_FALSE(queue.cancel(id));
}

// Catches a queue destroyed with tasks that never ran whose captures own timers of the same
// queue (a screen released at exit owns its timers): each timer's destructor cancelled its own
// delayed task in the very map being torn down (the application crashed on quitting), or, when a
// cancel dropped such a task, under the queue's own lock.
TEST(MainQueue, LeftoverTasksOwningTimersGoCleanly)
{
    auto clock = std::make_shared<ManualClock>();
    int fired = 0;
    {
        auto queue = std::make_shared<MainQueue>(clock);
        for (int i = 0; i < 8; ++i) {
            auto owned = std::make_shared<Timer>(queue, 1s, true, [&] { ++fired; });
            queue->postAfter(std::chrono::seconds(2 + i), [owned] {});
            queue->post([owned] {});
        }
        auto dropped = std::make_shared<Timer>(queue, 1s, true, [&] { ++fired; });
        const MainQueue::TaskId id = queue->postAfter(3s, [dropped] {});
        dropped.reset();
        EXPECT_TRUE(queue->cancel(id));  // the last owner goes: its timer cancels its own task
        queue.reset();
    }
    EXPECT_EQ(fired, 0);
}

// Catches a timer that outlives its queue touching the freed queue as it goes (a screen torn
// down after the services it was made with, as test fixtures do).
TEST(MainQueue, ATimerOutlivingItsQueueGoesCleanly)
{
    auto queue = std::make_shared<MainQueue>(std::make_shared<ManualClock>());
    auto timer = std::make_unique<Timer>(queue, 1s, true, [] {});
    queue.reset();
    EXPECT_TRUE(timer->isValid());
    timer->invalidate();
    EXPECT_FALSE(timer->isValid());
    timer.reset();
}


// Catches a discard that leaves a task behind: one posted by a dropped task's capture as it goes,
// or a delayed one, whose captures would keep their owner (and the queue) alive.
TEST(MainQueue, DiscardDropsEveryTaskNotRunAndThosePostedAsTheyGo)
{
    auto clock = std::make_shared<ManualClock>();
    auto queue = std::make_shared<MainQueue>(clock);
    struct PostsAsItGoes {
        PostsAsItGoes(MainQueue *q, std::shared_ptr<int> m) : queue(q), mark(std::move(m)) {}
        ~PostsAsItGoes() { queue->post([mark = mark] {}); }
        MainQueue *queue;
        std::shared_ptr<int> mark;
    };
    auto mark = std::make_shared<int>(0);
    auto poster = std::make_shared<PostsAsItGoes>(queue.get(), mark);
    queue->post([poster] {});
    queue->postAfter(5s, [mark] {});
    poster.reset();
    queue->discardPending();
    EXPECT_EQ(mark.use_count(), 1) << "a task not run still holds what it captured";
    clock->advance(10.0);
    EXPECT_EQ(queue->runOnce(), 0u);
}
// Catches sync() deadlocking on the main thread or returning before the task ran.
TEST(MainQueue, SyncRunsInlineOnMainAndWaitsElsewhere)
{
    MainQueue queue;
    int value = 0;
    queue.sync([&] { value = 1; });
    EXPECT_EQ(value, 1);
    std::atomic<bool> done{false};
    std::thread other([&] {
        queue.sync([&] { value = 2; });
        done = true;
    });
    EXPECT_TRUE(queue.runUntil([&] { return done.load(); }, 10s));
    other.join();
    EXPECT_EQ(value, 2);
}

// Catches a post from another thread that leaves a main thread sleeping on its window's events
// (not on the queue) unwoken, and a wake that comes before the task can be found.
TEST(MainQueue, PostsFromAnyThreadCallTheWakeHandlerAfterQueueing)
{
    MainQueue queue;
    std::atomic<int> wakes{0};
    std::atomic<bool> sawTask{false};
    queue.setWakeHandler([&] {
        sawTask = queue.nextDeadline().has_value();
        ++wakes;
    });
    std::thread other([&] { queue.post([] {}); });
    other.join();
    EXPECT_EQ(wakes.load(), 1);
    EXPECT_TRUE(sawTask.load());
    queue.postAfter(1h, [] {});
    EXPECT_EQ(wakes.load(), 2);
    queue.setWakeHandler(nullptr);
    queue.post([] {});
    EXPECT_EQ(wakes.load(), 2);
    EXPECT_EQ(queue.runOnce(), 2u);
}

// Catches a draw request that does not bring the next frame forward, one that outlives the
// frame that answered it, requests that could draw without bound, and a regular frame that
// runs just before a stream's next picture (drawing twice per picture).
TEST(FrameDriverSchedule, RequestBringsTheNextFrameForwardUntilAStepAnswersIt)
{
    int draws = 0;
    platform::gl::FrameDriver driver(nullptr, [&] { ++draws; });
    const platform::gl::FrameDriver::TimePoint last{};
    EXPECT_FALSE(driver.drawRequested());
    EXPECT_GT(driver.nextFrameDue(last) - last, 33ms);
    EXPECT_LT(driver.nextFrameDue(last) - last, 34ms);
    driver.requestDraw();
    EXPECT_TRUE(driver.drawRequested());
    const auto soon = driver.nextFrameDue(last) - last;
    EXPECT_GT(soon, 8ms);  // still bounded: four times the preferred rate at most
    EXPECT_LT(soon, 9ms);
    EXPECT_EQ(draws, 0);  // a request only notes: the host runs the frame
    driver.step();
    EXPECT_EQ(draws, 1);
    EXPECT_FALSE(driver.drawRequested());
    EXPECT_GT(driver.nextFrameDue(last) - last, 41ms);  // a quarter interval of grace after a picture
    EXPECT_LT(driver.nextFrameDue(last) - last, 42ms);
    driver.step();
    EXPECT_GT(driver.nextFrameDue(last) - last, 33ms);
    EXPECT_LT(driver.nextFrameDue(last) - last, 34ms);
}

// Catches a fixed-size pool: every task blocks until the last one starts.
TEST(GlobalQueues, TwentyTasksWaitingForTheLastAllFinish)
{
    GlobalQueues pool;
    std::latch allStarted(20);
    std::atomic<int> finished{0};
    for (int i = 0; i < 20; ++i)
        pool.async([&] {
            allStarted.arrive_and_wait();
            ++finished;
        });
    pool.waitIdle();
    EXPECT_EQ(finished, 20);
    EXPECT_LE(pool.workerCount(), GlobalQueues::kMaxWorkers);
}

// Catches the backlog ignoring priority when workers are capped.
TEST(GlobalQueues, PriorityOrdersTheBacklog)
{
    GlobalQueues pool(1);
    std::latch gate(1);
    std::mutex m;
    std::vector<int> order;
    pool.async([&] { gate.wait(); });
    pool.async(QueuePriority::Low, [&] { std::lock_guard l(m); order.push_back(0); });
    pool.async(QueuePriority::Default, [&] { std::lock_guard l(m); order.push_back(1); });
    pool.async(QueuePriority::High, [&] { std::lock_guard l(m); order.push_back(2); });
    gate.count_down();
    pool.waitIdle();
    EXPECT_EQ(order, (std::vector<int>{2, 1, 0}));
}

// Catches idle workers that never leave.
TEST(GlobalQueues, IdleWorkersExit)
{
    GlobalQueues pool(8, 20ms);
    pool.async([] {});
    pool.waitIdle();
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (pool.workerCount() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(pool.workerCount(), 0u);
}

// Catches a serial queue that reorders or overlaps its tasks.
TEST(SerialQueue, RunsFifoOneAtATime)
{
    SerialQueue queue("test.serial");
    std::vector<int> order;
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    for (int i = 0; i < 200; ++i)
        queue.async([&, i] {
            if (++inside > 1)
                overlap = true;
            order.push_back(i);
            --inside;
        });
    int last = -1;
    queue.sync([&] { last = order.back(); });
    EXPECT_EQ(last, 199);
    EXPECT_FALSE(overlap);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_EQ(queue.label(), "test.serial");
}

// Catches a cancelled operation still running its work, and completions that never come.
TEST(OperationQueue, CancelledOperationNeverRunsButCompletes)
{
    OperationQueue queue(1);
    std::latch gate(1);
    std::atomic<bool> ran{false};
    std::atomic<int> completions{0};
    auto blocker = queue.addOperation([&] { gate.wait(); });
    auto victim = std::make_shared<BlockOperation>([&] { ran = true; });
    victim->setCompletion([&] { ++completions; });
    queue.addOperation(victim);
    auto other = std::make_shared<BlockOperation>([&] { ran = true; });
    other->setCompletion([&] { ++completions; });
    queue.addOperation(other);
    victim->cancel();
    queue.cancelAll();
    EXPECT_TRUE(blocker->isCancelled());  // running ones see the flag too
    gate.count_down();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_FALSE(ran);
    EXPECT_EQ(completions, 2);
    EXPECT_TRUE(victim->isFinished());
    EXPECT_EQ(queue.operationCount(), 0u);
}

// Catches a queue that runs more operations at once than allowed.
TEST(OperationQueue, HonoursMaxConcurrent)
{
    OperationQueue queue(2);
    std::atomic<int> inside{0}, peak{0};
    for (int i = 0; i < 20; ++i)
        queue.addOperation([&] {
            int now = ++inside;
            int seen = peak.load();
            while (now > seen && !peak.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::yield();
            --inside;
        });
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_LE(peak, 2);
}

// Catches a queue thread that starts without the current services' thread start hook (the
// application's crash stack), or runs it after its first task instead of before.
TEST(QueueThreadStart, EveryKindOfWorkerRunsTheServicesHookFirst)
{
    std::mutex mutex;
    std::set<std::thread::id> hooked;  // guarded by mutex
    Services::uninstall();  // the accessors used by earlier tests made a current value
    Services services;
    services.threadStartHook = [&] {
        std::lock_guard lock(mutex);
        hooked.insert(std::this_thread::get_id());
    };
    Services::install(services);
    std::atomic<int> seenHooked{0};
    const auto task = [&] {
        std::lock_guard lock(mutex);
        if (hooked.count(std::this_thread::get_id()))
            ++seenHooked;
    };
    {
        GlobalQueues pool(2);
        pool.async(task);
        pool.waitIdle();
        SerialQueue serial("hooked");
        serial.sync(task);
        OperationQueue operations;
        operations.addOperation(task);
        operations.waitUntilAllOperationsAreFinished();
    }
    Services::uninstall();
    EXPECT_EQ(seenHooked.load(), 3);
}
