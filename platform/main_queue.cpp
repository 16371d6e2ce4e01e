// The main queue and its timers.
#include <platform/main_queue.h>

#include <platform/services.h>
#include <platform/ui_thread.h>

#include <platform/log.h>

#include <cassert>
#include <mutex>

#include "post_and_wait.h"

namespace platform {
// The thread that constructs the queue becomes its main thread and takes the UI thread's mark; the
// destructor gives the mark back before it discards what is left.
MainQueue::MainQueue(std::shared_ptr<Clock> clock)
    : clock_(std::move(clock)), mainThread_(std::this_thread::get_id())
{
    claimUiThread(this);
}

MainQueue::~MainQueue()
{
    releaseUiThread(this);
    // Tasks that never ran go while the queue is whole: their captures (a screen released at
    // exit) may own timers that cancel their own tasks here, or post.
    discardPending();
}

void MainQueue::discardPending()
{
    // Each pass swaps both containers out under the lock and destroys them outside it, at the end
    // of the pass. Destroying a task's captures may post or cancel on this queue, which takes the
    // lock again and may refill the queue, so the loop ends only when a swap finds both empty.
    for (;;) {
        std::deque<Task> tasks;
        std::multimap<TimePoint, Delayed> delayed;
        {
            std::lock_guard lock(mutex_);
            tasks.swap(tasks_);
            delayed.swap(delayed_);
        }
        if (tasks.empty() && delayed.empty())
            break;
    }
}

std::shared_ptr<MainQueue> MainQueue::shared()
{
    if (auto queue = Services::current()->mainQueue)
        return queue;
    // A queue made on a worker would bind it and take the UI thread's mark: the UI thread makes
    // its queue (or the test's fixture does) before any worker asks.
    if (!mayBeUiThread()) {
        // The once flag keeps the message to one line per process; every later early call still
        // gets null.
        static std::once_flag said;
        std::call_once(said, [] { logLine("main queue: asked for off the UI thread before the UI made it"); });
        return nullptr;
    }
    return Services::resolve(&Services::mainQueue, [] {
        // The new queue runs on the services' clock when one is set, else on a steady clock.
        std::shared_ptr<Clock> clock = Services::current()->clock;
        return std::make_shared<MainQueue>(clock ? clock : std::make_shared<SteadyClock>());
    });
}

void MainQueue::bindToCurrentThread()
{
    // The exchange records this thread either way. Only when it already was the main thread and
    // still holds the UI mark is nothing done; otherwise the mark is released and claimed again,
    // so it follows the queue to this thread.
    if (mainThread_.exchange(std::this_thread::get_id()) == std::this_thread::get_id() && onUiThread())
        return;
    releaseUiThread(this);
    claimUiThread(this);
}

bool MainQueue::isMainThread() const
{
    return mainThread_.load() == std::this_thread::get_id();
}

void MainQueue::post(Task task)
{
    std::shared_ptr<const std::function<void()>> wake;
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        // The wake handler is copied under the lock and called outside it, so a handler may post
        // again, and a setWakeHandler meanwhile cannot destroy the one being called.
        wake = wake_;
    }
    posted_.notify_all();
    if (wake)
        (*wake)();
}

void MainQueue::setWakeHandler(std::function<void()> wake)
{
    // An empty function is stored as null, so posting skips the wake altogether.
    auto handler = wake ? std::make_shared<const std::function<void()>>(std::move(wake)) : nullptr;
    std::lock_guard lock(mutex_);
    wake_ = std::move(handler);
}

MainQueue::TaskId MainQueue::postAfter(Duration delay, Task task)
{
    TaskId id;
    std::shared_ptr<const std::function<void()>> wake;
    {
        std::lock_guard lock(mutex_);
        id = nextId_++;
        // The due time is the queue's clock plus the delay. Tasks due at the same time stay in the
        // order they were posted, since the multimap inserts after equal keys.
        delayed_.emplace(clock_->now() + delay, Delayed{id, std::move(task)});
        wake = wake_;
    }
    posted_.notify_all();
    if (wake)
        (*wake)();
    return id;
}

bool MainQueue::cancel(TaskId id)
{
    // The task goes after the lock: its captures may own timers that cancel on this queue.
    Task gone;
    std::lock_guard lock(mutex_);
    // Only delayed tasks carry an id, and the scan is linear. A task that has already been taken
    // to run, or was cancelled, is no longer found, so the result is false.
    for (auto it = delayed_.begin(); it != delayed_.end(); ++it) {
        if (it->second.id == id) {
            gone = std::move(it->second.task);
            delayed_.erase(it);
            return true;
        }
    }
    return false;
}

void MainQueue::sync(Task task)
{
    // On the main thread the task runs at once, so the caller never waits for a queue that it is
    // itself meant to run.
    if (isMainThread()) {
        task();
        return;
    }
    postAndWait([this](Task t) { post(std::move(t)); }, task);
}

// Every posted task and every delayed task due by now is taken under the lock, posted ones first,
// then run outside it. Tasks posted while these run wait for the next call. Example: two posted
// tasks and one due timer give three.
std::size_t MainQueue::runOnce()
{
    assert(isMainThread() && "the main queue runs only on its own thread");
    std::deque<Task> ready;
    {
        std::lock_guard lock(mutex_);
        ready.swap(tasks_);
        TimePoint now = clock_->now();
        while (!delayed_.empty() && delayed_.begin()->first <= now) {
            ready.push_back(std::move(delayed_.begin()->second.task));
            delayed_.erase(delayed_.begin());
        }
    }
    for (Task &task : ready)
        task();
    return ready.size();
}

bool MainQueue::runUntil(const std::function<bool()> &pred, Duration timeout)
{
    // The deadline is on the real steady clock, not on the queue's clock.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        runOnce();
        if (pred())
            return true;
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        // The wait is the shortest of three: the time left before the deadline, the time until the
        // next delayed task (not with a manual clock, whose time waiting does not move), and 10
        // ms. Example: 1 s left and a timer due in 3 ms gives a 3 ms wait.
        Duration wait = deadline - now;
        if (auto next = nextDeadline(); next && !clock_->isManual())
            wait = std::min(wait, std::max(Duration::zero(), *next - clock_->now()));
        waitForWork(std::min<Duration>(wait, std::chrono::milliseconds(10)));
    }
}

void MainQueue::waitForWork(Duration maxWait)
{
    std::unique_lock lock(mutex_);
    // Only a posted task ends the wait early. A delayed task notifies too, but the predicate stays
    // false, so the wait runs to maxWait.
    posted_.wait_until(lock, std::chrono::steady_clock::now() + maxWait, [&] { return !tasks_.empty(); });
}

std::optional<TimePoint> MainQueue::nextDeadline() const
{
    std::lock_guard lock(mutex_);
    // Posted tasks make the next deadline now; with none, it is the earliest delayed task, and
    // with neither it is empty.
    if (!tasks_.empty())
        return clock_->now();
    if (delayed_.empty())
        return std::nullopt;
    return delayed_.begin()->first;
}

// ---- Timer ----

struct Timer::State {
    Duration interval;
    bool repeats;
    std::function<void()> fire;
    // valid goes false on invalidate and when a one-shot timer fires; pending is the id of the
    // queued firing, 0 when none is queued.
    bool valid = true;
    MainQueue::TaskId pending = 0;
};

Timer::Timer(std::shared_ptr<MainQueue> queue, Duration interval, bool repeats, std::function<void()> fire)
    : queue_(queue), state_(std::make_shared<State>())
{
    state_->interval = interval;
    state_->repeats = repeats;
    state_->fire = std::move(fire);
    // The first firing is due one interval after construction. The timer holds the queue only
    // weakly, so scheduling does nothing once the queue is gone.
    schedule(queue->clock().now() + interval);
}

Timer::~Timer()
{
    invalidate();
}

void Timer::schedule(TimePoint due)
{
    if (auto queue = queue_.lock())
        arm(queue.get(), state_, due);
}

void Timer::arm(MainQueue *queue, const std::weak_ptr<State> &weak, TimePoint due)
{
    auto state = weak.lock();
    if (!state)
        return;
    // The task holds the state only weakly, so a destroyed timer's firing does nothing. It holds
    // the queue as a raw pointer, since the task runs on that queue. The delay is measured from
    // the queue's clock at the moment of arming.
    state->pending = queue->postAfter(due - queue->clock().now(), [queue, weak, due] {
        auto state = weak.lock();
        if (!state || !state->valid)
            return;
        // pending is cleared before the callback, so an invalidate inside it does not try to
        // cancel the task already running.
        state->pending = 0;
        // A one-shot timer is already invalid while its callback runs, so isValid reads false from
        // inside it.
        if (!state->repeats)
            state->valid = false;
        auto fire = state->fire;  // the callback may invalidate or destroy the timer
        fire();
        if (state->valid && state->repeats)
            arm(queue, weak, due + state->interval);  // keeps its own due times, no drift
    });
}

void Timer::invalidate()
{
    // A second invalidate, or the destructor after one, does nothing.
    if (!state_->valid)
        return;
    state_->valid = false;
    if (state_->pending) {
        if (auto queue = queue_.lock())  // else the queue and the task went together
            queue->cancel(state_->pending);
    }
}

bool Timer::isValid() const
{
    return state_->valid;
}

}  // namespace platform
