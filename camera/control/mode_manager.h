// ModeManager: the session's keeper of the camera mode, with the six activity flags the state
// API reports. The flags and the mode are atomic: API calls, the dispatcher's listeners and
// the stream side read and write them from their own threads.
#pragma once

#include <atomic>
#include <vector>

namespace wcam {

class PTPClient;

/// Values of the camera mode property.
enum CameraModeCode : int {
    kModeVideo = 1,
    kModePlayback = 2,
    kModeStill = 3,
    kModeSessionEnd = 4,
    kModeTimelapseStillRunning = 7,
    kModeTimelapseVideoRunning = 8,
    kModeTimelapseStillReady = 9,
    kModeTimelapseVideoReady = 10,
    kModeRecording = 17,
    kModeUnknown = 0xFFBF,
};

class ModeManager {
public:
    ModeManager() = default;
    virtual ~ModeManager() = default;
    ModeManager(const ModeManager &) = delete;
    ModeManager &operator=(const ModeManager &) = delete;

    /// Stores the session's client (not owned) and the time-out of its property calls.
    virtual void attachPTPClient(PTPClient *client, int timeoutSeconds);
    PTPClient *getPTPClient() const { return client_; }
    int getTimeout() const { return timeout_; }

    /// The transition check and preparation of the camera mode. The transitions come with the
    /// camera-mode support; until then the mode is unknown: WCAM_ERR_MODE_UNKNOWN (-41).
    virtual int checkCameraMode(int target);
    virtual int prepareCameraMode(int expectedMode, std::vector<int> keepModes);

    int getCurrentMode() const { return currentMode_; }
    void setCurrentMode(int mode) { currentMode_ = mode; }

    void setCameraBusy(bool v) { cameraBusy_ = v; }
    void setMediaStreamOn(bool v) { mediaStreamOn_ = v; }
    void setVideoRecordOn(bool v) { videoRecordOn_ = v; }
    void setTimelapseStillOn(bool v) { timelapseStillOn_ = v; }
    void setTimelapseVideoOn(bool v) { timelapseVideoOn_ = v; }
    void setVideoPlaybackOn(bool v) { videoPlaybackOn_ = v; }
    bool isCameraBusy() const { return cameraBusy_; }
    bool isMediaStreamOn() const { return mediaStreamOn_; }
    bool isVideoRecordOn() const { return videoRecordOn_; }
    bool isTimelapseStillOn() const { return timelapseStillOn_; }
    bool isTimelapseVideoOn() const { return timelapseVideoOn_; }
    bool isVideoPlaybackOn() const { return videoPlaybackOn_; }

protected:
    std::atomic<bool> cameraBusy_{false};
    std::atomic<bool> mediaStreamOn_{false};
    std::atomic<bool> videoRecordOn_{false};
    std::atomic<bool> timelapseStillOn_{false};
    std::atomic<bool> timelapseVideoOn_{false};
    std::atomic<bool> videoPlaybackOn_{false};
    std::atomic<int> timeout_{0};
    std::atomic<PTPClient *> client_{nullptr};
    std::atomic<int> currentMode_{kModeUnknown};
};

} // namespace wcam
