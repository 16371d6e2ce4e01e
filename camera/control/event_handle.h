// SDKEventHandle: the event queue of one session (or of the session-less id -1) and its
// dispatcher thread, which converts queued records and calls the registered listeners.
//
// Locks: queueMutex_ guards the queue; listenerMutex_ the listener table; callbackMutex_ the
// callback table; clientMutex_ the client and is held for a whole conversion, so a detach
// waits until no conversion uses the old client; deliveryMutex_ is held by the dispatcher
// while it calls listeners, so registrations from other threads wait for a delivery in
// progress. Calls made from a listener on this handler's own thread never wait on it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <wcam/wcam_event.h>

#include "event_convert.h"

namespace wcam {

class PTPClient;

class SDKEventHandle {
public:
    using Callback = void (*)(int, int, int);

    /// Starts the dispatcher thread.
    explicit SDKEventHandle(int sessionId);
    /// Stops and joins the dispatcher (see stop()); queued records are dropped.
    ~SDKEventHandle();
    SDKEventHandle(const SDKEventHandle &) = delete;
    SDKEventHandle &operator=(const SDKEventHandle &) = delete;

    int sessionId() const { return sessionId_; }

    /// Attaches the client the converter asks for paths and the SD storage; null detaches.
    /// Waits for a conversion that uses the current client.
    void setPTPClient(PTPClient *client);

    /// 0, or WCAM_ERR_LISTENER_EXISTS when the listener is already registered for the id.
    int addListener(int eventId, WcamListener *listener);
    /// Registers a listener on a handle no event has reached yet: there is no delivery to wait
    /// for, so the caller may hold the manager's locks.
    void seedListener(int eventId, WcamListener *listener);
    /// 0, or WCAM_ERR_LISTENER_NOT_FOUND when it is not registered. From another thread this
    /// returns only after any delivery in progress, so the listener is never called again
    /// afterwards.
    int removeListener(int eventId, WcamListener *listener);
    void addCallback(int eventId, Callback callback);

    /// Appends a record carrying this handler's session id and wakes the dispatcher.
    void queueEvent(int eventId, int p1, int p2, int p3, double d1, double d2, double d3);
    void queueRecord(QueuedEvent record);

    /// Ends the dispatcher: after the current delivery when called on the dispatcher thread
    /// (no join: the owner reaps it later, see joinIfFinished), otherwise joined here.
    void stop();
    /// True when the caller runs on this handler's dispatcher thread.
    bool onDispatcherThread() const { return std::this_thread::get_id() == dispatcherId_.load(); }
    /// Joins a dispatcher that ended by itself; false while it still runs.
    bool joinIfFinished();
    size_t queuedCount() const;

private:
    void run();
    std::optional<QueuedEvent> nextRecord();
    void deliver(WcamEvent &event, const QueuedEvent &record);
    bool isRegistered(int eventId, WcamListener *listener);

    const int sessionId_;
    std::atomic<bool> running_{true};
    std::atomic<bool> finished_{false};

    std::mutex clientMutex_;
    PTPClient *client_ = nullptr; // not owned

    mutable std::mutex queueMutex_;
    std::condition_variable queueCond_;
    std::deque<QueuedEvent> queue_;

    std::mutex callbackMutex_;
    std::map<int, std::vector<Callback>> callbacks_;

    std::mutex deliveryMutex_;
    std::mutex listenerMutex_;
    std::map<int, std::vector<WcamListener *>> listeners_; // not owned

    std::mutex threadMutex_; // guards joining dispatcher_
    std::thread dispatcher_;
    std::atomic<std::thread::id> dispatcherId_{};
};

} // namespace wcam
