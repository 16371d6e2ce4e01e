// SDKEventHandle: queue, dispatcher thread and listener registration of one session.
#include "event_handle.h"

#include <algorithm>
#include <chrono>

#include <wcam/wcam_error.h>

#include "sdk_config.h"
#include "sdk_log.h"

namespace wcam {

SDKEventHandle::SDKEventHandle(int sessionId) : sessionId_(sessionId)
{
    // The thread enters run() at once. running_ starts true, so the loop begins before any record
    // is queued and waits in nextRecord.
    dispatcher_ = std::thread([this] { run(); });
    // This id is what onDispatcherThread compares against, so stop, addListener and removeListener
    // can tell a call made from a listener apart from one made by another thread.
    dispatcherId_ = dispatcher_.get_id();
}

SDKEventHandle::~SDKEventHandle()
{
    // stop joins the dispatcher unless this destructor runs on it. Whatever is still queued is
    // then discarded without being delivered.
    stop();
    std::lock_guard lock(queueMutex_);
    queue_.clear();
}

void SDKEventHandle::stop()
{
    running_ = false;
    // Wakes a dispatcher blocked in nextRecord, so it sees running_ false now rather than after
    // its 500 ms wait.
    queueCond_.notify_all();
    if (onDispatcherThread())
        return; // ends after the current delivery; never joins itself
    std::lock_guard lock(threadMutex_);
    if (dispatcher_.joinable())
        dispatcher_.join();
}

bool SDKEventHandle::joinIfFinished()
{
    // run() sets finished_ only after its loop ends, so when it is true the join below does not
    // wait on a delivery.
    if (!finished_ || onDispatcherThread())
        return false;
    std::lock_guard lock(threadMutex_);
    if (dispatcher_.joinable())
        dispatcher_.join();
    return true;
}

void SDKEventHandle::setPTPClient(PTPClient *client)
{
    // convertEvent runs with clientMutex_ held, so this waits for a conversion in progress, and
    // the old client is no longer used once it returns.
    std::lock_guard lock(clientMutex_);
    client_ = client;
}

// ---- Registration ----

int SDKEventHandle::addListener(int eventId, WcamListener *listener)
{
    // deliver() holds deliveryMutex_ on the dispatcher thread while it calls listeners, and
    // std::mutex is not recursive, so a listener adding another listener would deadlock here.
    std::unique_lock<std::mutex> delivery;
    if (!onDispatcherThread())
        delivery = std::unique_lock(deliveryMutex_);
    std::lock_guard lock(listenerMutex_);
    sdkLog(kChannelPtp, kLevelInfo, "EventHandle", "add listener: id: 0x%x, listener: %p\n", eventId,
           static_cast<void *>(listener));
    auto &list = listeners_[eventId];
    if (std::find(list.begin(), list.end(), listener) != list.end())
        return WCAM_ERR_LISTENER_EXISTS;
    list.push_back(listener);
    return WCAM_OK;
}

// Unlike addListener, this takes no deliveryMutex_ and reports nothing; a duplicate is skipped
// silently.
void SDKEventHandle::seedListener(int eventId, WcamListener *listener)
{
    std::lock_guard lock(listenerMutex_);
    auto &list = listeners_[eventId];
    if (std::find(list.begin(), list.end(), listener) == list.end())
        list.push_back(listener);
}

int SDKEventHandle::removeListener(int eventId, WcamListener *listener)
{
    std::unique_lock<std::mutex> delivery;
    if (!onDispatcherThread())
        delivery = std::unique_lock(deliveryMutex_);
    std::lock_guard lock(listenerMutex_);
    auto found = listeners_.find(eventId);
    if (found == listeners_.end())
        return WCAM_ERR_LISTENER_NOT_FOUND;
    auto &list = found->second;
    auto it = std::find(list.begin(), list.end(), listener);
    if (it == list.end())
        return WCAM_ERR_LISTENER_NOT_FOUND;
    sdkLog(kChannelPtp, kLevelInfo, "EventHandle", "remove listener: id: 0x%x, listener: %p\n", eventId,
           static_cast<void *>(listener));
    list.erase(it);
    sdkLog(kChannelPtp, kLevelInfo, "event", "del listener: [0x%x, %p] succeed", eventId,
           static_cast<void *>(listener));
    return WCAM_OK;
}

void SDKEventHandle::addCallback(int eventId, Callback callback)
{
    std::lock_guard lock(callbackMutex_);
    // There is no duplicate check and no removal, so adding the same function twice makes it run
    // twice for each event.
    callbacks_[eventId].push_back(callback);
}

bool SDKEventHandle::isRegistered(int eventId, WcamListener *listener)
{
    std::lock_guard lock(listenerMutex_);
    auto found = listeners_.find(eventId);
    return found != listeners_.end() &&
           std::find(found->second.begin(), found->second.end(), listener) != found->second.end();
}

// ---- Queue ----

void SDKEventHandle::queueEvent(int eventId, int p1, int p2, int p3, double d1, double d2, double d3)
{
    queueRecord(numericRecord(eventId, p1, p2, p3, d1, d2, d3));
}

void SDKEventHandle::queueRecord(QueuedEvent record)
{
    record.sessionId = sessionId_;
    int eventId = record.eventId, p1 = record.p1, p2 = record.p2, p3 = record.p3;
    {
        std::lock_guard lock(queueMutex_);
        queue_.push_back(std::move(record));
    }
    queueCond_.notify_one();
    sdkLog(kChannelPtp, kLevelInfo, "EventHandle",
           "queue sdk event, eventID: 0x%x, sessionID: 0x%0x, param1: 0x%x, param2: 0x%x, param3: 0x%x", eventId,
           sessionId_, p1, p2, p3);
}

size_t SDKEventHandle::queuedCount() const
{
    std::lock_guard lock(queueMutex_);
    return queue_.size();
}

std::optional<QueuedEvent> SDKEventHandle::nextRecord()
{
    std::unique_lock lock(queueMutex_);
    if (queue_.empty())
        queueCond_.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(500),
                              [&] { return !queue_.empty() || !running_; });
    // Reached on a record, on the 500 ms timeout, or on stop. Once running_ is false, queued
    // records are left in place: a stop with three pending returns nullopt, and the destructor
    // later clears all three.
    if (queue_.empty() || !running_)
        return std::nullopt;
    QueuedEvent record = std::move(queue_.front());
    queue_.pop_front();
    return record;
}

// ---- Dispatcher ----

void SDKEventHandle::run()
{
    while (running_) {
        std::optional<QueuedEvent> record = nextRecord();
        if (!record)
            continue;
        std::unique_ptr<WcamEvent> event;
        {
            // Held for the whole conversion so that setPTPClient cannot swap the client out from
            // under it.
            std::lock_guard lock(clientMutex_);
            event = convertEvent(*record, client_, SDKConfig::getInstance()->isOffline());
        }
        // A record that convertEvent cannot turn into an event is logged and dropped; no callback
        // or listener sees it.
        if (!event) {
            sdkLog(kChannelPtp, kLevelError, "EventHandle", "Could not convert to WcamEvent, innerEvt: %d",
                   record->eventId);
            continue;
        }
        event->setSessionId(sessionId_);
        sdkLog(kChannelPtp, kLevelInfo, "EventHandle", "wcamEvtID: 0x%x, session_id: %d, param: %d, %d, %d, %.4f, %.4f, %.4f",
               event->getEventId(), sessionId_, event->getIntParam1(), event->getIntParam2(), event->getIntParam3(),
               event->getDoubleParam1(), event->getDoubleParam2(), event->getDoubleParam3());
        sdkLog(kChannelPtp, kLevelInfo, "EventHandle", "wcamEvtID: 0x%x, session_id: %d, param: %s",
               event->getEventId(), sessionId_, event->getStringParam1().c_str());
        deliver(*event, *record);
    }
    // Set last, after the final delivery, so joinIfFinished only joins a thread that no longer
    // runs listener code.
    finished_ = true;
}

void SDKEventHandle::deliver(WcamEvent &event, const QueuedEvent &record)
{
    const int id = event.getEventId();
    // Callbacks are copied under callbackMutex_ and then called unlocked, before any listener,
    // with the record's raw ints rather than the converted event, so a callback may call
    // addCallback without deadlocking.
    std::vector<Callback> callbacks;
    {
        std::lock_guard lock(callbackMutex_);
        auto found = callbacks_.find(id);
        if (found != callbacks_.end())
            callbacks = found->second;
    }
    for (Callback cb : callbacks)
        cb(record.p1, record.p2, record.p3);

    // Held until every listener has returned. A removeListener from another thread waits here, so
    // the removed listener is not called afterwards.
    std::lock_guard delivery(deliveryMutex_);
    // A copy of the list, so onEvent may add or remove listeners without breaking this loop; a
    // listener added now is not in the copy and first hears the next event.
    std::vector<WcamListener *> listeners;
    {
        std::lock_guard lock(listenerMutex_);
        auto found = listeners_.find(id);
        if (found != listeners_.end())
            listeners = found->second;
    }
    for (WcamListener *listener : listeners) {
        // A listener may end the session or remove a later listener from onEvent: look again.
        if (!running_ || !isRegistered(id, listener))
            continue;
        sdkLog(kChannelPtp, kLevelInfo, "EventHandle", "call listener: event: 0x%x, listener: %p", id,
               static_cast<void *>(listener));
        listener->onEvent(&event);
    }
}

} // namespace wcam
