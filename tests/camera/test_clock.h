// The camera library's test clock: time moves only when a thread sleeps on it or the test moves
// it, in one of two ways chosen at construction:
//   - Sleeps::MoveTime: a sleep moves time on by its length at once and is recorded, so pacing is
//     checked as an exact sequence of sleeps (the streaming side's frame queue and control).
//   - Sleeps::Block: a sleep or timed wait blocks until the test's time reaches its deadline, so
//     the connection watch, the capture-complete wait and the client's capture wait run in virtual
//     time against a real simulator. The test runs time forward one deadline at a time and, before
//     each step, waits (in real time, bounded) until the threads it names are back on the clock,
//     so what a step woke has run before the next step or check.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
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

class TestClock : public wcam::StreamClock {
public:
    enum class Sleeps {
        MoveTime,  // a sleep moves time on at once and is recorded
        Block,     // a sleep blocks until the test moves time to its deadline
    };

    /// Real time a step waits for the named threads to come back to the clock before it fails.
    static constexpr std::chrono::seconds kRealLimit{30};

    explicit TestClock(Sleeps sleeps, int64_t startUs = 1'000'000'000) : mode_(sleeps), nowUs_(startUs) {}

    int64_t nowUs() override
    {
        std::lock_guard lock(mutex_);
        return nowUs_;
    }

    /// MoveTime: records the sleep, moves time on by it and returns at once; then runs the sleep
    /// hook (outside the clock's lock), through which a test can change the world "while" a
    /// thread sleeps. Block: waits until time reaches the sleep's end.
    void sleepFor(std::chrono::microseconds duration) override
    {
        if (mode_ == Sleeps::MoveTime) {
            std::function<void(std::chrono::microseconds)> hook;
            {
                std::lock_guard lock(mutex_);
                sleeps_.push_back(duration);
                setNowLocked(nowUs_ + std::max<int64_t>(duration.count(), 0));
                hook = onSleep_;
            }
            if (hook)
                hook(duration);
            return;
        }
        if (duration.count() <= 0)
            return;
        std::unique_lock lock(mutex_);
        Waiter self{nowUs_ + duration.count(), nullptr};
        addLocked(self);
        sleepers_.wait(lock, [&] { return self.fired; });
        removeLocked(self);
    }

    /// Waits for `ready` or for time, moved by sleeps or by the test, to reach the deadline.
    bool waitUntil(std::unique_lock<std::mutex> &lock, std::condition_variable_any &cond, int64_t deadlineUs,
                   const std::function<bool()> &ready) override
    {
        for (;;) {
            if (ready())
                return true;
            std::unique_lock clock(mutex_);
            if (nowUs_ >= deadlineUs)
                return false;
            Waiter self{deadlineUs, &cond};
            addLocked(self);
            CallerAndClockLock both(lock, clock);
            cond.wait(both);
            removeLocked(self);
        }
    }

    /// Moves time on by `duration` at once (not recorded as a sleep), waking every sleep and wait
    /// it reaches.
    void advance(std::chrono::microseconds duration)
    {
        std::lock_guard lock(mutex_);
        setNowLocked(nowUs_ + duration.count());
    }

    // ---- MoveTime ----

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

    // ---- Block ----

    /// Runs time to `targetUs` one deadline at a time. Before each step and before it returns it
    /// waits until `threads` threads are blocked on the clock. False if they did not come back
    /// within kRealLimit.
    bool runTo(int64_t targetUs, size_t threads)
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (!changed_.wait_for(lock, kRealLimit, [&] { return blockedLocked() >= threads; }))
                return false;
            const int64_t next = nextDeadlineLocked();
            if (next > targetUs) {
                setNowLocked(std::max(nowUs_, targetUs));
                return true;
            }
            setNowLocked(next);
        }
    }

    /// Runs time forward one deadline at a time, each step once `threads` threads are blocked on
    /// the clock, until `done` holds (checked after each step and every few milliseconds of real
    /// time, for states other threads make). False when `limit` of virtual time would pass, or
    /// after kRealLimit without a step.
    bool runUntil(const std::function<bool()> &done, size_t threads,
                  std::chrono::microseconds limit = std::chrono::minutes(1))
    {
        const int64_t end = nowUs() + limit.count();
        auto realEnd = std::chrono::steady_clock::now() + kRealLimit;
        for (;;) {
            if (done())
                return true;
            std::unique_lock lock(mutex_);
            if (blockedLocked() >= threads) {
                const int64_t next = nextDeadlineLocked();
                if (next <= end) {
                    setNowLocked(next);
                    realEnd = std::chrono::steady_clock::now() + kRealLimit;
                    continue;
                }
            }
            if (std::chrono::steady_clock::now() > realEnd)
                return false;
            changed_.wait_for(lock, std::chrono::milliseconds(5));
        }
    }

    /// Runs `work` on a helper thread; meanwhile moves time to each deadline that a thread waits
    /// on within `horizon` from now (a watch's next step, not a far timer), until `work` returns.
    void runDuring(const std::function<void()> &work, std::chrono::microseconds horizon)
    {
        bool done = false;  // guarded by mutex_
        std::thread helper([&] {
            work();
            std::lock_guard lock(mutex_);
            done = true;
            changed_.notify_all();
        });
        {
            std::unique_lock lock(mutex_);
            for (;;) {
                changed_.wait(lock, [&] { return done || nextDeadlineLocked() <= nowUs_ + horizon.count(); });
                if (done)
                    break;
                setNowLocked(nextDeadlineLocked());
            }
        }
        helper.join();
    }

    /// Threads blocked on the clock now.
    size_t blocked()
    {
        std::lock_guard lock(mutex_);
        return blockedLocked();
    }

private:
    struct Waiter {
        int64_t deadlineUs;
        std::condition_variable_any *cond;  // null for a sleep
        bool fired = false;                 // time reached the deadline; guarded by mutex_
    };

    void addLocked(Waiter &w)
    {
        waiters_.push_back(&w);
        changed_.notify_all();
    }
    void removeLocked(Waiter &w) { waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &w)); }
    size_t blockedLocked() const
    {
        return size_t(std::count_if(waiters_.begin(), waiters_.end(), [](const Waiter *w) { return !w->fired; }));
    }
    int64_t nextDeadlineLocked() const
    {
        int64_t next = kNever;
        for (const Waiter *w : waiters_)
            if (!w->fired)
                next = std::min(next, w->deadlineUs);
        return next;
    }
    /// Sets the time and wakes the waits it reached (MoveTime: every timed wait, which looks at
    /// the time again itself) and the sleeps.
    void setNowLocked(int64_t now)
    {
        nowUs_ = now;
        for (Waiter *w : waiters_) {
            const bool reached = !w->fired && w->deadlineUs <= nowUs_;
            if (reached)
                w->fired = true;
            if (w->cond && (reached || mode_ == Sleeps::MoveTime))
                w->cond->notify_all();
        }
        sleepers_.notify_all();
    }

    const Sleeps mode_;
    std::mutex mutex_;
    std::condition_variable sleepers_;  // Block: sleeps wait here for their deadline
    std::condition_variable changed_;   // a thread came to the clock, or runDuring's work ended
    int64_t nowUs_;                     // guarded by mutex_
    std::vector<Waiter *> waiters_;     // guarded by mutex_; each on its thread's stack
    std::vector<std::chrono::microseconds> sleeps_;            // MoveTime; guarded by mutex_
    std::function<void(std::chrono::microseconds)> onSleep_;  // MoveTime; guarded by mutex_
};

}  // namespace testutil
