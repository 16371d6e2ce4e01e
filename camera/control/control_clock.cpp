// The process-wide clock of the control side.
#include "control_clock.h"

#include <mutex>
#include <utility>

namespace wcam {

namespace {

std::mutex gClockMutex;
std::shared_ptr<StreamClock> gClock;  // guarded by gClockMutex; null means the steady clock

}  // namespace

void setControlClock(std::shared_ptr<StreamClock> clock)
{
    std::lock_guard lock(gClockMutex);
    gClock = std::move(clock);
}

std::shared_ptr<StreamClock> controlClock()
{
    std::lock_guard lock(gClockMutex);
    return gClock ? gClock : StreamClock::steady();
}

}  // namespace wcam
