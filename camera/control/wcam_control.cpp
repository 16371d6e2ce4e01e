// WcamControl and its implementation: capture, recording, time-lapse, storage, standby and zoom,
// the battery and card readings, and the internal listeners that follow the camera's events.
//
// Index: ---- Construction ---- ---- Capture ---- ---- Recording and time-lapse ----
//        ---- Storage and readings ---- ---- Capabilities and listeners ---- ---- Public object ----
#include <wcam/wcam_control.h>

#include <algorithm>

#include <wcam/wcam_error.h>

#include "api_scope.h"
#include "event_handle_manager.h"
#include "mode_manager.h"
#include "ptp_client.h"
#include "sdk_config.h"
#include "sdk_log.h"
#include "socket_util.h"
#include "wcam_control_pimpl.h"
#include "wcam_property_pimpl.h"
#include "wcam_session_pimpl.h"

using namespace wcam;

namespace {

// Seconds between the connection watch's polls while a capture waits for its completion event,
// against the SDKConfig default of 1.5.
constexpr double kCapturePollInterval = 0.1;

// Event 35 through the library's own listener, which also ends the control's wait for it.
class ControlCaptureCompleteListener : public CaptureCompleteListener {
public:
    ControlCaptureCompleteListener(double pollInterval, WcamControl_pimpl *control)
        : CaptureCompleteListener(pollInterval), control_(control)
    {
    }
    void onEvent(WcamEvent *event) override
    {
        // The base handler runs first, then the control's armed wait is cleared.
        CaptureCompleteListener::onEvent(event);
        control_->captureCompleted();
    }

private:
    // Not owned: the control owns this listener as captureComplete_ and unregisters it before it
    // goes.
    WcamControl_pimpl *control_;
};

void setPollInterval(double interval)
{
    SDKConfig *config = SDKConfig::getInstance();
    // Only the poll interval changes; the other two values are written back as they were just
    // read.
    config->setConnectionCheck(config->getMaxPollFailures(), config->getRtpWatchSeconds(), interval);
}

} // namespace

// ---- Construction ----

WcamControl_pimpl::WcamControl_pimpl(WcamSession_pimpl *session)
    : session_(session), heldPollInterval_(SDKConfig::getInstance()->getPollInterval()),
      defaultTimeout_(defaultSocketTimeout(session ? session->getConnectionMode() : 0)),
      longTimeout_(longSocketTimeout(session ? session->getConnectionMode() : 0)),
      clock_(session ? session->clock() : StreamClock::steady())
{
    // The four listeners are built even without a session, so the members are never null; they
    // then hold a null mode manager.
    ModeManager *modes = session_ ? session_->getModeManager() : nullptr;
    movieStop_ = std::make_unique<MovieRecordStopListener>(modes);
    movieStart_ = std::make_unique<MovieRecordStartListener>(modes);
    timeLapseStop_ = std::make_unique<TimeLapseStopListener>(modes);
    captureComplete_ = std::make_unique<ControlCaptureCompleteListener>(heldPollInterval_, this);
    if (!session_ || !modes)
        return; // nothing to follow: the listeners would have no mode manager to update
    SDKEventHandleManager *events = SDKEventHandleManager::getInstance();
    const int id = session_->getSessionId();
    // Registered under this session's id, so only this session's events reach them.
    events->addSDKEventListener(WCAM_EVENT_MOVIE_RECORD_STOPPED, id, movieStop_.get());
    events->addSDKEventListener(WCAM_EVENT_MOVIE_RECORD_STARTED, id, movieStart_.get());
    events->addSDKEventListener(WCAM_EVENT_TIMELAPSE_STOPPED, id, timeLapseStop_.get());
    events->addSDKEventListener(WCAM_EVENT_CAPTURE_COMPLETE, id, captureComplete_.get());
}

WcamControl_pimpl::~WcamControl_pimpl()
{
    PTPClient *client = session_ ? session_->getPTPClient() : nullptr;
    for (DevicePropDesc **slot : {&batteryDesc_, &remainTimeDesc_}) {
        // A descriptor the client filled is freed through that client; without one it is deleted
        // directly.
        if (*slot && client)
            client->freeDevicePropDesc(*slot);
        else
            delete *slot;
        *slot = nullptr;
    }
    if (session_) {
        SDKEventHandleManager *events = SDKEventHandleManager::getInstance();
        const int id = session_->getSessionId();
        // Unregistered before the restore thread stops, so no completion event can call
        // captureCompleted during or after teardown.
        events->removeSDKEventListener(WCAM_EVENT_MOVIE_RECORD_STOPPED, id, movieStop_.get());
        events->removeSDKEventListener(WCAM_EVENT_MOVIE_RECORD_STARTED, id, movieStart_.get());
        events->removeSDKEventListener(WCAM_EVENT_TIMELAPSE_STOPPED, id, timeLapseStop_.get());
        events->removeSDKEventListener(WCAM_EVENT_CAPTURE_COMPLETE, id, captureComplete_.get());
    }
    bool pending;
    {
        std::lock_guard lock(restoreMutex_);
        // restoreStop_ is set under the lock so the thread's wait predicate sees it; the pending
        // flag is taken and cleared in the same step.
        restoreStop_ = true;
        pending = restorePending_;
        restorePending_ = false;
    }
    // Wakes the thread at once so the join does not wait out a capture deadline.
    restoreWake_.notify_all();
    if (restoreThread_.joinable())
        restoreThread_.join();
    // A capture whose completion never came must not leave the watch polling fast for good.
    if (pending) {
        // The thread is gone and will not restore, so a capture still armed gets its interval back
        // here.
        sdkLog(kChannelSdk, kLevelInfo, "control", "capture still pending, poll interval back to %.4f",
               heldPollInterval_);
        setPollInterval(heldPollInterval_);
    }
}

// ---- Capture ----

int WcamControl_pimpl::capturePhoto()
{
    // capturePhoto waits inside the client's capturePhoto call; triggerCapturePhoto uses
    // triggerCapture instead.
    return capture("capturePhoto", true);
}

int WcamControl_pimpl::triggerCapturePhoto()
{
    return capture("triggerCapturePhoto", false);
}

int WcamControl_pimpl::capture(const char *api, bool wait)
{
    // The whole sequence holds the session's PTP client mutex, so no other control call
    // interleaves with the mode change and the capture.
    std::lock_guard lock(session_->ptpClientMutex());
    ApiScope scope(api);
    // A failed switch to still mode returns before the poll interval is touched.
    if (int rc = session_->changeCameraMode(kModeStill); rc != 0)
        return rc;
    // The interval in force now is what a failed capture goes back to; a timed-out wait goes back
    // to heldPollInterval_, the value noted at construction.
    const double noted = SDKConfig::getInstance()->getPollInterval();
    setPollInterval(kCapturePollInterval);
    {
        // From here a completion event ends the wait, even one that comes during the capture.
        std::lock_guard restore(restoreMutex_);
        // Armed before the capture with no deadline, so a completion event arriving during the
        // capture clears it and armCaptureRestore then returns early.
        restorePending_ = true;
        restoreDeadlineUs_ = StreamClock::kNever;
    }
    PTPClient *client = session_->getPTPClient();
    // A null client counts as a failed capture.
    bool ok = client && (wait ? client->capturePhoto() : client->triggerCapture());
    if (ok)
        ok = client->wifiCheck();
    if (!ok) {
        {
            std::lock_guard restore(restoreMutex_);
            // Disarmed before the interval is put back, so the restore thread never restores a
            // capture that failed.
            restorePending_ = false;
        }
        setPollInterval(noted);
        return WCAM_ERR_CAPTURE_FAILED;
    }
    armCaptureRestore();
    return WCAM_OK;
}

void WcamControl_pimpl::armCaptureRestore()
{
    {
        std::lock_guard lock(restoreMutex_);
        if (!restorePending_ || restoreStop_)
            return; // the completion already came
        // The deadline is kCaptureCompleteWait after the capture call returned, not after it
        // started, on the session's clock.
        restoreDeadlineUs_ =
            clock_->nowUs() + std::chrono::duration_cast<std::chrono::microseconds>(kCaptureCompleteWait).count();
        // The thread is started on the first armed capture and reused by later ones; only the
        // destructor joins it.
        if (!restoreThread_.joinable())
            restoreThread_ = std::thread([this] { runCaptureRestore(); });
    }
    // The notify wakes the thread so it swaps its current wait (no deadline, or an older
    // capture's) for this one.
    restoreWake_.notify_all();
}

void WcamControl_pimpl::runCaptureRestore()
{
    std::unique_lock lock(restoreMutex_);
    // The deadline of the armed wait, or none while no capture is armed.
    auto armedDeadline = [this] { return restorePending_ ? restoreDeadlineUs_ : StreamClock::kNever; };
    while (!restoreStop_) {
        // Waits for a capture to be armed, for its completion or a new capture's deadline, or
        // for the deadline itself.
        const int64_t deadline = armedDeadline();
        // When woken by stop, a completion or a re-arm, the loop reads the deadline again; e.g. a
        // second capture re-arming from D1 to D2 makes the thread wait for D2 instead.
        if (clock_->waitUntil(lock, restoreWake_, deadline,
                              [&] { return restoreStop_ || armedDeadline() != deadline; }))
            continue;
        // The deadline passed with no completion: the wait is disarmed, then the lock is released
        // so logging and setPollInterval do not block captureCompleted or a new capture.
        restorePending_ = false;
        lock.unlock();
        sdkLog(kChannelSdk, kLevelInfo, "control", "no capture complete in %llds, poll interval back to %.4f",
               static_cast<long long>(kCaptureCompleteWait.count()), heldPollInterval_);
        setPollInterval(heldPollInterval_);
        // Relocked before the loop tests restoreStop_ and reads the deadline again.
        lock.lock();
    }
}

void WcamControl_pimpl::captureCompleted()
{
    {
        std::lock_guard lock(restoreMutex_);
        // Only clears the flag; the woken thread then sees no armed deadline and waits again.
        restorePending_ = false;
    }
    restoreWake_.notify_all();
}

bool WcamControl_pimpl::isCaptureCompletePending()
{
    std::lock_guard lock(restoreMutex_);
    return restorePending_;
}

// ---- Recording and time-lapse ----

int WcamControl_pimpl::startMovieRecord()
{
    std::lock_guard lock(session_->ptpClientMutex());
    ApiScope scope("startMovieRecord");
    int rc = session_->changeCameraMode(kModeRecording);
    // The recording flag is set only when the mode change succeeded.
    if (rc == 0)
        if (ModeManager *modes = session_->getModeManager())
            modes->setVideoRecordOn(true);
    return rc;
}

int WcamControl_pimpl::stopMovieRecord()
{
    std::lock_guard lock(session_->ptpClientMutex());
    ApiScope scope("stopMovieRecord");
    // Stopping a recording is a change to plain video mode.
    if (int rc = session_->changeCameraMode(kModeVideo); rc != 0)
        return rc;
    // The camera has left recording mode: the flag follows it whether or not the check answers.
    if (ModeManager *modes = session_->getModeManager())
        modes->setVideoRecordOn(false);
    PTPClient *client = session_->getPTPClient();
    return client && client->wifiCheck() ? WCAM_OK : WCAM_ERR_OPERATION_FAILED;
}

int WcamControl_pimpl::startTimeLapse()
{
    std::lock_guard lock(session_->ptpClientMutex());
    ApiScope scope("startTimeLapse");
    ModeManager *modes = session_->getModeManager();
    // Without a mode manager the current mode is kModeUnknown.
    const int current = modes ? modes->getCurrentMode() : kModeUnknown;
    int target;
    // Still and time-lapse-still-ready start a still time-lapse; video and its ready mode start a
    // video time-lapse.
    if (current == kModeStill || current == kModeTimelapseStillReady) {
        target = kModeTimelapseStillRunning;
    } else if (current == kModeVideo || current == kModeTimelapseVideoReady) {
        target = kModeTimelapseVideoRunning;
    } else {
        sdkLog(kChannelSdk, kLevelError, "Control", "startTimeLapse failed, curMode: %d is invalid", current);
        return WCAM_ERR_MODE_CHANGE_FAILED;
    }
    if (int rc = session_->changeCameraMode(target); rc != 0)
        return rc;
    if (target == kModeTimelapseStillRunning)
        modes->setTimelapseStillOn(true);
    else
        modes->setTimelapseVideoOn(true);
    return WCAM_OK;
}

int WcamControl_pimpl::stopTimeLapse()
{
    std::lock_guard lock(session_->ptpClientMutex());
    ApiScope scope("stopTimeLapse");
    ModeManager *modes = session_->getModeManager();
    if (!modes)
        return WCAM_ERR_NO_PTP_CLIENT;
    std::vector<int> offered;
    // The offered modes decide where the time-lapse returns: e.g. still-running with still-ready
    // not offered goes to kModeStill.
    if (int rc = modes->getSupportedCameraModes(offered); rc != 0)
        return rc;
    auto isOffered = [&](int mode) { return std::find(offered.begin(), offered.end(), mode) != offered.end(); };
    const int current = modes->getCurrentMode();
    int target;
    if (current == kModeTimelapseStillRunning) {
        target = isOffered(kModeTimelapseStillReady) ? kModeTimelapseStillReady : kModeStill;
    } else if (current == kModeTimelapseVideoRunning) {
        target = isOffered(kModeTimelapseVideoReady) ? kModeTimelapseVideoReady : kModeVideo;
    } else {
        sdkLog(kChannelSdk, kLevelError, "Control", "stopTimeLapse failed, curMode: %d is invalid", current);
        return WCAM_ERR_MODE_CHANGE_FAILED;
    }
    if (int rc = session_->changeCameraMode(target); rc != 0)
        return rc;
    // The time-lapse has ended with the mode change: its flag follows whatever the check says.
    if (current == kModeTimelapseStillRunning)
        modes->setTimelapseStillOn(false);
    else
        modes->setTimelapseVideoOn(false);
    PTPClient *client = session_->getPTPClient();
    return client && client->wifiCheck() ? WCAM_OK : WCAM_ERR_OPERATION_FAILED;
}

// ---- Storage and readings ----

int WcamControl_pimpl::formatStorage()
{
    std::lock_guard lock(session_->ptpClientMutex());
    ApiScope scope("formatStorage");
    if (int rc = session_->prepareCameraMode(kModeStill, {kModeVideo}); rc != 0)
        return rc;
    PTPClient *client = session_->getPTPClient();
    // Formatting uses longTimeout_ (8 s, or 20 s in mode 2, at least the least socket time-out),
    // fixed when the control was made.
    const bool ok = client && client->formatStorage(longTimeout_);
    sdkLog(kChannelSdk, kLevelInfo, "control", "formatSotrage ret: %s", ok ? "true" : "false");
    return ok ? WCAM_OK : WCAM_ERR_FORMAT_FAILED;
}

int WcamControl_pimpl::toStandbyMode()
{
    std::lock_guard lock(session_->ptpClientMutex());
    ApiScope scope("toStandbyMode");
    PTPClient *client = session_->getPTPClient();
    // The client's own return code is passed through unchanged.
    return client ? client->toStandby() : WCAM_ERR_FAILED;
}

int WcamControl_pimpl::isSDCardExist(bool &exists)
{
    std::lock_guard lock(session_->ptpClientMutex());
    ApiScope scope("isSDCardExist");
    if (int rc = session_->prepareCameraMode(kModeStill, keepModes_); rc != 0)
        return rc;
    PTPClient *client = session_->getPTPClient();
    if (!client)
        return WCAM_ERR_FAILED;
    bool answer = false;
    // The caller's variable is written only on success and keeps its value on failure.
    int rc = client->isSDCardExist(&answer);
    if (rc == 0)
        exists = answer;
    return rc;
}

int WcamControl_pimpl::getFreeSpaceInImages(int &count)
{
    std::lock_guard lock(session_->ptpClientMutex());
    ApiScope scope("getFreeSpaceInImages");
    if (int rc = session_->prepareCameraMode(kModeStill, keepModes_); rc != 0)
        return rc;
    PTPClient *client = session_->getPTPClient();
    if (!client)
        return WCAM_ERR_FAILED;
    int answer = 0;
    // As with the card check, count is left untouched when the client reports a failure.
    int rc = client->getFreeSpaceInImages(&answer);
    if (rc == 0)
        count = answer;
    return rc;
}

int WcamControl_pimpl::readDescribedValue(int code, int dataType, int form, DevicePropDesc *&slot, int readFailure,
                                          unsigned int &value)
{
    if (int rc = session_->prepareCameraMode(kModeStill, keepModes_); rc != 0)
        return rc;
    PTPClient *client = session_->getPTPClient();
    if (!client)
        return WCAM_ERR_FAILED;
    // A failed descriptor read returns the client's own code; the slot is a member that the
    // destructor frees.
    if (int rc = client->getDevicePropDesc(code, dataType, form, &slot, defaultTimeout_); rc != 0)
        return rc;
    PropertyValue read;
    // A failed value read maps to the caller's error code instead.
    if (client->getDevicePropValue(code, dataType, &read, defaultTimeout_) != 0)
        return readFailure;
    // Uint8 properties read the u8 member, everything else reads u32.
    value = dataType == kPtpDataUint8 ? read.u8 : read.u32;
    return WCAM_OK;
}

int WcamControl_pimpl::getRemainRecordingTime(unsigned int &seconds)
{
    std::lock_guard lock(session_->ptpClientMutex());
    ApiScope scope("getRemainRecordingTime");
    // The remaining time is a uint32 range property; the battery level below is a uint8
    // enumeration.
    return readDescribedValue(WCAM_PROPERTY_REMAIN_RECORDING_TIME, kPtpDataUint32, DevicePropDesc::kFormRange,
                              remainTimeDesc_, WCAM_ERR_PROPERTY_READ, seconds);
}

int WcamControl_pimpl::getCurrentBatteryLevel(unsigned int &level)
{
    std::lock_guard lock(session_->ptpClientMutex());
    ApiScope scope("getCurrentBatteryLevel");
    return readDescribedValue(WCAM_PROPERTY_BATTERY_LEVEL, kPtpDataUint8, DevicePropDesc::kFormEnumeration,
                              batteryDesc_, WCAM_ERR_BATTERY_LEVEL, level);
}

int WcamControl_pimpl::zoomIn()
{
    std::lock_guard lock(session_->ptpClientMutex());
    ApiScope scope("zoomIn");
    PTPClient *client = session_->getPTPClient();
    // The client's bool result is mapped to WCAM_OK or WCAM_ERR_OPERATION_FAILED.
    return client && client->zoomIn() ? WCAM_OK : WCAM_ERR_OPERATION_FAILED;
}

int WcamControl_pimpl::zoomOut()
{
    std::lock_guard lock(session_->ptpClientMutex());
    ApiScope scope("zoomOut");
    PTPClient *client = session_->getPTPClient();
    return client && client->zoomOut() ? WCAM_OK : WCAM_ERR_OPERATION_FAILED;
}

// ---- Capabilities and listeners ----

bool WcamControl_pimpl::supportVideoPlayback()
{
    ApiScope scope("supportVideoPlayback");
    CameraCapability *capability = session_->getCapability();
    // True only when the property is supported and its current value is exactly 1; every failure
    // on the way gives false.
    if (!capability || !capability->supportProperty(WCAM_PROPERTY_VIDEO_PLAYBACK))
        return false;
    sdkLog(kChannelSdk, kLevelInfo, "Control", "video PB 0");
    WcamProperty_pimpl *property = session_->getPropertyImpl();
    if (!property)
        return false;
    sdkLog(kChannelSdk, kLevelInfo, "Control", "video PB 1");
    unsigned int value = 0;
    if (property->getCurrentPropertyValue(WCAM_PROPERTY_VIDEO_PLAYBACK, &value) != 0)
        return false;
    sdkLog(kChannelSdk, kLevelInfo, "Control", "video PB 2");
    sdkLog(kChannelSdk, kLevelInfo, "Control", "value: 0x%x", value);
    if (value == 1)
        return true;
    sdkLog(kChannelSdk, kLevelInfo, "Control", "video PB 3");
    return false;
}

int WcamControl_pimpl::getSupportedModes(std::vector<WcamMode> &modes)
{
    // No PTP client lock or ApiScope: only the session's capability object is consulted.
    CameraCapability *capability = session_->getCapability();
    if (!capability)
        return WCAM_ERR_OPERATION_FAILED;
    return capability->getSupportedModes(modes);
}

int WcamControl_pimpl::addEventListener(int eventId, WcamListener *listener)
{
    // A caller's listener goes into the same per-session registry as the control's own four.
    return SDKEventHandleManager::getInstance()->addSDKEventListener(eventId, session_->getSessionId(), listener);
}

int WcamControl_pimpl::delEventListener(int eventId, WcamListener *listener)
{
    return SDKEventHandleManager::getInstance()->removeSDKEventListener(eventId, session_->getSessionId(), listener);
}

// ---- Public object ----

int WcamControl::capturePhoto() { return impl_->capturePhoto(); }
// Each public method forwards to the pimpl without any checks of its own.
int WcamControl::triggerCapturePhoto() { return impl_->triggerCapturePhoto(); }
int WcamControl::startMovieRecord() { return impl_->startMovieRecord(); }
int WcamControl::stopMovieRecord() { return impl_->stopMovieRecord(); }
int WcamControl::startTimeLapse() { return impl_->startTimeLapse(); }
int WcamControl::stopTimeLapse() { return impl_->stopTimeLapse(); }
int WcamControl::formatStorage() { return impl_->formatStorage(); }
int WcamControl::toStandbyMode() { return impl_->toStandbyMode(); }
int WcamControl::isSDCardExist(bool &exists) { return impl_->isSDCardExist(exists); }
int WcamControl::getFreeSpaceInImages(int &count) { return impl_->getFreeSpaceInImages(count); }
int WcamControl::getRemainRecordingTime(unsigned int &seconds) { return impl_->getRemainRecordingTime(seconds); }
int WcamControl::getCurrentBatteryLevel(unsigned int &level) { return impl_->getCurrentBatteryLevel(level); }
int WcamControl::zoomIn() { return impl_->zoomIn(); }
int WcamControl::zoomOut() { return impl_->zoomOut(); }
bool WcamControl::supportVideoPlayback() { return impl_->supportVideoPlayback(); }
int WcamControl::getSupportedModes(std::vector<WcamMode> &modes) { return impl_->getSupportedModes(modes); }
int WcamControl::addEventListener(int eventId, WcamListener *listener)
{
    return impl_->addEventListener(eventId, listener);
}
int WcamControl::delEventListener(int eventId, WcamListener *listener)
{
    return impl_->delEventListener(eventId, listener);
}
