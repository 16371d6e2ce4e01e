// WcamState and its implementation: the six activity flags, read without a lock.
#include <wcam/wcam_state.h>

#include "api_scope.h"
#include "mode_manager.h"
#include "sdk_log.h"
#include "wcam_session_pimpl.h"
#include "wcam_state_pimpl.h"

using namespace wcam;

namespace {

// One flag read: the frame, the flag, its log line.
template <typename Get>
bool readFlag(WcamSession_pimpl *session, const char *api, const char *label, Get get)
{
    // The scope covers the whole read, including one that finds no session or no mode manager.
    ApiScope scope(api);
    // A null session, or a session without a mode manager (prepareSession creates it and
    // destroySession resets it), reads as false instead of failing. For example, isStreaming
    // before any prepare logs "mediaStreamOn: false" and returns false.
    ModeManager *modes = session ? session->getModeManager() : nullptr;
    // `get` is a pointer to a no-argument ModeManager member, and ->* calls it on this manager.
    bool value = modes ? (modes->*get)() : false;
    sdkLog(kChannelPtp, kLevelInfo, "WcamState_pimpl", "%s: %s", label, value ? "true" : "false");
    return value;
}

} // namespace

// Each of the six methods passes its API name, its log label and the ModeManager getter it reads.
bool WcamState_pimpl::isStreaming()
{
    return readFlag(session_, "isStreaming", "mediaStreamOn", &ModeManager::isMediaStreamOn);
}
bool WcamState_pimpl::isMovieRecording()
{
    return readFlag(session_, "isMovieRecording", "videoRecordOn", &ModeManager::isVideoRecordOn);
}
bool WcamState_pimpl::isCameraBusy()
{
    return readFlag(session_, "isCameraBusy", "cameraBusy", &ModeManager::isCameraBusy);
}
bool WcamState_pimpl::isMoviePlaying()
{
    return readFlag(session_, "isMoviePlaying", "videoPlaybackOn", &ModeManager::isVideoPlaybackOn);
}
bool WcamState_pimpl::isTimeLapseStillOn()
{
    return readFlag(session_, "isTimeLapseStillOn", "timelapseStillOn", &ModeManager::isTimelapseStillOn);
}
bool WcamState_pimpl::isTimeLapseVideoOn()
{
    return readFlag(session_, "isTimeLapseVideoOn", "timelapseVideoOn", &ModeManager::isTimelapseVideoOn);
}

// The public methods forward to impl_ with no checks of their own.
bool WcamState::isStreaming() { return impl_->isStreaming(); }
bool WcamState::isMovieRecording() { return impl_->isMovieRecording(); }
bool WcamState::isCameraBusy() { return impl_->isCameraBusy(); }
bool WcamState::isMoviePlaying() { return impl_->isMoviePlaying(); }
bool WcamState::isTimeLapseStillOn() { return impl_->isTimeLapseStillOn(); }
bool WcamState::isTimeLapseVideoOn() { return impl_->isTimeLapseVideoOn(); }
