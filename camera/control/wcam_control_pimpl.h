// WcamControl_pimpl: the implementation behind WcamControl. Capture, recording, time-lapse and
// storage control, and the four listeners that follow the camera's own movie, time-lapse and
// capture events.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <wcam/wcam_camera_property.h>
#include <wcam/wcam_event.h>

#include "library_listeners.h"
#include "stream_clock.h"

class WcamSession_pimpl;

namespace wcam {
struct DevicePropDesc;
class PTPClient;
}

class WcamControl_pimpl {
public:
    /// How long the fast poll of a capture may wait for its completion event before the poll
    /// interval is put back anyway.
    static constexpr std::chrono::seconds kCaptureCompleteWait{15};

    /// Registers the four internal listeners for the session's events 34, 33, 81 and 35.
    explicit WcamControl_pimpl(WcamSession_pimpl *session);
    /// Removes the listeners, puts back the poll interval of a capture still waiting for its
    /// completion, frees the descriptor slots.
    virtual ~WcamControl_pimpl();
    WcamControl_pimpl(const WcamControl_pimpl &) = delete;
    WcamControl_pimpl &operator=(const WcamControl_pimpl &) = delete;

    WcamSession_pimpl *session() const { return session_; }

    int capturePhoto();
    int triggerCapturePhoto();
    int startMovieRecord();
    int stopMovieRecord();
    int startTimeLapse();
    int stopTimeLapse();
    int formatStorage();
    int toStandbyMode();
    int isSDCardExist(bool &exists);
    int getFreeSpaceInImages(int &count);
    int getRemainRecordingTime(unsigned int &seconds);
    int getCurrentBatteryLevel(unsigned int &level);
    int zoomIn();
    int zoomOut();
    bool supportVideoPlayback();
    int getSupportedModes(std::vector<WcamMode> &modes);
    int addEventListener(int eventId, WcamListener *listener);
    int delEventListener(int eventId, WcamListener *listener);

    /// The capture-complete listener saw event 35: the capture's fast poll has ended.
    void captureCompleted();
    /// True while a capture's fast poll waits for its completion event (tests).
    bool isCaptureCompletePending();

private:
    int capture(const char *api, bool wait);
    /// Fetches `code`'s descriptor into `slot` and reads its value: 0, the fetch's code, or
    /// `readFailure`.
    int readDescribedValue(int code, int dataType, int form, wcam::DevicePropDesc *&slot, int readFailure,
                           unsigned int &value);
    void armCaptureRestore();
    void runCaptureRestore();

    WcamSession_pimpl *session_; // the owning session
    // Filled by their operations under the session's PTP-client mutex, replaced on every call.
    wcam::DevicePropDesc *batteryDesc_ = nullptr;
    wcam::DevicePropDesc *remainTimeDesc_ = nullptr;
    const std::vector<int> keepModes_{1, 17, 7, 8, 9, 10};
    std::unique_ptr<wcam::MovieRecordStopListener> movieStop_;
    std::unique_ptr<wcam::MovieRecordStartListener> movieStart_;
    std::unique_ptr<wcam::TimeLapseStopListener> timeLapseStop_;
    std::unique_ptr<wcam::CaptureCompleteListener> captureComplete_;
    const double heldPollInterval_; // the poll interval event 35 puts back
    const int defaultTimeout_;
    const int longTimeout_;

    // The wait for a capture's completion event, on the session's clock. restoreMutex_ guards
    // the three fields.
    const std::shared_ptr<wcam::StreamClock> clock_;
    std::mutex restoreMutex_;
    std::condition_variable_any restoreWake_;
    bool restorePending_ = false;
    bool restoreStop_ = false;
    int64_t restoreDeadlineUs_ = wcam::StreamClock::kNever;
    std::thread restoreThread_; // started with the first capture, joined by the destructor
};
