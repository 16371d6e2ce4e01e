// Stream events: the hook for tests and the queue of the session's listeners.
#include "stream_events.h"

#include <mutex>

#include "event_handle_manager.h"

namespace wcam {

namespace {
std::mutex gHookMutex;
std::function<void(int, int)> gHook;
}  // namespace

void setStreamEventHook(std::function<void(int, int)> hook)
{
    std::lock_guard lock(gHookMutex);
    gHook = std::move(hook);
}

void queueStreamEvent(int eventId, int sessionId)
{
    std::function<void(int, int)> hook;
    {
        std::lock_guard lock(gHookMutex);
        hook = gHook;
    }
    SDKEventHandleManager::getInstance()->queueSDKEvent(eventId, sessionId, 0, 0, 0, 0, 0, 0);
    if (hook)
        hook(eventId, sessionId);
}

}  // namespace wcam
