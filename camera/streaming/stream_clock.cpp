// The steady-clock stream clock.
#include "stream_clock.h"

#include <thread>

namespace wcam {

namespace {

class SteadyStreamClock final : public StreamClock {
public:
    int64_t nowUs() override
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void sleepFor(std::chrono::microseconds duration) override
    {
        // Zero or negative durations return at once without a sleep call.
        if (duration.count() > 0)
            std::this_thread::sleep_for(duration);
    }
    bool waitUntil(std::unique_lock<std::mutex> &lock, std::condition_variable_any &cond, int64_t deadlineUs,
                   const std::function<bool()> &ready) override
    {
        using Steady = std::chrono::steady_clock;
        // A deadline beyond what the steady clock's nanoseconds can hold is no deadline.
        constexpr int64_t kLatest = std::chrono::duration_cast<std::chrono::microseconds>(Steady::duration::max()).count();
        // kNever lands here, as does any deadline too far ahead to convert. The predicate form of
        // wait returns only once ready() holds, so the result is true.
        if (deadlineUs >= kLatest) {
            cond.wait(lock, ready);
            return true;
        }
        // The deadline is read as microseconds since the steady clock's epoch, the same origin as
        // nowUs().
        return cond.wait_until(lock, Steady::time_point(std::chrono::microseconds(deadlineUs)), ready);
    }
};

}  // namespace

std::shared_ptr<StreamClock> StreamClock::steady()
{
    // A function-local static is built once, thread-safely, so every caller shares one instance.
    static const std::shared_ptr<StreamClock> clock = std::make_shared<SteadyStreamClock>();
    return clock;
}

}  // namespace wcam
