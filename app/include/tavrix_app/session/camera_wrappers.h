// The eight library wrappers: one per library object of a session, each method one library
// call (a few make two), with a defined result when there is no library object.
//
// Results: a bool is true exactly when the library returned 0; a change method returns the
// library's code unchanged; without a library object (before the session made one, or after
// releaseParam) nothing reaches the library and the neutral value comes back: false, 0, an
// empty list or text, std::nullopt, a default format, kNoLibraryObject (-102) for change
// methods and for PreviewStream's integer methods. Library texts are UTF-8: a name that is not
// valid UTF-8 reads as std::nullopt, a list entry that is not is left out.
//
// Threads: every method may be called from any thread at the same time; the library
// serialises what reaches the camera. releaseParam() waits for the calls inside the library
// object (a download is cancelled first, a playback that streams stopped first) and runs under
// the session object's teardown, which ends the calls still waiting on the camera after a short
// grace.
#pragma once

#include <tavrix_app/session/base_api.h>

#include <wcam/wcam.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tavrix {

// ---- CameraProperties ----

class CameraProperties : public BaseAPI {
public:
    /// Borrows the session's property object; null session or object: inert.
    explicit CameraProperties(WcamSession *session);
    void releaseParam() override;

    // Reads: std::nullopt when the camera did not answer (or refused the read, or there is no
    // library object); a known empty list is a camera that lists nothing.
    std::optional<std::vector<int>> retrieveSupportedCameraCapabilities();
    std::optional<std::vector<unsigned>> retrieveSupportedWhiteBalances();
    std::optional<std::vector<unsigned>> retrieveSupportedCaptureDelays();
    std::optional<std::vector<std::string>> retrieveSupportedImageSizes();
    std::optional<std::vector<std::string>> retrieveSupportedVideoSizes();
    /// The camera's list without the entries 2 and 255.
    std::optional<std::vector<unsigned>> retrieveSupportedLightFrequencies();
    std::optional<std::vector<unsigned>> retrieveSupportedBurstNumbers();
    std::optional<std::vector<unsigned>> retrieveSupportedDateStamps();
    std::optional<std::vector<unsigned>> retrieveSupportedTimelapseInterval();
    std::optional<std::vector<unsigned>> retrieveSupportedTimelapseDuration();

    /// A size text that is not valid UTF-8 reads as std::nullopt too.
    std::optional<std::string> retrieveImageSize();
    std::optional<std::string> retrieveVideoSize();
    std::optional<unsigned> retrieveDelayedCaptureTime();
    std::optional<unsigned> retrieveWhiteBalanceValue();
    std::optional<unsigned> retrieveLightFrequency();
    std::optional<unsigned> retrieveBurstNumber();
    std::optional<unsigned> retrieveDateStamp();
    std::optional<unsigned> retrieveTimelapseInterval();
    std::optional<unsigned> retrieveTimelapseDuration();
    std::optional<unsigned> retrieveMaxZoomRatio();
    std::optional<unsigned> retrieveCurrentZoomRatio();
    /// 1 = upside down.
    std::optional<unsigned> retrieveCurrentUpsideDown();
    std::optional<unsigned> retrieveCurrentSlowMotion();

    int changeImageSize(const std::string &size);
    int changeVideoSize(const std::string &size);
    int changeDelayedCaptureTime(unsigned value);
    int changeWhiteBalance(unsigned value);
    int changeLightFrequency(unsigned value);
    int changeBurstNumber(unsigned value);
    int changeDateStamp(unsigned value);
    int changeTimelapseInterval(unsigned value);
    int changeTimelapseDuration(unsigned value);
    int changeUpsideDown(unsigned value);
    int changeSlowMotion(unsigned value);

    /// The property as an int, or nothing when the camera did not give it (a failed read is no
    /// value, never 0); logs what it holds, or that it could not be read.
    std::optional<int> getCustomizePropertyIntValue(int code);
    /// The property's text up to its first NUL (not decoded); std::nullopt without object.
    std::optional<std::string> getCustomizePropertyStringValue(int code);
    bool setCustomizeIntProperty(int code, unsigned value);
    bool setCustomizeStringProperty(int code, const std::string &value);
    /// Milliseconds (the library's 100 for a camera that does not list the property); std::nullopt
    /// when the camera did not answer or refused the read, or without object.
    std::optional<int> getPreviewCacheTime();
    /// The camera's live stream format; std::nullopt when the camera did not answer or refused
    /// the read, or without object: never a default format standing in for the camera's.
    std::optional<WcamVideoFormat> getCurrentStreamingInfo();

private:
    LibraryObjectGuard<WcamProperty> property_;
};

// ---- CameraControl ----

class CameraControl : public BaseAPI {
public:
    explicit CameraControl(WcamSession *session);
    void releaseParam() override;

    bool capturePhoto();
    bool triggerCapturePhoto();
    bool startMovieRecord();
    bool stopVideoCapture();
    bool startTimeLapse();
    bool stopTimeLapse();
    bool formatStorage();
    bool sleepCamera();
    bool zoomIn();
    bool zoomOut();
    /// Registers `listener` (the caller's) for `eventId` of this session only.
    bool addEventListener(int eventId, WcamListener *listener);
    /// True when the library removed it (or it was not registered): the library calls it no
    /// more. False when no library call was made (no object): it may still be registered.
    bool delEventListener(int eventId, WcamListener *listener);
    /// Always std::nullopt.
    std::optional<std::string> getCameraMacAddress();
    // The card and battery reads ask the camera each time. A read the camera did not answer (or
    // refused) is nothing, never 0: an empty card or battery is only ever the camera's answer.
    std::optional<int> getFreeSpaceInImages();
    /// Seconds.
    std::optional<int> getRecordingRemainTime();
    /// 1 a card, 0 none, or a negative code when it is unknown: the library's when the query
    /// failed, kNoLibraryObject without object.
    int isSDCardExist();
    /// Percent (also what tells an answering camera from a silent one).
    std::optional<int> getCurrentBatteryLevel();
    bool supportVideoPlayback();
    /// WcamMode values; 3 = time-lapse capable. std::nullopt when the camera's capability could not
    /// be read (or without object), which is not a camera without modes.
    std::optional<std::vector<int>> getSupportedModes();

private:
    LibraryObjectGuard<WcamControl> control_;
};

// ---- CameraState ----

class CameraState : public BaseAPI {
public:
    explicit CameraState(WcamSession *session);
    void releaseParam() override;

    bool isMovieRecording();
    bool isTimeLapseVideoOn();
    bool isTimeLapseStillOn();
    bool isMoviePlaying();
    bool isStreaming();
    bool isCameraBusy();

private:
    LibraryObjectGuard<WcamState> state_;
};

// ---- CameraInfo ----

class CameraInfo : public BaseAPI {
public:
    explicit CameraInfo(WcamSession *session);
    void releaseParam() override;

    std::optional<std::string> getCameraName();
    std::optional<std::string> getCameraVersion();
    /// The library's version text; std::nullopt without object.
    std::optional<std::string> getSDKVersion();

private:
    LibraryObjectGuard<WcamInfo> info_;
};

// ---- PreviewStream ----

class PreviewStream : public BaseAPI {
public:
    explicit PreviewStream(WcamSession *session);
    void releaseParam() override;

    /// Codec 41 starts H.264, any other MJPEG at quality 50; a width, height or bitrate below 1
    /// becomes 720, 400, 5000000. Audio disabled. Keeps the stream's format (previewFormat)
    /// whatever the start returned; true when it started.
    bool startPreview(int mode, const WcamVideoFormat &format);
    bool stopPreview();
    bool containsAudio();
    /// The frame pulls wait on nothing (false while a stop runs): any thread.
    bool getNextVideoFrame(WcamFrameBuffer &frame);
    /// The next video frame lent to `consume` (valid until it returns) instead of copied; true
    /// when one was.
    bool lendNextVideoFrame(int maxSize, const WcamFrameConsumer &consume);
    bool getNextAudioFrame(WcamFrameBuffer &frame);
    /// 4 video time-lapse, 3 photo time-lapse.
    int changeTimelapseType(int mode);
    /// The format and contents queries wait for a stop in progress: not on the UI thread.
    int getVideoFormat(WcamVideoFormat &format);
    int getAudioFormat(WcamAudioFormat &format);

    /// A copy of the format of the preview started last.
    WcamVideoFormat previewFormat() const;
    void setPreviewFormat(const WcamVideoFormat &format);

private:
    LibraryObjectGuard<WcamPreview> preview_;
    mutable std::mutex formatMutex_;  // guards previewFormat_
    WcamVideoFormat previewFormat_;
};

// ---- VideoPlayback ----

class VideoPlayback : public BaseAPI {
public:
    explicit VideoPlayback(WcamSession *session);
    /// Stops a running playback first.
    void releaseParam() override;

    /// Plays a copy of `file`; its length in seconds, or 0.0 when the play failed.
    double startVideoPlay(const WcamFile &file);
    bool stopVideoPlay();
    bool pauseVideoPlay();
    bool resumeVideoPlay();
    bool videoSeek(double seconds);
    /// The library's result of the length query (the length into `seconds` when given); -1
    /// without object.
    int getVideoDuration(double *seconds = nullptr);
    /// The frame pulls wait on nothing (false while a stop or seek runs): any thread.
    bool getNextVideoFrame(WcamFrameBuffer &frame);
    bool getNextAudioFrame(WcamFrameBuffer &frame);
    /// The format and contents queries wait for a stop or seek in progress: not on the UI thread.
    bool containsVideoStream();
    bool containsAudioStream();
    WcamVideoFormat getPlaybackVideoFormat();
    WcamAudioFormat getPlaybackAudioFormat();

private:
    LibraryObjectGuard<WcamVideoPlayback> playback_;
};

// ---- CameraFileOperation ----

class CameraFileOperation : public BaseAPI {
public:
    static constexpr int kQuickviewBufferSize = 4990464;
    static constexpr int kThumbnailBufferSize = 460800;

    explicit CameraFileOperation(WcamSession *session);
    /// Cancels a running download first (its downloadFile then returns false).
    void releaseParam() override;

    /// Files whose type bit is in `typeMask`, newest first; nothing when the listing failed (no
    /// answer, a refusal, no library object), which is not an empty card.
    std::optional<std::vector<WcamFile>> getFileList(int typeMask);
    /// True when the file arrived whole. `localError`, when given, receives the system's error of a
    /// failed write of the local file (errno; 0 when the failure lay elsewhere). `stop`, when
    /// given, is the caller's own cancel of this download (WcamPlayback::downloadFile): one set
    /// before the transfer begins still ends it.
    bool downloadFile(const WcamFile &file, const std::string &path, int *localError = nullptr,
                      const std::atomic<bool> *stop = nullptr);
    bool cancelFileDownload();
    bool deleteFile(const WcamFile &file);
    /// A new buffer of 4990464 bytes, filled when the library could (frame size above 0); also
    /// returned (empty) without object. Never null. The caller owns it.
    std::unique_ptr<WcamFrameBuffer> getQuickview(const WcamFile &file);
    /// A new buffer of 460800 bytes (frame size 0 when nothing came); null when the library
    /// answered WCAM_ERR_BUFFER_TOO_SMALL. The caller owns it.
    std::unique_ptr<WcamFrameBuffer> getThumbnail(const WcamFile &file);

private:
    LibraryObjectGuard<WcamPlayback> files_;
};

// ---- CameraConfig ----

class CameraConfig : public BaseAPI {
public:
    /// The library's configuration is process-wide: the session is not used.
    explicit CameraConfig(WcamSession *session);
    void releaseParam() override;

    /// The preview's output delay in milliseconds, with 200 ms input delay.
    void setPreviewCacheParam(int milliseconds);

private:
    LibraryObjectGuard<WcamConfig> config_;
};

/// A library text as an application text: std::nullopt when it is not valid UTF-8.
std::optional<std::string> decodeLibraryText(const std::string &bytes);

}  // namespace tavrix
