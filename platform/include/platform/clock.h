// The clock every timer, queue and animation reads: real in the application, manual in tests.
#pragma once

#include <algorithm>
#include <chrono>
#include <mutex>

namespace platform {

using Duration = std::chrono::steady_clock::duration;
using TimePoint = std::chrono::steady_clock::time_point;

/// Seconds as a Duration (animation and toast times are in seconds). A time read from a file or
/// a stream can be absurd: it is held within about 30 years either way, which a Duration holds
/// with room to be added to a time point; NaN is no time at all.
inline Duration seconds(double s)
{
    constexpr double kLimit = 1e9;
    if (!(s == s))
        return Duration::zero();
    s = std::clamp(s, -kLimit, kLimit);
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
}

class Clock {
public:
    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
    /// Lets `d` pass: a real clock sleeps, a manual clock advances itself.
    virtual void sleepFor(Duration d) = 0;
    /// True for a clock whose time only moves on advance().
    virtual bool isManual() const { return false; }
};

class SteadyClock : public Clock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    void sleepFor(Duration d) override;
};

/// Virtual time for tests: it moves only through advance() (or sleepFor, which advances).
class ManualClock : public Clock {
public:
    TimePoint now() const override;
    void sleepFor(Duration d) override { advance(d); }
    void advance(Duration d);
    void advance(double s) { advance(seconds(s)); }
    bool isManual() const override { return true; }

private:
    mutable std::mutex mutex_;  // guards now_
    TimePoint now_{std::chrono::hours(1)};
};

}  // namespace platform
