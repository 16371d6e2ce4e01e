// WcamControl: capture, recording, time-lapse and storage control. A thin public object that forwards to its implementation.
#pragma once

#include <vector>

#include <wcam/wcam_camera_property.h>
#include <wcam/wcam_event.h>

class WcamControl_pimpl;

/// Created by WcamSession::prepareSession around the session's implementation object and
/// deleted by WcamSession::destroySession; the caller never deletes it.
///
/// Every operation that changes the camera's mode may also return a mode check's code:
/// WCAM_ERR_MODE_UNKNOWN (mode unknown), WCAM_ERR_MODE_NOT_ALLOWED (not allowed from the current
/// mode), WCAM_ERR_CAMERA_BUSY (busy), WCAM_ERR_NO_PTP_CLIENT (no client) or
/// WCAM_ERR_MODE_CHANGE_FAILED (the camera refused the mode, or a preview forbids it). Out
/// parameters are written only on success.
class WcamControl {
public:
    explicit WcamControl(WcamControl_pimpl *impl) : impl_(impl) {}
    WcamControl(const WcamControl &) = delete;
    WcamControl &operator=(const WcamControl &) = delete;

    /// Takes a photo in still mode and waits for the camera to finish it: 0,
    /// WCAM_ERR_CAPTURE_FAILED (the capture or the check after it failed), or a mode code. While a
    /// capture runs the connection watch polls every 0.1 s.
    int capturePhoto();
    /// Starts a photo in still mode without waiting; its completion arrives as event 35 (with
    /// 82 and 99 before it). 0, WCAM_ERR_CAPTURE_FAILED, or a mode code.
    int triggerCapturePhoto();
    /// 0 once the camera records (mode 17), or a mode code.
    int startMovieRecord();
    /// Ends a recording (mode 1): 0, a mode code, or WCAM_ERR_OPERATION_FAILED when the camera does
    /// not answer afterwards (the recording has ended all the same).
    int stopMovieRecord();
    /// Starts a still time-lapse from modes 3 and 9, a video time-lapse from 1 and 10: 0,
    /// WCAM_ERR_MODE_CHANGE_FAILED in any other mode (nothing sent), or a mode code.
    int startTimeLapse();
    /// Ends the running time-lapse: 0, WCAM_ERR_MODE_CHANGE_FAILED when none runs, a mode code, or
    /// WCAM_ERR_OPERATION_FAILED when the camera does not answer afterwards (the time-lapse has
    /// ended all the same).
    int stopTimeLapse();
    /// Formats the SD card: 0, WCAM_ERR_FORMAT_FAILED, or a mode code. Erases every file on the
    /// card.
    int formatStorage();
    /// Puts the camera to standby in any mode: 0 or WCAM_ERR_FAILED.
    int toStandbyMode();
    /// Whether an SD card is present: 0 or the client's code.
    int isSDCardExist(bool &exists);
    /// Photos that still fit on the card: 0 or the client's code.
    int getFreeSpaceInImages(int &count);
    /// Seconds of recording the card still holds: 0, WCAM_ERR_PROPERTY_READ, or the client's code.
    int getRemainRecordingTime(unsigned int &seconds);
    /// Battery level as the camera reports it (0..100): 0, WCAM_ERR_BATTERY_LEVEL, or the client's
    /// code.
    int getCurrentBatteryLevel(unsigned int &level);
    /// Zoom one step in any mode: 0 or WCAM_ERR_OPERATION_FAILED.
    int zoomIn();
    int zoomOut();
    /// True only when the camera lists the playback property and it reads 1.
    bool supportVideoPlayback();
    /// Appends the camera's capability modes: 0, WCAM_ERR_PROPERTY_READ (unreadable), or
    /// WCAM_ERR_OPERATION_FAILED before the capabilities are known.
    int getSupportedModes(std::vector<WcamMode> &modes);
    /// Registers `listener` (owned by the caller, who keeps it alive until removed) for
    /// `eventId` of this session: 0, or WCAM_ERR_NO_HANDLER without a running session.
    int addEventListener(int eventId, WcamListener *listener);
    /// Removes it: 0 (also when it was not registered), or WCAM_ERR_NO_HANDLER.
    int delEventListener(int eventId, WcamListener *listener);

private:
    WcamControl_pimpl *impl_; // owned by the session's implementation
};
