// The library's own listeners (the disconnect listener lives with the session).
#include "library_listeners.h"

#include "mode_manager.h"
#include "sdk_config.h"
#include "sdk_log.h"

namespace wcam {

FwUpdateSignal &FwUpdateSignal::instance()
{
    // The signal is allocated once and never deleted, so no static destructor can tear it down
    // while a listener thread still calls it late in the process.
    static FwUpdateSignal *signal = new FwUpdateSignal();
    return *signal;
}

void FwUpdateSignal::notifyOne()
{
    {
        std::lock_guard lock(mutex_);
        // pending_ counts notifications instead of being a flag, so a signal sent before anyone
        // waits is kept for the next waitFor.
        ++pending_;
    }
    cond_.notify_one();
}

bool FwUpdateSignal::waitFor(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    // The predicate makes spurious wakeups harmless; on a timeout with nothing pending the count
    // is left untouched and false is returned.
    if (!cond_.wait_until(lock, std::chrono::steady_clock::now() + timeout, [&] { return pending_ > 0; }))
        return false;
    --pending_;
    return true;
}

void FwUpdateCheckListener::onEvent(WcamEvent *)
{
    sdkLog(kChannelPtp, kLevelInfo, "EVENT", "SDK deal with Fw update check event");
    FwUpdateSignal::instance().notifyOne();
}

void CaptureCompleteListener::onEvent(WcamEvent *)
{
    SDKConfig *config = SDKConfig::getInstance();
    // Only the interval changes here: the configured maximum poll failures and RTP watch seconds
    // are read back and passed on unchanged.
    config->setConnectionCheck(config->getMaxPollFailures(), config->getRtpWatchSeconds(), pollInterval_);
    sdkLog(kChannelSdk, kLevelInfo, "file_dump", "capture_complete listener, recovery timeout checkout interval to: %.4f",
           pollInterval_);
}

void MovieRecordStartListener::onEvent(WcamEvent *)
{
    sdkLog(kChannelPtp, kLevelInfo, "EVENT", "SDK deal with movie rec start event");
    modes_->setCurrentMode(kModeRecording);
    modes_->setVideoRecordOn(true);
}

void MovieRecordStopListener::onEvent(WcamEvent *)
{
    sdkLog(kChannelPtp, kLevelInfo, "EVENT", "SDK deal with movie rec stop event");
    modes_->setCurrentMode(kModeVideo);
    modes_->setVideoRecordOn(false);
}

void TimeLapseStopListener::onEvent(WcamEvent *)
{
    sdkLog(kChannelPtp, kLevelInfo, "EVENT", "SDK deal with time lapse stop event");
    // The two checks are independent; when both flags are set the video branch runs last, so the
    // mode ends as kModeVideo.
    if (modes_->isTimelapseStillOn()) {
        modes_->setCurrentMode(kModeStill);
        modes_->setTimelapseStillOn(false);
    }
    if (modes_->isTimelapseVideoOn()) {
        modes_->setCurrentMode(kModeVideo);
        modes_->setTimelapseVideoOn(false);
    }
}

} // namespace wcam
