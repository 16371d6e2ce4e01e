// WcamSession: one connection of the camera library to one camera, and the seven API objects
// through which the application reaches it.
#pragma once

#include <string>

class WcamInfo;
class WcamState;
class WcamPreview;
class WcamControl;
class WcamPlayback;
class WcamProperty;
class WcamVideoPlayback;
class WcamListener;
class WcamSession_pimpl;
namespace wcam {
struct SessionOptions;
}

class WcamSession {
public:
    WcamSession();
    /// Destroys a prepared session first.
    ~WcamSession();
    WcamSession(const WcamSession &) = delete;
    WcamSession &operator=(const WcamSession &) = delete;

    /// Connects to the camera at `PeerAddr` (offline: to nothing) and creates the seven API
    /// objects. Returns 0, or WCAM_ERR_PREPARE_FAILED when the session is already
    /// prepared (nothing changes) or the connection failed (the session is left unprepared,
    /// every API pointer null, and may be prepared again). The password is never logged.
    /// The session takes the library's process defaults as its options (the ports and FTP account
    /// of WcamConfig among them), copied now: later changes reach only later sessions.
    int prepareSession(const std::string &PeerAddr, const std::string &UserName, const std::string &Password);
    /// As above with the session's own options (clock, ports, FTP account, frame path, timings,
    /// probes; the library's internal session_options.h), copied: the caller may drop them.
    int prepareSession(const std::string &PeerAddr, const std::string &UserName, const std::string &Password,
                       const wcam::SessionOptions &options);
    /// Tears the session down and deletes the API objects: 1, or 0 when none was prepared.
    int destroySession();
    /// Any thread, without waiting on the camera: a prepare or camera call in progress (a stream
    /// start among them) gives up what it waits for on the camera's connections and fails, and
    /// this session never reaches the camera again (a later prepare fails; destroySession still
    /// tears it down, without a goodbye). For a teardown that must not wait on a camera that
    /// stopped answering properly.
    void abortConnection();
    /// The connection state (false once the camera is lost).
    bool checkWifiConnection();
    /// Whether anything answered at the camera's address during the last prepareSession (its
    /// PTP/IP connection was accepted), however the prepare ended: false when no camera is there
    /// (or none was tried), true for one that answered and then failed. Offline: true.
    bool peerAnswered() const;

    /// The API objects; null before a successful prepareSession. Owned by the session.
    WcamInfo *getInfo() const { return info_; }
    WcamState *getState() const { return state_; }
    WcamPreview *getPreview() const { return preview_; }
    WcamControl *getControl() const { return control_; }
    WcamPlayback *getPlayback() const { return playback_; }
    WcamProperty *getProperty() const { return property_; }
    WcamVideoPlayback *getVideoPlayback() const { return videoPlayback_; }

    /// Registers a listener (not owned) for every session (`forAllSessions`, also sessions
    /// prepared later) or for session-less events. Returns 0 or a negative WcamErrorCode.
    static int addEventListener(int eventId, WcamListener *listener, bool forAllSessions);
    static int delEventListener(int eventId, WcamListener *listener, bool forAllSessions);
    /// Not supported: always WCAM_ERR_NOT_AVAILABLE.
    static int wakeUpCameraWithMac(const std::string &mac);

    /// The implementation (library-internal use).
    WcamSession_pimpl *impl() const { return impl_; }

private:
    WcamInfo *info_ = nullptr;
    WcamState *state_ = nullptr;
    WcamPreview *preview_ = nullptr;
    WcamControl *control_ = nullptr;
    WcamPlayback *playback_ = nullptr;
    WcamProperty *property_ = nullptr;
    WcamVideoPlayback *videoPlayback_ = nullptr;
    WcamSession_pimpl *impl_;
};
