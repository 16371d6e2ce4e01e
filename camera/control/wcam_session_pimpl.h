// WcamSession_pimpl: the session's implementation. It owns the PTP client, the streaming
// client, the mode manager, the seven implementation objects and the session's mutexes, and
// runs the prepare and destroy sequences.
//
// Lock order for the session mutexes: audio frame, video frame, PTP client. ptpClientMutex_
// guards replacing the client; readers that may not take it (the connection watch) use
// getPTPClient(), an atomic copy of the current pointer.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camera_capability.h"
#include "library_listeners.h"
#include "mode_manager.h"
#include "ptp_client.h"
#include "session_options.h"
#include "streaming_media_client.h"
#include "wcam_control_pimpl.h"
#include "wcam_info_pimpl.h"
#include "wcam_playback_pimpl.h"
#include "wcam_preview_pimpl.h"
#include "wcam_property_pimpl.h"
#include "wcam_state_pimpl.h"
#include "wcam_video_playback_pimpl.h"

namespace wcam {

inline constexpr const char *kSdkVersion = "v1.9.15";

/// The session's command queue: created and emptied with the session.
struct SessionCommandQueue {
    struct Command {
        int id = -1;
        std::vector<int> params;
    };
    int id = -1;
    int pending = 0;
    int done = 0;
    std::mutex mutex;
    std::condition_variable_any cond;
    std::list<Command> commands;
};

} // namespace wcam

class WcamSession_pimpl {
public:
    /// Takes the next session id (0, 1, ... per process; never reused).
    WcamSession_pimpl();
    ~WcamSession_pimpl();
    WcamSession_pimpl(const WcamSession_pimpl &) = delete;
    WcamSession_pimpl &operator=(const WcamSession_pimpl &) = delete;

    /// The session keeps a copy of `options` (zero ports and null clocks filled in) until the next
    /// prepare.
    int prepareSession(const std::string &PeerAddr, const std::string &UserName, const std::string &Password,
                       const wcam::SessionOptions &options);
    /// Tears the session down. The goodbye to the camera (the session-end mode, CloseSession) is
    /// skipped when the camera is known lost (the watch found it gone, or it said so itself);
    /// otherwise the whole teardown's exchanges, a poll of the watch in progress included, get
    /// kGoodbyeBudget, after which they are cut off. The session may be prepared again.
    int destroySession();
    static constexpr std::chrono::milliseconds kGoodbyeBudget{1000};
    /// Any thread, without waiting on the camera: the client that is connecting or connected
    /// gives up what it waits for, so does a stream start or a stream's PAUSE/PLAY, and this
    /// session never reaches the camera again (a prepare or a stream start fails at once, the
    /// teardown says no goodbye). For a teardown that must not wait on a camera that stopped
    /// answering.
    void interrupt();
    /// Online connection: a client from the factory, connected; on failure a connected dummy
    /// takes its place and the session stays disconnected. Callers read isConnected().
    void setupPTPIPConnection();
    bool checkWifiConnection();
    /// Keeps the camera's mode suitable, reads its supported properties and builds the
    /// capability record: 0 or the failing step's result.
    int getCameraCapabilities();

    /// 0 offline or when not connected; otherwise the mode manager's transition check.
    int changeCameraMode(int mode);
    /// 0 offline or when not connected; otherwise the mode manager's preparation.
    int prepareCameraMode(int expectedMode, const std::vector<int> &keepModes);

    // ---- Accessors ----
    bool isConnected() const { return connected_; }
    void setConnected(bool connected) { connected_ = connected; }
    /// The camera announced the loss itself: the connection watch ends the stream without asking
    /// the camera for a mode change.
    void noteLossNotice() { lossNotice_ = true; }
    bool isPrepared() const { return prepared_; }
    /// Whether the last prepare reached the camera at all (offline: true).
    bool peerAnswered() const { return peerAnswered_; }
    int getSessionId() const { return sessionId_; }
    int getConnectionMode() const { return connectionMode_; }
    /// The camera's address as given to prepareSession (set before any API object exists).
    const std::string &getPeerAddress() const { return peerAddr_; }
    /// Connection modes other than 0 are never used by the library; tests set them.
    void setConnectionMode(int mode) { connectionMode_ = mode; }
    wcam::PTPClient *getPTPClient() const { return ptpClientRaw_; }
    wcam::StreamingMediaClient *getStreamingClient() const { return streamingClient_.get(); }
    wcam::ModeManager *getModeManager() const { return modeManager_.get(); }
    wcam::CameraCapability *getCapability() const { return capability_.get(); }
    std::mutex &fileTransferMutex() { return fileTransferMutex_; }
    std::mutex &audioFrameMutex() { return audioFrameMutex_; }
    std::mutex &videoFrameMutex() { return videoFrameMutex_; }
    std::mutex &ptpClientMutex() { return ptpClientMutex_; }
    wcam::SessionCommandQueue &commandQueue() { return *commandQueue_; }
    /// The options given to the last prepareSession (the library's defaults before one). Written
    /// only by prepareSession, before any object or thread of the session that reads them exists.
    const wcam::SessionOptions &options() const { return options_; }
    /// The clock of the session's waits and timers (never null).
    const std::shared_ptr<wcam::StreamClock> &clock() const { return options_.clock; }

    WcamInfo_pimpl *getInfoImpl() const { return info_.get(); }
    WcamState_pimpl *getStateImpl() const { return state_.get(); }
    /// Safe from the dispatcher and the connection watch: null while none exists.
    WcamPreview_pimpl *getPreviewImpl() const { return previewRaw_; }
    WcamControl_pimpl *getControlImpl() const { return control_.get(); }
    WcamPlayback_pimpl *getPlaybackImpl() const { return playback_.get(); }
    WcamProperty_pimpl *getPropertyImpl() const { return property_.get(); }
    WcamVideoPlayback_pimpl *getVideoPlaybackImpl() const { return videoPlayback_.get(); }

private:
    /// Replaces the client under ptpClientMutex_ (held by the caller): detaches the old one from
    /// the event converter, disconnects and deletes it, installs `client`.
    void replaceClientLocked(std::unique_ptr<wcam::PTPClient> client);
    void createImplementations();
    void startConnectionWatch();
    /// The connection watch thread's body (connection_watch.cpp).
    void runConnectionWatch();
    void deleteImplementations();
    /// Makes the exchanges of the connecting and the installed client fail at once, without
    /// barring later prepares (interrupt() does that): for a teardown's goodbye.
    void interruptClients();
    /// The camera is gone: no goodbye is said to it, and what waits on it gives up.
    void forgetLostCamera();

    wcam::SessionOptions options_;
    std::atomic<bool> connected_{false};
    std::atomic<bool> lossNotice_{false};
    std::atomic<bool> peerAnswered_{false};
    std::thread watchThread_; // the connection watch; joined by destroySession
    /// Set while destroySession ends the watch: the session disconnects the client itself, after
    /// the mode manager wrote the session-end mode.
    std::atomic<bool> destroying_{false};

    std::unique_ptr<WcamInfo_pimpl> info_;
    std::unique_ptr<WcamState_pimpl> state_;
    std::unique_ptr<WcamPreview_pimpl> preview_;
    std::atomic<WcamPreview_pimpl *> previewRaw_{nullptr};
    std::unique_ptr<WcamControl_pimpl> control_;
    std::unique_ptr<WcamPlayback_pimpl> playback_;
    std::unique_ptr<WcamProperty_pimpl> property_;
    std::unique_ptr<WcamVideoPlayback_pimpl> videoPlayback_;

    std::mutex fileTransferMutex_;
    std::mutex audioFrameMutex_;
    std::mutex videoFrameMutex_;
    std::mutex ptpClientMutex_;

    std::unique_ptr<wcam::PTPClient> ptpClient_; // guarded by ptpClientMutex_
    std::atomic<wcam::PTPClient *> ptpClientRaw_{nullptr};
    // The clients interrupt() reaches: the one connecting and the installed one. Guarded by
    // interruptMutex_, which nothing holds while it waits on the camera.
    std::mutex interruptMutex_;
    wcam::PTPClient *connectingClient_ = nullptr;
    wcam::PTPClient *installedClient_ = nullptr;
    wcam::StreamingMediaClient *interruptStream_ = nullptr;  // streamingClient_ while it lives
    bool interrupted_ = false;  // never cleared
    std::unique_ptr<wcam::StreamingMediaClient> streamingClient_;
    std::unique_ptr<wcam::ModeManager> modeManager_;
    std::unique_ptr<wcam::ConnectionDisconnectedListener> disconnectListener_;
    std::unique_ptr<wcam::FwUpdateCheckListener> fwUpdateListener_;

    const int sessionId_;
    std::atomic<bool> prepared_{false};
    std::string peerAddr_;
    std::string userName_;
    std::string password_;
    std::atomic<int> connectionMode_{0};
    std::unique_ptr<wcam::CameraCapability> capability_;
    std::unique_ptr<wcam::SessionCommandQueue> commandQueue_;
};
