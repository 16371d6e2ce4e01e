// SDKSession: the one process-wide object through which the application talks to the camera.
//
// It owns the library session, prepares it against the configured camera with retries, builds
// the eight wrappers and the settings snapshot, runs the connection-time work (clock, one
// camera property, the calibration file "CONFIG.INI" in the private temporary folder), keeps
// the lists of supported setting values, and tears everything down again.
//
// Locks, outermost first:
//   connectionMutex_  one connection sequence at a time (runConnection)
//   prepareMutex_     recursive; each prepare attempt (with its sleep) and each teardown. A
//                     teardown from another thread first interrupts an attempt that holds it
//                     (liveMutex_), then waits for it with a bound.
//   sessionMutex_     shared: the library session pointer; exclusive while wrappers are
//                     released and the session is deleted (which waits on the camera). Only
//                     background work takes it; the wrapper build never waits for a prepare
//                     attempt.
//   clientsMutex_     the wrapper and snapshot pointers (copies are handed out)
//   liveMutex_        the library session that may be asked or interrupted now: held only for
//                     a flag read or an interrupt, never across an exchange, so the main thread
//                     may take it (checkWifiConnection, hasLibrarySession)
// Never call into this object from a library listener on the dispatcher thread: the teardown
// joins that thread while holding sessionMutex_.
//
// Besides the camera it reads the application's settings (the camera's place), its defaults (the
// last camera's name) and its queues (the snapshot's refresh), all through the context it was
// given (setContext).
#pragma once

#include <tavrix_app/session/camera_wrappers.h>
#include <tavrix_app/session/wifi_camera.h>
#include <tavrix_app/shell/app_context.h>

#include <platform/app_settings.h>
#include <platform/clock.h>
#include <platform/queues.h>

#include <wcam/wcam.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

namespace tavrix {

/// One entry of a supported-values list: "value" is what the settings screens compare or send
/// back, "show_text" what they display.
struct ValueItem {
    std::string value;
    std::string show_text;
    bool operator==(const ValueItem &) const = default;
};
using ValueList = std::shared_ptr<std::vector<ValueItem>>;

/// Where the camera is and how to log in (settings: camera_address, camera_*_port,
/// camera_user, camera_password, camera_ftp_user, camera_ftp_password).
struct CameraEndpoint {
    std::string address = "192.168.1.1";
    int ptpipPort = 15740;
    int ftpPort = 21;
    int rtspPort = 554;
    /// The bound of one exchange with the camera over PTP/IP (its handshake, a command with its
    /// answer), in seconds; 0 is the library's default.
    int ptpDeadlineSeconds = 0;
    std::string user = "anonymous";
    std::string password;     // secret: never logged
    std::string ftpUser;      // secret
    std::string ftpPassword;  // secret

    /// From the application's settings; a port that is not a number in 1..65535 is the default.
    static CameraEndpoint fromSettings(const platform::AppSettings &settings);
};

class SDKSession {
public:
    static constexpr int kPrepareAttempts = 5;
    static constexpr const char *kCalibrationFileName = "CONFIG.INI";

    /// The one instance, made on first use (thread-safe), with its serial queue; the camera
    /// library's log is switched off then.
    static SDKSession &getInstance();

    SDKSession(const SDKSession &) = delete;
    SDKSession &operator=(const SDKSession &) = delete;

    // ---- Connection ----

    /// Up to five attempts, each under the lock: tear down, make a new library session, prepare
    /// it; 0.5 s sleep (still locked) after each failure. True when one was prepared; after five
    /// failures the last session object stays until the next destroySession.
    bool prepareSession();
    /// Builds the wrappers and a new snapshot for the current library session (inert ones when
    /// there is none), starts the snapshot refresh (the value lists follow it on its queue and
    /// are published on the main queue), then saveCameraInfo and fetchCameraAbilities on this
    /// thread. Background threads only.
    void initialClients();
    void saveCameraInfo();
    void fetchCameraAbilities();
    /// Connection-time work for one capability code: WCAM_PROPERTY_DATE_TIME the clock,
    /// WCAM_PROPERTY_CONNECTED_APP written 1, WCAM_PROPERTY_CALIBRATION_PATH the calibration file
    /// download; others nothing.
    void customAbilities(int code);
    /// Reads the seven value lists from the current properties wrapper on this thread (the three
    /// time-lapse lists only for a time-lapse capable camera) and refills them in place on the
    /// main queue; a list the camera did not give keeps what it holds. Background threads only.
    void fetchCameraParams();
    static std::string getDateStampWithValue(unsigned code);
    static std::string getWhiteBallanceFormat(unsigned code);

    bool isSessionPrepared() const { return isPrepare_.load(); }
    /// False without a library session, else whether the library still counts the camera as
    /// connected. Any thread: it never waits on the camera nor on a teardown.
    bool checkWifiConnection();
    /// Deletes the calibration file, releases the wrappers (a download cancelled, a streaming
    /// playback stopped), deletes the library session. True when there was one. A connection
    /// sequence running meanwhile on another thread is superseded: its library session gives up
    /// what it waits for on the camera (its sockets shut down), it makes no further attempt, and
    /// this call waits for its attempt at most kTeardownWait; past that nothing is torn down
    /// (false) and the attempt's own end leaves nothing connected.
    /// The calls in flight on the wrappers get kInFlightGrace to end by themselves (a camera that
    /// answers does so within it, and then hears the library's goodbye, itself bounded); the ones
    /// still waiting then end at once with their failure, the library session's connections shut
    /// down. So the whole teardown takes about the grace plus the goodbye's bound, never a
    /// camera's deadline.
    bool destroySession();
    static constexpr std::chrono::seconds kTeardownWait{10};
    static constexpr std::chrono::milliseconds kInFlightGrace{500};

    /// Runs `sequence` (a connect: prepare, check, build clients) unless one runs: then waits
    /// for that one and returns its outcome, starting none.
    bool runConnection(const std::function<bool()> &sequence);

    // ---- Listeners for all sessions (the caller keeps ownership) ----

    bool addGlobeObserver(int eventId, WcamListener *listener, bool forAllSession);
    void deleteGlobeObserver(int eventId, WcamListener *listener, bool forAllSession);
    /// Keeps a listener that may still be registered with the library session until that
    /// session is deleted (frees it now when there is none).
    void retireListener(std::unique_ptr<WcamListener> listener);

    /// True exactly when the library answered 0 (it answers that waking is not supported).
    bool wakeUpCameraWithMac(const std::string &mac);
    /// Switches the library's file log on in a new dated folder of the documents folder.
    void startLogcat();

    // ---- Wrappers and snapshot: never null (inert before the first initialClients) ----

    std::shared_ptr<CameraState> mCameraState() const;
    std::shared_ptr<CameraProperties> mProperties() const;
    std::shared_ptr<CameraInfo> mCameraInfo() const;
    std::shared_ptr<PreviewStream> mPreviewStream() const;
    std::shared_ptr<VideoPlayback> mVideoPlayback() const;
    std::shared_ptr<CameraControl> mCameraControl() const;
    std::shared_ptr<CameraFileOperation> mFileOperation() const;
    std::shared_ptr<CameraConfig> mConfig() const;
    std::shared_ptr<WifiCamera> mCamera() const;

    /// Whether a library session object exists (prepared or not). Any thread, as above.
    bool hasLibrarySession() const;
    /// f(WcamSession *) under the shared session lock (null when there is none).
    template <class F>
    auto withLibrarySession(F &&f)
    {
        std::shared_lock lock(sessionMutex_);
        countLock();
        return std::forward<F>(f)(session_.get());
    }
    /// How many times the session lock or the wrappers' lock was taken since the process
    /// began (every wrapper lookup takes the latter). Only ever grows: a reader compares two
    /// readings, e.g. to see that a stream's frames take neither. Any thread.
    std::uint64_t sessionLockCount() const { return lockCount_.load(std::memory_order_relaxed); }

    // ---- Value lists: main queue only; refilled in place there (never emptied by a failed read) ----

    ValueList supportImageSizeDict() const { return imageSizes_; }
    ValueList supportVideoSizeDict() const { return videoSizes_; }
    ValueList supportDateStampDict() const { return dateStamps_; }
    ValueList supportWhiteBallanceDict() const { return whiteBalances_; }
    ValueList supportTimelapseInterval() const { return timelapseIntervals_; }
    ValueList supportTimelapseDuration() const { return timelapseDurations_; }
    ValueList supportTimelapseTypes() const { return timelapseTypes_; }

    // ---- Other properties ----

    platform::SerialQueue &sdkQueue() { return sdkQueue_; }
    bool isSuspended() const { return isSuspended_.load(); }
    void setIsSuspended(bool suspended) { isSuspended_ = suspended; }
    std::FILE *appLogFile() const;
    void setAppLogFile(std::FILE *file);

    // ---- Context ----

    /// The services the session reads: `main` gives the application's context once, before any
    /// thread starts; a test gives its own. The session lives for the process: a test that gives
    /// one gives it back (null) before its services go.
    void setContext(AppContextRef context);
    /// The given context; asking while none is given is a programming error. Any thread.
    AppContextRef context() const;

    // ---- Seams ----

    /// The camera to connect to; without one (default) the settings are read at each prepare.
    void setEndpoint(std::optional<CameraEndpoint> endpoint);
    CameraEndpoint endpoint() const;
    /// The camera library's options for the library sessions prepared from here on: null
    /// (default) prepares with the library's process defaults, into which each attempt writes
    /// the endpoint's ports and FTP account first. Given, they are the library session's own
    /// (its clock, ports, FTP account, stream options) and the endpoint gives the address and the
    /// login. A test gives them rather than changing the library's process defaults.
    void setLibraryOptions(std::shared_ptr<const wcam::SessionOptions> options);
    /// The sleep between failed attempts (default: really sleeps).
    void setSleeper(std::function<void(platform::Duration)> sleeper);
    /// The grace the calls in flight get at a teardown (default kInFlightGrace); a test that
    /// watches a teardown wait on a call makes it long.
    void setTeardownGrace(std::chrono::milliseconds grace);
    /// The wall clock the camera's clock is set from (default: the system clock).
    void setWallClock(std::function<std::chrono::system_clock::time_point()> clock);
    /// The calibration file's place: the private temporary folder's "CONFIG.INI".
    static std::filesystem::path calibrationFilePath();
    /// The clock text written to WCAM_PROPERTY_DATE_TIME: "yyyyMMdd" "T" "HHmmss.S" in the local time zone.
    static std::string cameraClockText(std::chrono::system_clock::time_point when);

private:
    SDKSession();
    ~SDKSession() = delete;  // lives for the process: library threads may reach it until exit

    struct Clients {
        std::shared_ptr<CameraInfo> info;
        std::shared_ptr<CameraControl> control;
        std::shared_ptr<CameraFileOperation> files;
        std::shared_ptr<CameraProperties> properties;
        std::shared_ptr<CameraState> state;
        std::shared_ptr<PreviewStream> preview;
        std::shared_ptr<VideoPlayback> playback;
        std::shared_ptr<CameraConfig> config;
        std::shared_ptr<WifiCamera> camera;
    };
    /// The wrappers over `session` (inert ones when null) and a new snapshot of this session.
    Clients makeClients(WcamSession *session);
    Clients clients() const;
    void countLock() const { lockCount_.fetch_add(1, std::memory_order_relaxed); }

    // Connection sequence (runConnection).
    std::mutex connectionMutex_;  // guards the three fields below
    std::condition_variable connectionDone_;
    bool connectionRunning_ = false;
    std::uint64_t connectionGeneration_ = 0;
    bool connectionResult_ = false;

    /// destroySession's work, under prepareMutex_ (held by the caller).
    bool teardownLocked();
    /// Interrupts the library session's connection, if there is one (liveMutex_): every call
    /// waiting on the camera ends at once, and the session never reaches the camera again.
    void abortLibrarySession();

    std::recursive_timed_mutex prepareMutex_;
    // Bumped by each destroySession: a prepare that began before it makes no further attempt.
    std::atomic<std::uint64_t> teardownGeneration_{0};
    // The library session as the main thread and a teardown's interrupt see it: set and cleared
    // with session_ (cleared before it is deleted), read without prepareMutex_ or sessionMutex_
    // (which a blocked attempt or a teardown may hold across an exchange). Guards `live_`.
    mutable std::mutex liveMutex_;
    WcamSession *live_ = nullptr;
    mutable std::shared_mutex sessionMutex_;  // guards session_ and retired_
    std::unique_ptr<WcamSession> session_;
    std::vector<std::unique_ptr<WcamListener>> retired_;  // freed after the session's deletion
    std::mutex retiredMutex_;                              // guards retired_ under a shared lock
    std::atomic<bool> isPrepare_{false};
    std::atomic<bool> isSuspended_{false};

    mutable std::mutex clientsMutex_;  // guards clients_
    Clients clients_;
    mutable std::atomic<std::uint64_t> lockCount_{0};  // takes of sessionMutex_ and clientsMutex_

    // Main queue only.
    ValueList imageSizes_, videoSizes_, dateStamps_, whiteBalances_;
    ValueList timelapseIntervals_, timelapseDurations_, timelapseTypes_;

    mutable std::mutex seamsMutex_;  // guards the fields below
    AppContextRef context_;
    std::optional<CameraEndpoint> endpoint_;
    std::shared_ptr<const wcam::SessionOptions> libraryOptions_;
    std::function<void(platform::Duration)> sleeper_;
    std::chrono::milliseconds teardownGrace_ = kInFlightGrace;
    std::function<std::chrono::system_clock::time_point()> wallClock_;
    std::FILE *appLogFile_ = nullptr;

    platform::SerialQueue sdkQueue_{"WifiCamera.GCD.Queue.SDKQ"};
};

}  // namespace tavrix
