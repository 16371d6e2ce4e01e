// LibGphoto2: the PTP/IP client of the camera library (the real PTPClient). It runs the
// session's camera commands over the project's own PTP/IP transport and driver, and one thread
// that hands the camera's events to the session's event dispatcher.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ptp_client.h"
#include "stream_clock.h"

namespace wcam {

namespace ptp {
class PtpDriver;
}

// How the client reaches the library's event registry. The default forwards to the process's
// event handle manager; tests may install their own.
class PtpEventHooks {
public:
    virtual ~PtpEventHooks() = default;
    virtual int addListener(int eventId, int sessionId, WcamListener *listener) = 0;
    virtual int removeListener(int eventId, int sessionId, WcamListener *listener) = 0;
    virtual int attachClient(int sessionId, PTPClient *client) = 0;
    virtual int queueEvent(int code, int sessionId, int p1, int p2, int p3) = 0;
};
PtpEventHooks &defaultPtpEventHooks();

class LibGphoto2 : public PTPClient {
public:
    // `port` 0 takes the PTP/IP default port (15740); a null `clock` the steady clock; a
    // `deadline` of 0 the transport's default bound of one exchange (the init handshake, a
    // transaction; ptp_session.h).
    LibGphoto2(int sessionId, std::string peerAddress, int connectionMode, uint16_t port = 0,
               PtpEventHooks *hooks = nullptr, std::shared_ptr<StreamClock> clock = nullptr,
               std::chrono::milliseconds deadline = {});
    ~LibGphoto2() override;

    bool connect() override;
    bool disconnect() override;
    void interrupt() override;
    bool peerAnswered() const override { return peerAnswered_.load(); }
    int listFiles(int typeMask, std::vector<WcamFile> &files, int timeout) override;
    int getImageSize(const WcamFile *file, int kind) override;
    bool getObjectInfo(int handle, ObjectInfoRecord *info) override;
    int downloadToBuffer(int handle, std::string cameraPath, int kind, uint8_t *buffer, int bufferSize,
                         unsigned *written) override;
    int downloadToPath(int handle, const char *localPath, int *outcome) override;
    void cancelDownload() override;
    int getImageResolution(int handle, int *width, int *height) override;
    bool deleteObject(int handle) override;
    bool capturePhoto() override;
    bool triggerCapture() override;
    int isSDCardExist(bool *exists) override;
    int getFreeSpaceInImages(int *count) override;
    bool formatStorage(int timeout) override;
    bool checkConnection() override;
    bool wifiCheck() override;
    int toStandby() override;
    bool zoomIn() override;
    bool zoomOut() override;
    bool customOperation(int operation, int value, int extra) override;
    int getSupportedProperties(std::vector<uint16_t> &codes) override;
    int setDevicePropValue(int code, int dataType, const PropertyValue *value, int timeout) override;
    int getDevicePropValue(int code, int dataType, PropertyValue *value, int timeout) override;
    int getDevicePropDesc(int code, int dataType, int expectedForm, DevicePropDesc **desc, int timeout) override;
    void freeDevicePropDesc(DevicePropDesc *desc) override;
    int addEventListener(int eventId, WcamListener *listener) override;
    int delEventListener(int eventId, WcamListener *listener) override;
    std::string getObjectPath(int handle) override;
    int getSDStorageId(int &storageId) override;

    // Forgets cached object information (objects removed or changed on the camera).
    void forgetObject(int handle);
    // For tests: runs on the listing's thread after each listing's transfer, once the client is
    // let go and before the list is built (a test holds a listing there). Set it before any call.
    void setListedHook(std::function<void()> hook) { listedHook_ = std::move(hook); }
    bool isConnected() const { return connected_.load(); }
    // Handles reported removed or changed that wait for the next cache look-up; never more than
    // kMaxStaleHandles, past which the whole cache is dropped at that look-up instead.
    size_t staleHandlesHeld();
    static constexpr size_t kMaxStaleHandles = 1024;
    // How long capturePhoto waits for the capture-complete event.
    static constexpr std::chrono::seconds kCaptureWait{15};
    // The event thread takes a burst of up to kEventBurst events from the camera at once, and
    // kEventsPerSecond after it: a camera that sends more waits on its connection.
    static constexpr int kEventBurst = 4096;
    static constexpr int kEventsPerSecond = 200;

private:
    class StillCaptureCompletedListener;

    void releaseCamera();
    // Releases the camera under clientLock_, then removes the capture listener outside it.
    void releaseCameraAndListener();
    void ptpEventRecvThread();
    bool customOperationLocked(uint32_t code, uint32_t &value, uint32_t extra, uint16_t &response);
    int querySDStorageId(int &id);
    int readObjectInfo(int handle, ObjectInfoRecord &record);
    const ObjectInfoRecord *getCachedObjectInfo(int handle);
    int downloadToFile(int handle, const char *localPath);
    void setCallTimeout(int seconds);
    void onCaptureComplete();

    // Guarded by clientLock_ unless noted.
    std::mutex clientLock_;
    std::atomic<bool> connected_{false};
    std::atomic<bool> peerAnswered_{false};  // of the last connect
    std::unique_ptr<ptp::PtpDriver> camera_;  // null while not connected
    std::map<int, ObjectInfoRecord> objectInfoCache_;
    int sdStorageId_ = -1;
    std::atomic<bool> downloading_{false};
    std::atomic<ptp::PtpDriver *> activeDriver_{nullptr};  // for cancelDownload, which takes no lock
    // Handles the camera reported removed or changed; the event thread cannot take clientLock_
    // (disconnect joins it under that lock), so it leaves them here for the next cache look-up.
    std::mutex staleMutex_;
    std::vector<int> staleHandles_;  // guarded by staleMutex_
    // Set instead of growing staleHandles_ past kMaxStaleHandles (a camera flooding removed or
    // changed events): every cached entry is then stale. Guarded by staleMutex_.
    bool allStale_ = false;
    void dropStaleLocked();
    // Opens the camera under clientLock_; connect() attaches to the event converter afterwards.
    bool connectLocked();

    // Capture-complete: a generation counter bumped by the listener, guarded by captureMutex_.
    std::mutex captureMutex_;
    std::condition_variable_any captureDone_;
    uint64_t captureGeneration_ = 0;
    std::unique_ptr<StillCaptureCompletedListener> captureListener_;

    const int sessionId_;
    const std::string peerAddress_;
    const int connectionMode_;
    const uint16_t port_;
    const int defaultTimeout_;
    PtpEventHooks *hooks_;
    const std::shared_ptr<StreamClock> clock_;  // the capture wait's clock, taken at construction

    const std::chrono::milliseconds deadline_;

    // The driver a connect is opening or has opened, for interrupt(), which takes no client
    // lock: guarded by interruptMutex_, which nothing holds while it waits on the camera.
    std::mutex interruptMutex_;
    ptp::PtpDriver *liveDriver_ = nullptr;
    bool interrupted_ = false;  // guarded by interruptMutex_; never cleared

    // Wakes the event thread from its pause when the camera sent too many events.
    std::mutex eventPauseMutex_;
    std::condition_variable eventPause_;

    std::function<void()> listedHook_;  // set before any call; read by listFiles

    std::thread eventThread_;  // joined by releaseCamera
};

}  // namespace wcam
