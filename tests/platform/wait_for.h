// A bounded wait for a condition that another thread, or a device running in real time, makes
// true: the condition is polled, and the wait gives up after `limit` so that a hang fails the test
// instead of blocking it.
#pragma once

#include <chrono>
#include <thread>

namespace testwait {

template <typename Pred>
bool waitFor(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(30),
             std::chrono::microseconds poll = std::chrono::milliseconds(2))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(poll);
    }
    return true;
}

}  // namespace testwait
