// The main queue: the UI thread's task queue, with delayed tasks on an injectable clock.
//
// One thread (the one that made the queue, or bindToCurrentThread()) runs it through runOnce()
// or runUntil(), and is the process's UI thread while the queue lives; any thread may post. Delayed tasks become due on the queue's clock, so with a
// ManualClock they run only after the test advanced it.
#pragma once

#include <platform/clock.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace platform {

class MainQueue {
public:
    using Task = std::function<void()>;
    using TaskId = std::uint64_t;

    explicit MainQueue(std::shared_ptr<Clock> clock = std::make_shared<SteadyClock>());
    ~MainQueue();
    MainQueue(const MainQueue &) = delete;
    MainQueue &operator=(const MainQueue &) = delete;

    /// The current services' main queue. Made on first use (on their clock) only where the UI
    /// thread is or may be (ui_thread.h): asked on another thread before it exists, null.
    static std::shared_ptr<MainQueue> shared();

    /// Binds the queue to the calling thread, which becomes the UI thread (see ui_thread.h: a
    /// second thread while another queue is bound stops a test build).
    void bindToCurrentThread();
    bool isMainThread() const;

    Clock &clock() const { return *clock_; }
    std::shared_ptr<Clock> clockPtr() const { return clock_; }

    /// Runs `task` on the main thread after the tasks posted before it.
    void post(Task task);
    /// Runs `task` once `delay` has passed on the clock; the id cancels it.
    TaskId postAfter(Duration delay, Task task);
    /// Cancels a delayed task that has not run; false when it already ran or was cancelled.
    bool cancel(TaskId id);
    /// Runs `task` on the main thread and returns when it has run: inline when called there.
    void sync(Task task);

    /// Runs the tasks posted so far and the delayed tasks now due; returns how many ran.
    std::size_t runOnce();
    /// Runs the queue until `pred` holds (true) or `timeout` of real time passed (false).
    bool runUntil(const std::function<bool()> &pred, Duration timeout);
    /// Blocks the main thread until a task is posted or `maxWait` of real time passed.
    void waitForWork(Duration maxWait);
    /// When the earliest delayed task is due, on the clock.
    std::optional<TimePoint> nextDeadline() const;
    /// Drops every task not yet run, delayed ones included, and those their destruction posts.
    /// A task's captures that hold the queue's owner (a screen holding its context) go with it.
    void discardPending();
    /// Called (on the posting thread) after each post or postAfter, so a main thread that sleeps
    /// on something other than this queue (a window's event wait) can be woken.
    void setWakeHandler(std::function<void()> wake);

private:
    struct Delayed {
        TaskId id;
        Task task;
    };

    std::shared_ptr<Clock> clock_;
    std::atomic<std::thread::id> mainThread_;

    mutable std::mutex mutex_;  // guards the fields below
    std::condition_variable posted_;
    std::deque<Task> tasks_;
    std::multimap<TimePoint, Delayed> delayed_;
    TaskId nextId_ = 1;
    std::shared_ptr<const std::function<void()>> wake_;
};

/// A repeating or one-shot timer on a main queue; it stops when invalidated or destroyed.
/// Made, fired and invalidated on the main thread. It holds its queue weakly: a screen that holds
/// a timer may go after the queue it was made on (a test's services go first), and a timer owned
/// by a task of the queue goes while the queue itself is torn down.
class Timer {
public:
    Timer(std::shared_ptr<MainQueue> queue, Duration interval, bool repeats, std::function<void()> fire);
    ~Timer();
    Timer(const Timer &) = delete;
    Timer &operator=(const Timer &) = delete;

    void invalidate();
    bool isValid() const;

private:
    struct State;
    void schedule(TimePoint due);
    static void arm(MainQueue *queue, const std::weak_ptr<State> &weak, TimePoint due);

    std::weak_ptr<MainQueue> queue_;
    std::shared_ptr<State> state_;
};

}  // namespace platform
