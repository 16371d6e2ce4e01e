// Stream events: the hooks for tests and the queue of the session's listeners.
#include "stream_events.h"

#include <mutex>

#include "event_handle_manager.h"

namespace wcam {

namespace {
std::mutex gHookMutex;
std::function<void(int, int)> gHook;                               // guarded by gHookMutex
std::function<void(int, int, const StreamEventParams &)> gParamsHook;  // guarded by gHookMutex
}  // namespace

void setStreamEventHook(std::function<void(int, int)> hook)
{
    std::lock_guard lock(gHookMutex);
    gHook = std::move(hook);
}

void setStreamEventParamsHook(std::function<void(int, int, const StreamEventParams &)> hook)
{
    std::lock_guard lock(gHookMutex);
    gParamsHook = std::move(hook);
}

void queueStreamEvent(int eventId, int sessionId) { queueStreamEvent(eventId, sessionId, StreamEventParams{}); }

void queueStreamEvent(int eventId, int sessionId, const StreamEventParams &p)
{
    std::function<void(int, int)> hook;
    std::function<void(int, int, const StreamEventParams &)> paramsHook;
    {
        std::lock_guard lock(gHookMutex);
        hook = gHook;
        paramsHook = gParamsHook;
    }
    SDKEventHandleManager::getInstance()->queueSDKEvent(eventId, sessionId, p.int1, p.int2, p.int3, p.double1,
                                                        p.double2, p.double3);
    // Hooks run outside the lock: a hook may queue or replace hooks itself.
    if (hook)
        hook(eventId, sessionId);
    if (paramsHook)
        paramsHook(eventId, sessionId, p);
}

}  // namespace wcam
