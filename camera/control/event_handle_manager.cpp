// SDKEventHandleManager: handler registry, all-sessions listeners and event queueing.
#include "event_handle_manager.h"

#include <algorithm>

#include <wcam/wcam_error.h>

#include "event_handle.h"
#include "sdk_log.h"

namespace wcam {

SDKEventHandleManager *SDKEventHandleManager::getInstance()
{
    // Allocated with new and never deleted, so no destructor runs at exit and the handlers it
    // holds are never torn down by one.
    static SDKEventHandleManager *instance = new SDKEventHandleManager();
    return instance;
}

SDKEventHandleManager::SDKEventHandleManager()
{
    // The manager starts with a handler for kSessionNone. globalListeners_ is still empty at this
    // point, so that handler gets no listeners here.
    addWatchedSession(kSessionNone);
}

std::shared_ptr<SDKEventHandle> SDKEventHandleManager::handler(int sessionId)
{
    std::lock_guard lock(handlerMutex_);
    auto found = handlers_.find(sessionId);
    // Returns a shared_ptr copy, so the handler outlives removeWatchedSession for as long as the
    // caller holds it.
    return found == handlers_.end() ? nullptr : found->second;
}

std::vector<std::shared_ptr<SDKEventHandle>> SDKEventHandleManager::allHandlers()
{
    std::lock_guard lock(handlerMutex_);
    std::vector<std::shared_ptr<SDKEventHandle>> all;
    for (auto &[id, h] : handlers_)
        all.push_back(h);
    return all;
}

void SDKEventHandleManager::reapRetired()
{
    std::vector<std::shared_ptr<SDKEventHandle>> done;
    {
        std::lock_guard lock(handlerMutex_);
        // partition keeps at the front the handlers whose dispatcher is the calling thread or has
        // not finished. joinIfFinished joins each of the rest as it is tested; this is quick
        // because their run() has already returned.
        auto it = std::partition(retired_.begin(), retired_.end(),
                                 [](const auto &h) { return h->onDispatcherThread() || !h->joinIfFinished(); });
        done.assign(std::make_move_iterator(it), std::make_move_iterator(retired_.end()));
        retired_.erase(it, retired_.end());
    }
    // `done` goes here, outside the lock; their threads are joined already.
}

// ---- Sessions ----

int SDKEventHandleManager::addWatchedSession(int sessionId)
{
    // Each new session first joins the retired handlers whose dispatchers have ended.
    reapRetired();
    std::vector<std::pair<int, WcamListener *>> given;
    {
        std::lock_guard lock(handlerMutex_);
        auto handle = std::make_shared<SDKEventHandle>(sessionId);
        // handlerMutex_ is held across seeding and publication, and an all-sessions
        // addSDKEventListener takes it too. So either its listener is already in globalListeners_
        // and gets seeded, or this handler is already in handlers_ when that call collects its
        // targets.
        std::lock_guard global(globalMutex_);
        for (auto &[eventId, list] : globalListeners_)
            for (WcamListener *l : list) {
                handle->seedListener(eventId, l); // no delivery yet: nothing to wait for
                given.emplace_back(eventId, l);
            }
        handlers_[sessionId] = std::move(handle);
    }
    sdkLog(kChannelSdk, kLevelInfo, "EventHandle", "Add watched session for: %d\n", sessionId);
    for (auto &[eventId, l] : given)
        sdkLog(kChannelSdk, kLevelInfo, "EventHandle", "Add listener for[%d|%d|%p]\n", sessionId, eventId,
               static_cast<void *>(l));
    return WCAM_OK;
}

int SDKEventHandleManager::removeWatchedSession(int sessionId)
{
    // Rejects kSessionNone and kSessionAll alike, so the session-less handler cannot be removed
    // through here.
    if (sessionId < 0)
        return WCAM_ERR_NO_HANDLER;
    std::shared_ptr<SDKEventHandle> handle;
    {
        std::lock_guard lock(handlerMutex_);
        auto found = handlers_.find(sessionId);
        if (found == handlers_.end())
            return WCAM_ERR_NO_HANDLER;
        // Erased under the lock so no later lookup finds it; callers that already copied the
        // pointer keep it alive.
        handle = std::move(found->second);
        handlers_.erase(found);
    }
    // Dropping the last reference here would destroy a joinable std::thread on its own dispatcher,
    // where stop does not join, and that terminates the process. retired_ keeps the handler until
    // another thread joins it.
    if (handle->onDispatcherThread()) {
        // A listener of this session ends it: the dispatcher stops after this delivery and is
        // joined later by another thread.
        handle->stop();
        std::lock_guard lock(handlerMutex_);
        retired_.push_back(std::move(handle));
    } else {
        handle->stop(); // joins outside the registry's lock
    }
    sdkLog(kChannelSdk, kLevelInfo, "EventHandle", "Remove watched session for: %d\n", sessionId);
    // The handler just retired from its own dispatcher is kept back by the onDispatcherThread
    // test; a later add or remove from another thread joins it.
    reapRetired();
    return WCAM_OK;
}

int SDKEventHandleManager::attachPTPClient(int sessionId, PTPClient *client)
{
    if (sessionId < 0)
        return WCAM_ERR_NO_HANDLER;
    auto handle = handler(sessionId);
    if (!handle) {
        sdkLog(kChannelSdk, kLevelInfo, "EventHandle", "%s, event handler for %d not found\n", "attachPTPClient",
               sessionId);
        return WCAM_ERR_NO_HANDLER;
    }
    handle->setPTPClient(client);
    return WCAM_OK;
}

// ---- Listeners ----

int SDKEventHandleManager::addSDKEventListener(int eventId, int sessionId, WcamListener *listener)
{
    // The listener is recorded once in globalListeners_ for sessions watched later. It is then
    // added to each current handler outside both locks, because addListener may wait for that
    // handler's delivery.
    if (sessionId == kSessionAll) {
        std::vector<std::shared_ptr<SDKEventHandle>> all;
        {
            std::lock_guard lock(handlerMutex_);
            std::lock_guard global(globalMutex_);
            auto &list = globalListeners_[eventId];
            if (std::find(list.begin(), list.end(), listener) == list.end())
                list.push_back(listener);
            for (auto &[id, h] : handlers_)
                all.push_back(h);
        }
        // addListener's result is ignored, so a listener already registered on some handler still
        // yields 0.
        for (auto &h : all)
            h->addListener(eventId, listener);
        return WCAM_OK;
    }
    auto handle = handler(sessionId);
    if (!handle) {
        sdkLog(kChannelPtp, kLevelInfo, "EventHandle", "%s, event handler for %d not found\n", "addSDKEventListener",
               sessionId);
        return WCAM_ERR_NO_HANDLER;
    }
    handle->addListener(eventId, listener);
    return WCAM_OK;
}

int SDKEventHandleManager::removeSDKEventListener(int eventId, int sessionId, WcamListener *listener)
{
    if (sessionId == kSessionAll) {
        std::vector<std::shared_ptr<SDKEventHandle>> all;
        {
            std::lock_guard lock(handlerMutex_);
            std::lock_guard global(globalMutex_);
            auto found = globalListeners_.find(eventId);
            if (found != globalListeners_.end()) {
                auto &list = found->second;
                list.erase(std::remove(list.begin(), list.end(), listener), list.end());
                // An id left with no all-sessions listeners is dropped, so new handlers are not
                // seeded with it.
                if (list.empty())
                    globalListeners_.erase(found);
            }
            for (auto &[id, h] : handlers_)
                all.push_back(h);
        }
        // Handlers keep one list per id, so this also removes the listener where it was registered
        // for a single session. Each call waits for that handler's delivery unless it is made from
        // that handler's dispatcher.
        for (auto &h : all)
            h->removeListener(eventId, listener);
        return WCAM_OK;
    }
    auto handle = handler(sessionId);
    if (!handle) {
        sdkLog(kChannelPtp, kLevelInfo, "EventHandle", "%s, event handler for %d not found\n",
               "removeSDKEventListener", sessionId);
        return WCAM_ERR_NO_HANDLER;
    }
    handle->removeListener(eventId, listener);
    return WCAM_OK;
}

// ---- Queueing ----

int SDKEventHandleManager::queueSDKEvent(int eventId, int sessionId, int p1, int p2, int p3, double d1, double d2,
                                         double d3)
{
    return queueSDKEventRecord(sessionId, numericRecord(eventId, p1, p2, p3, d1, d2, d3));
}

int SDKEventHandleManager::queueSDKEvent(int eventId, int sessionId)
{
    return queueSDKEvent(eventId, sessionId, 0, 0, 0, 0.0, 0.0, 0.0);
}

int SDKEventHandleManager::queueSDKEventRecord(int sessionId, const QueuedEvent &record)
{
    if (sessionId == kSessionAll) {
        // The snapshot includes the session-less handler. queueRecord takes its record by value,
        // so each handler gets its own copy.
        for (auto &h : allHandlers())
            h->queueRecord(record);
        return WCAM_OK;
    }
    auto handle = handler(sessionId);
    if (!handle) {
        sdkLog(kChannelPtp, kLevelInfo, "EventHandle", "%s, event handler for %d not found\n", "queueSDKEvent",
               sessionId);
        return WCAM_ERR_NO_HANDLER;
    }
    handle->queueRecord(record);
    return WCAM_OK;
}

} // namespace wcam
