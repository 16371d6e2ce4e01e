// SDKEventHandleManager: the process-wide registry of event handlers, one per watched session
// plus the session-less handler (-1), and of the listeners registered for all sessions (-2).
//
// Handlers are shared: a lookup copies the pointer under handlerMutex_ and uses it after the
// lock is released, so removing a session never frees a handler another thread is using, and
// the dispatcher join runs outside the lock. Lock order: handlerMutex_, then globalMutex_.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <wcam/wcam_event.h>

#include "event_convert.h"

namespace wcam {

class PTPClient;
class SDKEventHandle;

inline constexpr int kSessionNone = -1; ///< the session-less handler
inline constexpr int kSessionAll = -2;  ///< every handler, and sessions watched later

class SDKEventHandleManager {
public:
    /// Created once, thread-safely, with the session-less handler; never destroyed.
    static SDKEventHandleManager *getInstance();

    /// Creates the session's handler and gives it every all-sessions listener; 0.
    int addWatchedSession(int sessionId);
    /// Removes the handler and ends its dispatcher (queued events are dropped): joined here,
    /// or, when called from that dispatcher's own listener, after the current delivery. 0, or
    /// WCAM_ERR_NO_HANDLER for a negative id or a session without a handler.
    int removeWatchedSession(int sessionId);
    /// Gives the session's converter its client (null detaches, waiting for a conversion that
    /// uses the old one). 0, or WCAM_ERR_NO_HANDLER.
    int attachPTPClient(int sessionId, PTPClient *client);
    /// Registers for one session, or for all (-2: remembered for sessions watched later; one
    /// entry per listener). 0 (a duplicate is kept once), or WCAM_ERR_NO_HANDLER without a handler.
    int addSDKEventListener(int eventId, int sessionId, WcamListener *listener);
    /// Removes only the named listener. 0 (also when it was not registered), or
    /// WCAM_ERR_NO_HANDLER.
    int removeSDKEventListener(int eventId, int sessionId, WcamListener *listener);
    /// Queues for one session or, with -2, for every handler. 0, or WCAM_ERR_NO_HANDLER without a
    /// handler.
    int queueSDKEvent(int eventId, int sessionId, int p1, int p2, int p3, double d1, double d2, double d3);
    int queueSDKEvent(int eventId, int sessionId);
    /// Queues a full record (strings included) for one session or all.
    int queueSDKEventRecord(int sessionId, const QueuedEvent &record);

    /// The session's handler, or null (tests and the library's own registrations).
    std::shared_ptr<SDKEventHandle> handler(int sessionId);

private:
    SDKEventHandleManager();
    std::vector<std::shared_ptr<SDKEventHandle>> allHandlers();
    void reapRetired();

    std::mutex handlerMutex_;
    std::map<int, std::shared_ptr<SDKEventHandle>> handlers_;
    // Handlers removed from their own dispatcher thread: joined later by another thread.
    std::vector<std::shared_ptr<SDKEventHandle>> retired_;

    std::mutex globalMutex_;
    std::map<int, std::vector<WcamListener *>> globalListeners_;
};

} // namespace wcam
