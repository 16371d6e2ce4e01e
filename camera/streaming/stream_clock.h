// The time source of a stream's frame path: monotonic microseconds and a sleep. The steady
// clock in the library; tests put in a clock they drive, so pacing can be checked sleep by sleep.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

namespace wcam {

class StreamClock {
public:
    virtual ~StreamClock() = default;
    /// Monotonic microseconds from an arbitrary origin.
    virtual int64_t nowUs() = 0;
    /// Blocks the calling thread for `duration` (nothing for zero or negative).
    virtual void sleepFor(std::chrono::microseconds duration) = 0;

    /// The process-wide clock on std::chrono::steady_clock.
    static std::shared_ptr<StreamClock> steady();
};

}  // namespace wcam
