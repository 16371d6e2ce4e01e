// A stream clock for tests: time moves only when a thread sleeps on it or the test advances it,
// and every sleep is recorded, so pacing is checked as an exact sequence of sleeps.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "stream_clock.h"

namespace testutil {

/// The caller's lock and a test clock's own lock as one lockable, for condition_variable_any: a
/// wait on it gives up both at once, so a time change made under the clock's lock, which then
/// notifies the condition, cannot slip between the waiter's look at the time and its wait.
/// Locks in the order caller, clock; a clock never takes a caller's lock.
class CallerAndClockLock {
public:
    CallerAndClockLock(std::unique_lock<std::mutex> &caller, std::unique_lock<std::mutex> &clock)
        : caller_(caller), clock_(clock)
    {
    }
    void lock()
    {
        caller_.lock();
        clock_.lock();
    }
    void unlock()
    {
        clock_.unlock();
        caller_.unlock();
    }

private:
    std::unique_lock<std::mutex> &caller_;
    std::unique_lock<std::mutex> &clock_;
};

class FakeClock : public wcam::StreamClock {
public:
    explicit FakeClock(int64_t startUs = 1'000'000'000) : nowUs_(startUs) {}

    int64_t nowUs() override
    {
        std::lock_guard lock(mutex_);
        return nowUs_;
    }
    /// Records the sleep, moves time on by it and returns at once; then runs the sleep hook
    /// (outside the clock's lock), through which a test can change the world "while" a thread sleeps.
    void sleepFor(std::chrono::microseconds duration) override
    {
        std::function<void(std::chrono::microseconds)> hook;
        {
            std::lock_guard lock(mutex_);
            sleeps_.push_back(duration);
            if (duration.count() > 0)
                nowUs_ += duration.count();
            hook = onSleep_;
            wakeWaitersLocked();
        }
        if (hook)
            hook(duration);
    }

    /// Waits for `ready` or for time, moved by sleeps or advance(), to reach the deadline.
    bool waitUntil(std::unique_lock<std::mutex> &lock, std::condition_variable_any &cond, int64_t deadlineUs,
                   const std::function<bool()> &ready) override
    {
        for (;;) {
            if (ready())
                return true;
            std::unique_lock clock(mutex_);
            if (nowUs_ >= deadlineUs)
                return false;
            waiting_.push_back(&cond);
            CallerAndClockLock both(lock, clock);
            cond.wait(both);
            waiting_.erase(std::find(waiting_.begin(), waiting_.end(), &cond));
        }
    }

    /// Moves time on without recording a sleep.
    void advance(std::chrono::microseconds duration)
    {
        std::lock_guard lock(mutex_);
        nowUs_ += duration.count();
        wakeWaitersLocked();
    }
    std::vector<std::chrono::microseconds> sleeps()
    {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }
    /// Returns the sleeps recorded so far and forgets them.
    std::vector<std::chrono::microseconds> takeSleeps()
    {
        std::lock_guard lock(mutex_);
        std::vector<std::chrono::microseconds> out;
        out.swap(sleeps_);
        return out;
    }
    void setSleepHook(std::function<void(std::chrono::microseconds)> hook)
    {
        std::lock_guard lock(mutex_);
        onSleep_ = std::move(hook);
    }

private:
    void wakeWaitersLocked()
    {
        for (std::condition_variable_any *cond : waiting_)
            cond->notify_all();
    }

    std::mutex mutex_;
    std::vector<std::condition_variable_any *> waiting_;       // guarded by mutex_
    int64_t nowUs_;                                            // guarded by mutex_
    std::vector<std::chrono::microseconds> sleeps_;            // guarded by mutex_
    std::function<void(std::chrono::microseconds)> onSleep_;  // guarded by mutex_
};

}  // namespace testutil
