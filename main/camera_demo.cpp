// The camera library at work without a camera (tavrix360 --demo): its version, then an offline
// session whose all-sessions listener prints an event queued for it.
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include <wcam/wcam.h>

#include "camera_demo.h"
#include "event_handle_manager.h"
#include "sdk_config.h"
#include "wcam_session_pimpl.h"

namespace {

class PrintingListener : public WcamListener {
public:
    void onEvent(WcamEvent *event) override
    {
        std::printf("event %d for session %d (int1 %d)\n", event->getEventId(), event->getSessionId(),
                    event->getIntParam1());
        std::fflush(stdout);
        std::lock_guard lock(mutex_);
        seen_ = true;
        cond_.notify_all();
    }
    bool waitForEvent(std::chrono::seconds timeout)
    {
        std::unique_lock lock(mutex_);
        return cond_.wait_for(lock, timeout, [&] { return seen_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    bool seen_ = false;
};

} // namespace

int runCameraDemo()
{
    // A peer that closes a connection must give an error result, never end the process: the
    // library writes with MSG_NOSIGNAL, and the process entry ignores SIGPIPE for everything else.
    ::signal(SIGPIPE, SIG_IGN);
    std::printf("tavrix360 camera library %s\n", WcamInfo::getSDKVersion().c_str());

    // Offline: the session runs on the dummy client and never sends a packet.
    wcam::SDKConfig::getInstance()->setOffline(true);
    PrintingListener listener;
    WcamSession::addEventListener(WCAM_EVENT_CAPTURE_COMPLETE, &listener, true);

    WcamSession session;
    int ret = session.prepareSession("127.0.0.1", "demo", "demo");
    std::printf("offline session prepared: %d, connected: %s\n", ret, session.checkWifiConnection() ? "yes" : "no");
    if (ret != WCAM_OK)
        return 1;

    // As the camera's capture-complete notice would arrive from the PTP event thread.
    wcam::SDKEventHandleManager::getInstance()->queueSDKEvent(0x400D, session.impl()->getSessionId());
    bool delivered = listener.waitForEvent(std::chrono::seconds(5));

    session.destroySession();
    WcamSession::delEventListener(WCAM_EVENT_CAPTURE_COMPLETE, &listener, true);
    std::printf("session destroyed%s\n", delivered ? "" : " (no event arrived)");
    return delivered ? 0 : 1;
}
