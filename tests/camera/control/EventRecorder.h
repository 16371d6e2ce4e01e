// EventRecorder: a listener for tests that records what it receives and lets a test wait
// (bounded) for a number of events.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <wcam/wcam_event.h>

namespace wcam::test {

class EventRecorder : public WcamListener {
public:
    struct Seen {
        int eventId;
        int sessionId;
        int int1;
        std::string str1;
        std::string path;
        std::thread::id thread;
    };

    /// Runs on the dispatcher thread inside onEvent, after the event was recorded.
    std::function<void(WcamEvent *)> action;

    void onEvent(WcamEvent *event) override
    {
        {
            std::lock_guard lock(mutex_);
            seen_.push_back({event->getEventId(), event->getSessionId(), event->getIntParam1(),
                             event->getStringParam1(), event->getFile() ? event->getFile()->getPath() : "",
                             std::this_thread::get_id()});
        }
        cond_.notify_all();
        if (action)
            action(event);
    }

    bool waitFor(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::unique_lock lock(mutex_);
        return cond_.wait_for(lock, timeout, [&] { return seen_.size() >= count; });
    }

    std::vector<Seen> seen() const
    {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    size_t count() const
    {
        std::lock_guard lock(mutex_);
        return seen_.size();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cond_;
    std::vector<Seen> seen_;
};

} // namespace wcam::test
