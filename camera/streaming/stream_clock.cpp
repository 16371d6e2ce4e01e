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
        if (duration.count() > 0)
            std::this_thread::sleep_for(duration);
    }
};

}  // namespace

std::shared_ptr<StreamClock> StreamClock::steady()
{
    static const std::shared_ptr<StreamClock> clock = std::make_shared<SteadyStreamClock>();
    return clock;
}

}  // namespace wcam
