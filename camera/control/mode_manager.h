// ModeManager: the session's keeper of the camera mode (property 0xD604), with the transition
// rules and the six activity flags the state API reports. The flags and the mode are atomic:
// API calls, the dispatcher's listeners and the stream side read and write them from their own
// threads. The cached 0xD604 descriptor has a small lock of its own.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

namespace wcam {

class PTPClient;
struct DevicePropDesc;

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
    /// All flags false, no descriptor, no client; the transition table built.
    ModeManager();
    /// Writes mode 4 to the camera (result ignored), unless the camera is known lost, and
    /// releases the cached descriptor.
    virtual ~ModeManager();
    ModeManager(const ModeManager &) = delete;
    ModeManager &operator=(const ModeManager &) = delete;

    /// Stores the session's client (not owned) and the time-out of its property calls, reads
    /// the camera's mode and stores it; a running time-lapse (7, 8) or recording (17) sets its
    /// flag.
    virtual void attachPTPClient(PTPClient *client, int timeoutSeconds);
    PTPClient *getPTPClient() const { return client_; }
    int getTimeout() const { return timeout_; }

    /// Refreshes the cached 0xD604 descriptor and reads the mode: the value, or kModeUnknown
    /// when either call fails. Does not store it.
    int getCurrentCameraMode();
    /// Writes 0xD604 when `mode` is in the camera's enumeration: true when the write succeeds.
    /// The stored current mode is left alone.
    bool setCameraMode(int mode);
    /// The transition rule: 0 (stored mode now `target`) or WCAM_ERR_MODE_UNKNOWN unknown mode,
    /// WCAM_ERR_CAMERA_BUSY busy, WCAM_ERR_MODE_CHANGE_FAILED a stream runs and the target is
    /// outside the streaming set, WCAM_ERR_MODE_NOT_ALLOWED not allowed, WCAM_ERR_NO_PTP_CLIENT no
    /// client, WCAM_ERR_MODE_CHANGE_FAILED the camera refused the write.
    virtual int checkCameraMode(int target);
    /// 0 when the stored mode is `expectedMode` or one of `keepModes`; otherwise
    /// checkCameraMode(expectedMode).
    virtual int prepareCameraMode(int expectedMode, std::vector<int> keepModes);
    /// Empties `modes` and fills it with the camera's enumeration of 0xD604, in its order:
    /// 0, or the descriptor read's error.
    int getSupportedCameraModes(std::vector<int> &modes);

    /// The camera is gone: the session's end is not announced to it (nothing would answer, and
    /// the teardown would wait for that). Any thread.
    void markCameraLost() { cameraLost_ = true; }
    bool isCameraLost() const { return cameraLost_; }

    /// The stored current mode.
    int getCurrentMode() const { return currentMode_; }
    void setCurrentMode(int mode) { currentMode_ = mode; }

    /// Modes that may follow `from`, in stored order; empty when `from` has no entry.
    std::vector<int> allowedTargets(int from) const;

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
    std::atomic<bool> cameraLost_{false};

private:
    /// Fetches the 0xD604 descriptor into the cache (the previous one freed first): 0 or the
    /// client's error. descMutex_ held.
    int fetchDescriptorLocked(PTPClient *client);

    std::mutex descMutex_;
    DevicePropDesc *modeDesc_ = nullptr; // guarded by descMutex_; owned, freed through its client
    PTPClient *descOwner_ = nullptr;     // the client that made modeDesc_
    const std::map<int, std::vector<int>> transitions_;
};

} // namespace wcam
