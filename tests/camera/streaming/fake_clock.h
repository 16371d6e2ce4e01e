// A stream clock for tests: time moves only when a thread sleeps on it or the test advances it,
// and every sleep is recorded, so pacing is checked as an exact sequence of sleeps.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "stream_clock.h"

namespace testutil {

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
        }
        if (hook)
            hook(duration);
    }

    /// Moves time on without recording a sleep.
    void advance(std::chrono::microseconds duration)
    {
        std::lock_guard lock(mutex_);
        nowUs_ += duration.count();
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
    std::mutex mutex_;
    int64_t nowUs_;                                            // guarded by mutex_
    std::vector<std::chrono::microseconds> sleeps_;            // guarded by mutex_
    std::function<void(std::chrono::microseconds)> onSleep_;  // guarded by mutex_
};

}  // namespace testutil
