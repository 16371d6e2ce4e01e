// Real and manual clocks.
#include <platform/clock.h>

#include <thread>

namespace platform {

void SteadyClock::sleepFor(Duration d)
{
    std::this_thread::sleep_for(d);
}

// The time moves only by what advance() adds, so it never changes by itself between calls.
TimePoint ManualClock::now() const
{
    std::lock_guard lock(mutex_);
    return now_;
}

void ManualClock::advance(Duration d)
{
    std::lock_guard lock(mutex_);
    now_ += d;
}

}  // namespace platform
