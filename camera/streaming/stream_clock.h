// The library's time source: monotonic microseconds, a sleep, and a wait on a condition with a
// deadline. The steady clock in the library; tests put in a clock they drive, so the frame path's
// pacing and the control side's waits and timers run in virtual time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>

namespace wcam {

class StreamClock {
public:
    /// A deadline that never comes: waitUntil waits for the condition alone.
    static constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

    virtual ~StreamClock() = default;
    /// Monotonic microseconds from an arbitrary origin.
    virtual int64_t nowUs() = 0;
    /// Blocks the calling thread for `duration` (nothing for zero or negative).
    virtual void sleepFor(std::chrono::microseconds duration) = 0;
    /// Blocks the calling thread until the clock reads `deadlineUs` (nothing if it already does).
    void sleepUntil(int64_t deadlineUs) { sleepFor(std::chrono::microseconds(deadlineUs - nowUs())); }
    /// Waits on `cond` until `ready()` holds or the clock reaches `deadlineUs` (kNever: no
    /// deadline). `lock` holds the mutex that guards what `ready` reads, and whoever makes it
    /// true notifies `cond`. Returns ready()'s last value, as condition_variable::wait_until does.
    virtual bool waitUntil(std::unique_lock<std::mutex> &lock, std::condition_variable_any &cond, int64_t deadlineUs,
                           const std::function<bool()> &ready) = 0;

    /// The process-wide clock on std::chrono::steady_clock.
    static std::shared_ptr<StreamClock> steady();
};

}  // namespace wcam
