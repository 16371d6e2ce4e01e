// WcamSession: the public session, its version banner and the static listener entry points.
#include <wcam/wcam_session.h>

#include <wcam/wcam_control.h>
#include <wcam/wcam_error.h>
#include <wcam/wcam_info.h>
#include <wcam/wcam_playback.h>
#include <wcam/wcam_preview.h>
#include <wcam/wcam_property.h>
#include <wcam/wcam_state.h>
#include <wcam/wcam_video_playback.h>

#include "api_scope.h"
#include "event_handle_manager.h"
#include "sdk_log.h"
#include "session_options.h"
#include "wcam_session_pimpl.h"

using namespace wcam;

namespace {

// Writes a fixed banner at info level on the SDK channel, with the same tag on every line. It runs
// on each prepareSession call before the connection is tried, so the version is logged even when
// preparation fails.
void logBanner()
{
    const char *tag = "INNER_VER: ";
    sdkLog(kChannelSdk, kLevelInfo, tag, "==================================================");
    sdkLog(kChannelSdk, kLevelInfo, tag, "-- version:\t\tINNER_VER: %s", kSdkVersion);
    sdkLog(kChannelSdk, kLevelInfo, tag, "--------------------------------------------------");
    sdkLog(kChannelSdk, kLevelInfo, tag, "-- library:\t\twcam (camera control and streaming)");
    sdkLog(kChannelSdk, kLevelInfo, tag, "-- platform:\t\tLinux, C++20");
    sdkLog(kChannelSdk, kLevelInfo, tag, "==================================================");
}

} // namespace

// The facade pointers stay null until a prepareSession call succeeds.
WcamSession::WcamSession() : impl_(new WcamSession_pimpl()) {}

WcamSession::~WcamSession()
{
    // destroySession must run while impl_ still exists, because it asks impl_ to tear down before
    // deleting the facades over impl_'s parts.
    destroySession();
    delete impl_;
}

int WcamSession::prepareSession(const std::string &PeerAddr, const std::string &UserName, const std::string &Password)
{
    // Forwards to the full overload with defaultSessionOptions().
    return prepareSession(PeerAddr, UserName, Password, defaultSessionOptions());
}

int WcamSession::prepareSession(const std::string &PeerAddr, const std::string &UserName, const std::string &Password,
                                const SessionOptions &options)
{
    logBanner();
    // A nonzero code from the implementation is returned as is, and no facades are built.
    if (int ret = impl_->prepareSession(PeerAddr, UserName, Password, options); ret != 0)
        return ret;
    // Each facade wraps the matching part handed out by impl_, so the facades are only usable
    // after impl_ has prepared.
    info_ = new WcamInfo(impl_->getInfoImpl());
    state_ = new WcamState(impl_->getStateImpl());
    preview_ = new WcamPreview(impl_->getPreviewImpl());
    control_ = new WcamControl(impl_->getControlImpl());
    playback_ = new WcamPlayback(impl_->getPlaybackImpl());
    property_ = new WcamProperty(impl_->getPropertyImpl());
    videoPlayback_ = new WcamVideoPlayback(impl_->getVideoPlaybackImpl());
    return WCAM_OK;
}

void WcamSession::abortConnection()
{
    impl_->interrupt();
}

int WcamSession::destroySession()
{
    // The implementation's result is returned, but the facades are deleted whatever it is. Nulling
    // them lets a second call, such as the destructor's, delete nothing twice.
    int ret = impl_->destroySession();
    delete info_;
    delete state_;
    delete preview_;
    delete control_;
    delete playback_;
    delete property_;
    delete videoPlayback_;
    info_ = nullptr;
    state_ = nullptr;
    preview_ = nullptr;
    control_ = nullptr;
    playback_ = nullptr;
    property_ = nullptr;
    videoPlayback_ = nullptr;
    return ret;
}

bool WcamSession::checkWifiConnection()
{
    return impl_->checkWifiConnection();
}

bool WcamSession::peerAnswered() const
{
    return impl_->peerAnswered();
}

int WcamSession::addEventListener(int eventId, WcamListener *listener, bool forAllSessions)
{
    ApiScope api("addEventListener");
    // forAllSessions selects kSessionAll, otherwise kSessionNone. The ApiScope object lives for
    // the whole call.
    return SDKEventHandleManager::getInstance()->addSDKEventListener(eventId, forAllSessions ? kSessionAll : kSessionNone,
                                                                      listener);
}

int WcamSession::delEventListener(int eventId, WcamListener *listener, bool forAllSessions)
{
    ApiScope api("delEventListener");
    return SDKEventHandleManager::getInstance()->removeSDKEventListener(
        eventId, forAllSessions ? kSessionAll : kSessionNone, listener);
}

int WcamSession::wakeUpCameraWithMac(const std::string &)
{
    // Always returns WCAM_ERR_NOT_AVAILABLE; the address is ignored.
    return WCAM_ERR_NOT_AVAILABLE;
}

std::string WcamInfo::getSDKVersion()
{
    // This is the same kSdkVersion that logBanner prints.
    return kSdkVersion;
}
