// Stream events: the queue of the session's listeners, the hooks registered per session and the
// process defaults of the hooks.
#include "stream_events.h"

#include <mutex>
#include <utility>
#include <vector>

#include "event_handle_manager.h"

namespace wcam {

namespace {

// One live registration: the token finds it again on removal, and queueStreamEvent copies whole
// entries out.
struct Registered {
    uint64_t token;
    int sessionId;
    StreamEventHook hook;
    StreamEventParamsHook paramsHook;
};

std::mutex gRegistryMutex;
std::vector<Registered> gRegistered;  // guarded by gRegistryMutex
// Starts at 1 because a token of 0 means nothing is registered.
uint64_t gNextToken = 1;              // guarded by gRegistryMutex

std::mutex gDefaultsMutex;
StreamEventHook gDefaultHook;              // guarded by gDefaultsMutex
StreamEventParamsHook gDefaultParamsHook;  // guarded by gDefaultsMutex

}  // namespace

// ---- Registrations ----

StreamEventHookRegistration::StreamEventHookRegistration(int sessionId, StreamEventHook hook,
                                                         StreamEventParamsHook paramsHook)
{
    // With both hooks empty the token stays 0, so remove() later does nothing.
    if (!hook && !paramsHook)
        return;
    std::lock_guard lock(gRegistryMutex);
    token_ = gNextToken++;
    gRegistered.push_back(Registered{token_, sessionId, std::move(hook), std::move(paramsHook)});
}

StreamEventHookRegistration::~StreamEventHookRegistration() { remove(); }

// The moved-from object keeps token 0, so only one object ever removes the registration.
StreamEventHookRegistration::StreamEventHookRegistration(StreamEventHookRegistration &&other) noexcept
    : token_(std::exchange(other.token_, 0))
{
}

StreamEventHookRegistration &StreamEventHookRegistration::operator=(StreamEventHookRegistration &&other) noexcept
{
    if (this != &other) {
        // Drops this object's own registration before taking over the other's.
        remove();
        token_ = std::exchange(other.token_, 0);
    }
    return *this;
}

void StreamEventHookRegistration::remove()
{
    if (token_ == 0)
        return;
    Registered gone{};
    {
        std::lock_guard lock(gRegistryMutex);
        for (auto it = gRegistered.begin(); it != gRegistered.end(); ++it) {
            if (it->token == token_) {
                gone = std::move(*it);  // the hooks' captures die outside the lock
                gRegistered.erase(it);
                break;
            }
        }
    }
    token_ = 0;
}

// ---- Queueing ----

void queueStreamEvent(int eventId, int sessionId) { queueStreamEvent(eventId, sessionId, StreamEventParams{}); }

void queueStreamEvent(int eventId, int sessionId, const StreamEventParams &p)
{
    // Matching entries are copied under the lock. A registration removed after this copy can still
    // get this one event.
    std::vector<Registered> hooks;
    {
        std::lock_guard lock(gRegistryMutex);
        for (const Registered &r : gRegistered)
            if (r.sessionId == sessionId)
                hooks.push_back(r);
    }
    // Listeners get the event first, whether or not any hook is registered.
    SDKEventHandleManager::getInstance()->queueSDKEvent(eventId, sessionId, p.int1, p.int2, p.int3, p.double1,
                                                        p.double2, p.double3);
    // Hooks run outside the lock: a hook may queue events or register hooks itself.
    for (const Registered &r : hooks) {
        // Either hook may be empty, since a registration needs only one of the two.
        if (r.hook)
            r.hook(eventId, sessionId);
        if (r.paramsHook)
            r.paramsHook(eventId, sessionId, p);
    }
}

// ---- Process defaults ----

void setStreamEventHook(StreamEventHook hook)
{
    std::lock_guard lock(gDefaultsMutex);
    // Uses a separate mutex from the registry: these defaults are only read when options are
    // built.
    gDefaultHook = std::move(hook);
}

void setStreamEventParamsHook(StreamEventParamsHook hook)
{
    std::lock_guard lock(gDefaultsMutex);
    gDefaultParamsHook = std::move(hook);
}

StreamEventHook defaultStreamEventHook()
{
    std::lock_guard lock(gDefaultsMutex);
    // Returns a copy, so the caller can call it without holding the lock.
    return gDefaultHook;
}

StreamEventParamsHook defaultStreamEventParamsHook()
{
    std::lock_guard lock(gDefaultsMutex);
    return gDefaultParamsHook;
}

}  // namespace wcam
