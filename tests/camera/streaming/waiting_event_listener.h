// A listener for tests that records the events of one session, with a bounded wait for a
// condition on what it has seen.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <vector>

#include <wcam/wcam_event.h>

#include "event_handle_manager.h"

namespace testutil {

class WaitingEventListener : public WcamListener {
public:
    struct Seen {
        int eventId;
        int int1, int2, int3;
        double double1;
    };

    /// Watches `sessionId` and listens for `eventIds`.
    WaitingEventListener(int sessionId, std::initializer_list<int> eventIds) : sessionId_(sessionId), ids_(eventIds)
    {
        auto *events = wcam::SDKEventHandleManager::getInstance();
        events->addWatchedSession(sessionId_);
        for (int id : ids_)
            events->addSDKEventListener(id, sessionId_, this);
    }
    ~WaitingEventListener() override
    {
        auto *events = wcam::SDKEventHandleManager::getInstance();
        for (int id : ids_)
            events->removeSDKEventListener(id, sessionId_, this);
        events->removeWatchedSession(sessionId_);
    }

    void onEvent(WcamEvent *event) override
    {
        {
            std::lock_guard lock(mutex_);
            seen_.push_back({event->getEventId(), event->getIntParam1(), event->getIntParam2(), event->getIntParam3(),
                             event->getDoubleParam1()});
        }
        changed_.notify_all();
    }

    /// Waits until `pred(seen)` holds, at most `limit`; false on time-out.
    bool waitFor(const std::function<bool(const std::vector<Seen> &)> &pred,
                 std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return pred(seen_); });
    }
    /// Waits for `count` events `id` carrying int 1 = `int1`.
    bool waitForCount(int id, int int1, size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        return waitFor([&](const std::vector<Seen> &s) { return countOf(s, id, int1) >= count; }, limit);
    }
    std::vector<Seen> seen()
    {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    size_t count(int id, int int1)
    {
        std::lock_guard lock(mutex_);
        return countOf(seen_, id, int1);
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        seen_.clear();
    }
    static size_t countOf(const std::vector<Seen> &s, int id, int int1)
    {
        size_t n = 0;
        for (const Seen &e : s)
            n += e.eventId == id && e.int1 == int1;
        return n;
    }

private:
    const int sessionId_;
    const std::vector<int> ids_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Seen> seen_;  // guarded by mutex_
};

}  // namespace testutil
