// LibGphoto2: connection, event thread, capture, vendor operations, device properties, files
// and storage of the PTP/IP client.
//
// Index
//   ---- Event hooks ----
//   ---- Values ----
//   ---- Connection ----
//   ---- Events and capture ----
//   ---- Vendor operations ----
//   ---- Device properties ----
//   ---- Files ----
//   ---- Storage ----
#include "ptp/libgphoto2.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <unistd.h>

#include <wcam/wcam_error.h>

#include "event_handle_manager.h"
#include "ptp/fs_tree.h"
#include "ptp/ptp_codes.h"
#include "ptp/ptp_driver.h"
#include "ptp/ptpip_settings.h"
#include "sdk_log.h"
#include "socket_util.h"

namespace wcam {

using namespace std::chrono_literals;
using ptp::PtpDriver;

// ---- Event hooks ----

namespace {

// The library's event registry (one event handler per watched session).
class RegistryEventHooks : public PtpEventHooks {
public:
    int addListener(int eventId, int sessionId, WcamListener *l) override
    {
        // Forwarded to the process-wide registry; its result is passed back unchanged.
        return SDKEventHandleManager::getInstance()->addSDKEventListener(eventId, sessionId, l);
    }
    int removeListener(int eventId, int sessionId, WcamListener *l) override
    {
        return SDKEventHandleManager::getInstance()->removeSDKEventListener(eventId, sessionId, l);
    }
    int attachClient(int sessionId, PTPClient *client) override
    {
        return SDKEventHandleManager::getInstance()->attachPTPClient(sessionId, client);
    }
    int queueEvent(int code, int sessionId, int p1, int p2, int p3) override
    {
        // The three trailing event arguments are passed as 0.
        return SDKEventHandleManager::getInstance()->queueSDKEvent(code, sessionId, p1, p2, p3, 0, 0, 0);
    }
};

}  // namespace

PtpEventHooks &defaultPtpEventHooks()
{
    // A function-local static, built on first use and shared by every client constructed without
    // hooks.
    static RegistryEventHooks registry;
    return registry;
}

class LibGphoto2::StillCaptureCompletedListener : public WcamListener {
public:
    explicit StillCaptureCompletedListener(LibGphoto2 &client) : client_(client) {}
    // The event's contents are ignored: any capture-complete delivery for this session advances
    // the generation that capturePhoto waits on.
    void onEvent(WcamEvent *) override { client_.onCaptureComplete(); }

private:
    LibGphoto2 &client_;
};

// ---- Values ----

namespace {

// The event id the capture listener is added and removed under; connect and
// releaseCameraAndListener both use it.
constexpr int kEventCaptureComplete = 35;

PropertyValue toPropertyValue(const ptp::WireValue &w, uint16_t type)
{
    // Only the member matching the type is set, truncated to its width; an unknown type returns a
    // default PropertyValue.
    PropertyValue v;
    switch (type) {
    case ptp::kTypeInt8: v.i8 = int8_t(w.i); break;
    case ptp::kTypeUint8: v.u8 = uint8_t(w.u); break;
    case ptp::kTypeInt16: v.i16 = int16_t(w.i); break;
    case ptp::kTypeUint16: v.u16 = uint16_t(w.u); break;
    case ptp::kTypeInt32: v.i32 = int32_t(w.i); break;
    case ptp::kTypeUint32: v.u32 = uint32_t(w.u); break;
    case ptp::kTypeInt64: v.i64 = w.i; break;
    case ptp::kTypeUint64: v.u64 = w.u; break;
    case ptp::kTypeString: v.str = w.str; break;
    default: break;
    }
    return v;
}

ptp::WireValue fromPropertyValue(const PropertyValue &v, uint16_t type)
{
    switch (type) {
    // Signed members are sign-extended to 64 bits and carried in the unsigned field: INT8 -1 goes
    // out as all ones, UINT8 255 as 255.
    case ptp::kTypeInt8: return ptp::WireValue::ofUnsigned(type, uint64_t(int64_t(v.i8)));
    case ptp::kTypeUint8: return ptp::WireValue::ofUnsigned(type, v.u8);
    case ptp::kTypeInt16: return ptp::WireValue::ofUnsigned(type, uint64_t(int64_t(v.i16)));
    case ptp::kTypeUint16: return ptp::WireValue::ofUnsigned(type, v.u16);
    case ptp::kTypeInt32: return ptp::WireValue::ofUnsigned(type, uint64_t(int64_t(v.i32)));
    case ptp::kTypeUint32: return ptp::WireValue::ofUnsigned(type, v.u32);
    case ptp::kTypeInt64: return ptp::WireValue::ofUnsigned(type, uint64_t(v.i64));
    case ptp::kTypeUint64: return ptp::WireValue::ofUnsigned(type, v.u64);
    case ptp::kTypeString: return ptp::WireValue::ofString(v.str);
    default: {
        ptp::WireValue w;
        w.type = type;  // refused by the driver
        return w;
    }
    }
}

int fileTypeOf(uint16_t format)
{
    // Maps object formats onto the bit values 1, 2, 4 and 8, and any other format onto 16;
    // listFiles tests these against the caller's type mask.
    switch (format) {
    case 0x3801: case 0x3804: case 0x3807: case 0x380B:
    case 0x380D: case 0x380E: case 0x380F: case 0x3810: return 1;
    case 0x300A: case 0x300B: case 0x300D: case 0xB982: return 2;
    case 0x3008: case 0x3009: return 4;
    case 0x3004: case 0x3005: return 8;
    default: return 16;
    }
}

}  // namespace

// ---- Connection ----

LibGphoto2::LibGphoto2(int sessionId, std::string peerAddress, int connectionMode, uint16_t port,
                       PtpEventHooks *hooks, std::shared_ptr<StreamClock> clock, std::chrono::milliseconds deadline)
    : sessionId_(sessionId),
      peerAddress_(std::move(peerAddress)),
      connectionMode_(connectionMode),
      port_(port ? port : kDefaultPtpIpPort),
      defaultTimeout_(defaultSocketTimeout(connectionMode)),
      hooks_(hooks ? hooks : &defaultPtpEventHooks()),
      clock_(clock ? std::move(clock) : StreamClock::steady()),
      deadline_(deadline.count() > 0 ? deadline : kDefaultPtpDeadline)
{
}

LibGphoto2::~LibGphoto2()
{
    // The session disconnects first; this only makes sure no thread outlives the object.
    releaseCameraAndListener();
}

void LibGphoto2::releaseCameraAndListener()
{
    // Moved out under clientLock_ so captureListener_ is empty before removal starts; the local
    // keeps the listener alive until removeListener has returned.
    std::unique_ptr<StillCaptureCompletedListener> listener;
    {
        std::lock_guard lock(clientLock_);
        // Joins the event thread and closes the driver while clientLock_ is held, so no other call
        // on this client runs during the release.
        releaseCamera();
        listener = std::move(captureListener_);
    }
    // Outside clientLock_: removing waits for a delivery in progress, whose listeners may wait
    // for locks a caller of this client holds.
    if (listener)
        hooks_->removeListener(kEventCaptureComplete, sessionId_, listener.get());
}

bool LibGphoto2::connect()
{
    // The capture listener is registered outside clientLock_: registering waits for a delivery
    // in progress, whose listeners may wait for locks a caller of this client holds.
    StillCaptureCompletedListener *fresh = nullptr;
    {
        std::lock_guard lock(clientLock_);
        // Made only when none exists: a second connect reuses the registered listener and
        // registers nothing new.
        if (!captureListener_) {
            captureListener_ = std::make_unique<StillCaptureCompletedListener>(*this);
            fresh = captureListener_.get();
        }
    }
    if (fresh)
        hooks_->addListener(kEventCaptureComplete, sessionId_, fresh);
    // The listener stays registered when this fails; releaseCameraAndListener removes it.
    if (!connectLocked())
        return false;
    // Outside clientLock_: the event converter holds its own lock while it calls into this
    // client (getObjectPath), so taking the two in the other order here could deadlock.
    hooks_->attachClient(sessionId_, this);
    return true;
}

bool LibGphoto2::connectLocked()
{
    std::lock_guard lock(clientLock_);
    // An existing connection returns true without making a driver.
    if (connected_)
        return true;
    std::string portText = peerAddress_ + ":" + std::to_string(port_);
    sdkLog(kChannelSdk, kLevelInfo, "crash_test", "%s %d", "ptpip_init_camera", 1);
    auto driver = std::make_unique<PtpDriver>();
    {
        // interruptMutex_ orders this against interrupt(): an earlier interrupt fails the connect
        // before any network call, and a later one reaches this driver through liveDriver_.
        std::lock_guard lock(interruptMutex_);
        if (interrupted_)
            return false;
        liveDriver_ = driver.get();
    }
    // Runs under clientLock_ but not interruptMutex_, so interrupt() can reach the driver while
    // this call blocks.
    int rc = driver->cameraInit(portText, defaultTimeout_, deadline_);
    // Recorded whether or not the init succeeded.
    peerAnswered_ = driver->peerAnswered();
    if (rc != 0) {
        sdkLog(kChannelPtp, kLevelError, "LibGphoto2", "camera init failed: %d", rc);
        std::lock_guard lock(interruptMutex_);
        // Cleared before the driver is destroyed at return, so interrupt() never reaches a freed
        // driver.
        liveDriver_ = nullptr;
        return false;
    }
    camera_ = std::move(driver);
    connected_ = true;
    // Started only after connected_ is true, since the thread's loop stops as soon as it reads
    // false.
    eventThread_ = std::thread([this] { ptpEventRecvThread(); });
    sdkLog(kChannelSdk, kLevelInfo, "crash_test", "%s %d", "ptpip_init_camera", 2);
    return true;
}

bool LibGphoto2::disconnect()
{
    // The event handler must not keep a client the session is about to delete. Detached before
    // clientLock_ is taken: the detach waits for a conversion that may be inside this client.
    hooks_->attachClient(sessionId_, nullptr);
    releaseCameraAndListener();
    // Always true: the release has no failure to report.
    return true;
}

void LibGphoto2::interrupt()
{
    std::lock_guard lock(interruptMutex_);
    // Not cleared here, so every later connectLocked on this object returns false at its check.
    interrupted_ = true;
    if (liveDriver_)
        liveDriver_->interrupt();
}

void LibGphoto2::releaseCamera()
{
    {
        std::lock_guard lock(eventPauseMutex_);
        // Written under eventPauseMutex_ so the event thread cannot miss the change between its
        // wait predicate check and its sleep.
        connected_ = false;
    }
    eventPause_.notify_all();
    // The join comes before cameraExit and reset, as the event thread uses the raw driver pointer.
    if (eventThread_.joinable())
        eventThread_.join();
    if (camera_) {
        camera_->cameraExit();
        {
            std::lock_guard lock(interruptMutex_);
            liveDriver_ = nullptr;
        }
        camera_.reset();
    }
}

void LibGphoto2::setCallTimeout(int seconds)
{
    // Sets the command socket only, and does nothing without a camera or socket; each caller sets
    // its time-out and then restores defaultTimeout_.
    if (camera_ && camera_->commandSocket() >= 0) {
        setSocketSendTimeout(sessionId_, camera_->commandSocket(), seconds);
        setSocketRecvTimeout(sessionId_, camera_->commandSocket(), seconds);
    }
}

// ---- Events and capture ----

void LibGphoto2::ptpEventRecvThread()
{
    // Only the event connection is used here, so no client lock is needed; the driver pointer
    // stays valid until releaseCamera has joined this thread.
    PtpDriver *driver = camera_.get();
    using Clock = std::chrono::steady_clock;
    // Token bucket: allowance grows by kEventsPerSecond per second up to kEventBurst, and each
    // event taken costs one; with 0.25 left, the pause lasts 0.75 / kEventsPerSecond seconds.
    double allowance = kEventBurst;  // events that may be taken now
    auto refilled = Clock::now();
    while (connected_) {
        auto now = Clock::now();
        allowance = std::min<double>(kEventBurst, allowance + std::chrono::duration<double>(now - refilled).count() *
                                                                  kEventsPerSecond);
        refilled = now;
        if (allowance < 1) {
            // A camera that floods its events must not flood the dispatcher, whose conversions
            // take this client's lock: the rest wait on the connection until the next is due.
            const auto due = now + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>((1 - allowance) / kEventsPerSecond));
            std::unique_lock lock(eventPauseMutex_);
            // Wakes early when releaseCamera clears connected_ and notifies.
            eventPause_.wait_until(lock, due, [&] { return !connected_; });
            continue;
        }
        uint16_t code = ptp::kEvtNone;
        uint32_t p[3] = {};
        if (driver->waitForEvent(100, code, p) != 0)
            break;  // transport error: the connection watch notices the dead link
        // An empty poll costs no allowance.
        if (code == ptp::kEvtNone)
            continue;
        allowance -= 1;
        sdkLog(kChannelPtp, kLevelInfo, "ptpevtrecvthread", "%s eventID=0x%x, param1=0x%x, param2=0x%x, param3=0x%x",
               "ptpEventRecvThread", code, p[0], p[1], p[2]);
        if (code == ptp::kEvtObjectRemoved || code == ptp::kEvtObjectInfoChanged) {
            std::lock_guard lock(staleMutex_);
            // At kMaxStaleHandles names the list gives way to allStale_, and later handles are not
            // recorded until dropStaleLocked resets the flag.
            if (!allStale_ && staleHandles_.size() == kMaxStaleHandles) {
                // Too many to name one by one: the next look-up drops the whole cache instead.
                staleHandles_ = {};
                allStale_ = true;
            }
            if (!allStale_)
                staleHandles_.push_back(int(p[0]));
        }
        // Every event goes to the registry, removals included, after the stale bookkeeping.
        hooks_->queueEvent(code, sessionId_, int(p[0]), int(p[1]), int(p[2]));
    }
}

void LibGphoto2::onCaptureComplete()
{
    std::lock_guard lock(captureMutex_);
    // A counter, not a flag: each waiter compares it with the value it saw before its own capture,
    // so one waiter never consumes another's completion.
    ++captureGeneration_;
    captureDone_.notify_all();
}

bool LibGphoto2::capturePhoto()
{
    uint64_t before;
    {
        // Only a completion after this point ends the wait: one that comes before the wait
        // starts still counts, a stale one from an earlier capture does not.
        std::lock_guard lock(captureMutex_);
        before = captureGeneration_;
    }
    {
        std::lock_guard lock(clientLock_);
        // This capture waits for the completion event below; triggerCapture's capture(1) returns
        // at once.
        if (!camera_ || camera_->capture(0) != 0)
            return false;
    }
    // clientLock_ is already released, so other calls on this client can run during the wait of up
    // to kCaptureWait.
    std::unique_lock lock(captureMutex_);
    // Measured on clock_, the injected StreamClock or the steady one.
    const int64_t deadline = clock_->nowUs() + std::chrono::microseconds(kCaptureWait).count();
    if (clock_->waitUntil(lock, captureDone_, deadline, [&] { return captureGeneration_ != before; }))
        return true;
    sdkLog(kChannelPtp, kLevelError, "libgphoto2", "Wait capture done event failed in 15s");
    return false;
}

bool LibGphoto2::triggerCapture()
{
    std::lock_guard lock(clientLock_);
    return camera_ && camera_->capture(1) == 0;
}

int LibGphoto2::addEventListener(int eventId, WcamListener *listener)
{
    return hooks_->addListener(eventId, sessionId_, listener);
}

int LibGphoto2::delEventListener(int eventId, WcamListener *listener)
{
    return hooks_->removeListener(eventId, sessionId_, listener);
}

// ---- Vendor operations ----

bool LibGphoto2::customOperationLocked(uint32_t code, uint32_t &value, uint32_t extra, uint16_t &response)
{
    // Reset first so a caller sees 0 when there is no camera.
    response = 0;
    if (!camera_)
        return false;
    response = camera_->customOperation(code, value, extra);
    // True means only that the operation ran; the caller judges response.
    return true;
}

bool LibGphoto2::wifiCheck()
{
    std::lock_guard lock(clientLock_);
    // Passed by reference; the operation may overwrite it.
    uint32_t value = 0xFFFFFFFF;
    uint16_t rc = 0;
    if (!customOperationLocked(0xD001, value, 0, rc))
        return false;
    sdkLog(kChannelPtp, kLevelInfo, "wifi check", "customer ops reply code: 0x%04x", rc);
    return rc == ptp::kRcVendorCustomOk;
}

bool LibGphoto2::checkConnection()
{
    return wifiCheck();
}

bool LibGphoto2::customOperation(int operation, int value, int extra)
{
    std::lock_guard lock(clientLock_);
    uint32_t v = uint32_t(value);
    uint16_t rc = 0;
    if (!customOperationLocked(uint32_t(operation), v, uint32_t(extra), rc))
        return false;
    sdkLog(kChannelPtp, kLevelInfo, "customOperation", "opCode: 0x%x, ret: 0x%x, param1: 0x%x", operation, rc, v);
    // Success needs both the vendor OK response and 0xC100 back in the value; anything else is
    // logged and reported as false.
    return rc == ptp::kRcVendorCustomOk && v == 0xC100;
}

int LibGphoto2::toStandby()
{
    // Only the bool survives: any failure becomes WCAM_ERR_FAILED.
    return customOperation(0xC009, 0, 0) ? 0 : WCAM_ERR_FAILED;
}

bool LibGphoto2::zoomIn()
{
    return customOperation(0xC005, 0, 0);
}

bool LibGphoto2::zoomOut()
{
    return customOperation(0xC006, 0, 0);
}

// ---- Device properties ----

int LibGphoto2::getSupportedProperties(std::vector<uint16_t> &codes)
{
    std::lock_guard lock(clientLock_);
    ptp::DeviceInfoData info;
    // Appends without clearing, so a caller's existing entries stay in front.
    if (!camera_ || camera_->getDeviceInfo(info) != ptp::kRcOk)
        return WCAM_ERR_FAILED;
    sdkLog(kChannelPtp, kLevelInfo, "LibGphoto2", "getSupportedProperties:");
    for (uint16_t c : info.properties) {
        sdkLog(kChannelPtp, kLevelInfo, "LibGphoto2", "support property: 0x%x", c);
        codes.push_back(c);
    }
    return WCAM_OK;
}

int LibGphoto2::setDevicePropValue(int code, int dataType, const PropertyValue *value, int timeout)
{
    std::lock_guard lock(clientLock_);
    // Without a camera a set cannot succeed: report it as the read does.
    if (!camera_)
        return WCAM_ERR_NO_HANDLER;
    if (!value)
        return WCAM_ERR_INVALID_ARGUMENT;
    // The per-call time-out holds for this set alone and is restored to defaultTimeout_ before
    // return, on failure too.
    setCallTimeout(timeout);
    int rc = camera_->wcam_set_dev_prop_desc(uint16_t(code), uint16_t(dataType), fromPropertyValue(*value, uint16_t(dataType)));
    setCallTimeout(defaultTimeout_);
    if (rc != 0)
        sdkLog(kChannelPtp, kLevelError, "config_wcam", "wcam_set_dev_prop_desc error: %d", rc);
    // Any driver error becomes WCAM_ERR_OPERATION_FAILED; the driver's code only reaches the log.
    return rc != 0 ? WCAM_ERR_OPERATION_FAILED : WCAM_OK;
}

int LibGphoto2::getDevicePropValue(int code, int dataType, PropertyValue *value, int timeout)
{
    std::lock_guard lock(clientLock_);
    if (!camera_)
        return WCAM_ERR_NO_HANDLER;
    if (!value)
        return WCAM_ERR_INVALID_ARGUMENT;
    setCallTimeout(timeout);
    ptp::WireValue w;
    // Read at the caller's data type; value is written only on success.
    int rc = camera_->wcam_get_dev_prop_value(uint16_t(code), uint16_t(dataType), w);
    setCallTimeout(defaultTimeout_);
    if (rc != 0) {
        sdkLog(kChannelPtp, kLevelError, "config_wcam", "wcam_get_dev_prop_value error");
        return WCAM_ERR_OPERATION_FAILED;
    }
    *value = toPropertyValue(w, uint16_t(dataType));
    return WCAM_OK;
}

int LibGphoto2::getDevicePropDesc(int code, int /*dataType*/, int /*expectedForm*/, DevicePropDesc **desc, int timeout)
{
    // Checked before the lock, so a null desc costs no wait.
    if (!desc)
        return WCAM_ERR_INVALID_ARGUMENT;
    std::lock_guard lock(clientLock_);
    // Whatever *desc held is freed first, so a caller passes nullptr or a record from this client;
    // ModeManager passes its cache this way.
    freeDevicePropDesc(*desc);
    *desc = new DevicePropDesc();
    // Starts as WCAM_ERR_NO_HANDLER so a missing camera takes the failure path.
    int rc = WCAM_ERR_NO_HANDLER;
    ptp::PropDescData d;
    if (camera_) {
        setCallTimeout(timeout);
        rc = camera_->wcam_get_dev_prop_desc(uint16_t(code), d) == 0 ? WCAM_OK : WCAM_ERR_OPERATION_FAILED;
        setCallTimeout(defaultTimeout_);
        if (rc != WCAM_OK)
            sdkLog(kChannelPtp, kLevelError, "config_wcam", "wcam_get_dev_prop_desc error: %04x", code);
    }
    if (rc != WCAM_OK) {
        sdkLog(kChannelPtp, kLevelError, "LibGphoto2", "%s error, ret: 0x%x, dataType: 0x%x, formFlag: 0x%x",
               "getDevicePropDesc", rc, (*desc)->dataType, (*desc)->formFlag);
        delete *desc;
        *desc = nullptr;
        // Every failure comes back as WCAM_ERR_FAILED with *desc null, whatever its cause.
        return WCAM_ERR_FAILED;
    }
    DevicePropDesc &out = **desc;
    out.propertyCode = d.code;
    out.dataType = d.dataType;
    out.getSet = d.getSet;
    out.factoryDefault = toPropertyValue(d.factoryDefault, d.dataType);
    out.currentValue = toPropertyValue(d.current, d.dataType);
    out.formFlag = d.formFlag;
    // Only the part matching formFlag is filled; range and enumeration otherwise stay empty.
    if (d.formFlag == DevicePropDesc::kFormRange) {
        out.range.min = toPropertyValue(d.rangeMin, d.dataType);
        out.range.max = toPropertyValue(d.rangeMax, d.dataType);
        out.range.step = toPropertyValue(d.rangeStep, d.dataType);
    } else if (d.formFlag == DevicePropDesc::kFormEnumeration) {
        for (const auto &v : d.enumValues)
            out.enumeration.push_back(toPropertyValue(v, d.dataType));
    }
    return WCAM_OK;
}

void LibGphoto2::freeDevicePropDesc(DevicePropDesc *desc)
{
    delete desc;
}

// ---- Files ----

int LibGphoto2::querySDStorageId(int &id)
{
    // Takes no lock: its callers hold clientLock_.
    if (!camera_)
        return WCAM_ERR_FAILED;
    std::vector<uint32_t> ids;
    if (camera_->getStorageIds(ids) != ptp::kRcOk)
        return WCAM_ERR_FAILED;
    for (uint32_t s : ids) {
        ptp::StorageInfoData info;
        if (camera_->getStorageInfo(s, info) != ptp::kRcOk)
            return WCAM_ERR_FAILED;
        // The first storage of type 4 wins; a failed info read ends the search with
        // WCAM_ERR_FAILED instead of trying the next id.
        if (info.storageType == 4) {
            id = int(s);
            return WCAM_OK;
        }
    }
    return WCAM_ERR_NO_SD_CARD;
}

int LibGphoto2::getSDStorageId(int &storageId)
{
    std::lock_guard lock(clientLock_);
    return querySDStorageId(storageId);
}

int LibGphoto2::listFiles(int typeMask, std::vector<WcamFile> &files, int timeout)
{
    // The client is held for the transfer alone. A camera may list some hundred thousand
    // objects: parsing them, building the tree and the list take far longer than their transfer,
    // and every other call (the connection watch's check among them) would wait for all of it.
    std::vector<uint8_t> raw;
    {
        std::lock_guard lock(clientLock_);
        int storage = 0;
        // A missing camera or SD storage ends the listing here with that error.
        if (int rc = querySDStorageId(storage); rc != WCAM_OK)
            return rc;
        sdkLog(kChannelPtp, kLevelInfo, "listFiles", "get properties from camera S");
        setCallTimeout(timeout);
        // Read with the caller's time-out, which is restored to the default before the lock is
        // released.
        uint16_t rc = camera_->readObjectPropList(raw);
        setCallTimeout(defaultTimeout_);
        if (rc != ptp::kRcOk)
            return WCAM_ERR_PTP_OPERATION;
    }
    sdkLog(kChannelPtp, kLevelInfo, "listFiles", "get properties from camera E");
    // Called after clientLock_ is released and before parsing.
    if (listedHook_)
        listedHook_();
    std::vector<ptp::PropListEntry> entries;
    if (!ptp::parsePropList(raw, entries))
        return WCAM_ERR_PTP_OPERATION;
    // Freed before the tree is built, so the raw transfer and the parsed entries are not both held
    // through the slow part.
    raw = {};  // the entries hold what is needed
    FsTree tree(entries);
    tree.printTree();
    sdkLog(kChannelPtp, kLevelInfo, "listFiles", "construct file system tree ok");
    // A long listing is logged by its size: one line per file would take longer than the listing.
    const bool logEach = tree.size() <= FsTree::kLogEachUpTo;
    // Counts the files kept, for the summary line of a long listing.
    size_t listed = 0;

    // Values start afresh for every object: a property an object lacks keeps its default.
    struct Current {
        std::string name, date;
        int type = 16;
        uint64_t size = 0;
        int width = 0, height = 0;
        uint32_t frameRate = 30000;
    } cur;
    // Starts at the first entry's handle, so the first change of handle completes the first
    // object.
    uint32_t handle = entries.empty() ? 0 : entries.front().handle;
    auto complete = [&] {
        // An object the tree could not place has no path to download it by: it is not listed.
        if (handle != 0 && (typeMask & cur.type) == cur.type && tree.contains(handle)) {
            // The frame rate is divided by 1000: the default 30000 gives 30.0.
            files.emplace_back(int(handle), cur.type, tree.getPath(handle), cur.size, cur.date, cur.width, cur.height,
                               cur.frameRate / 1000.0);
            ++listed;
            if (logEach)
                sdkLog(kChannelPtp, kLevelInfo, "LibGphoto2", "WcamFile: %u, %d, %s, %llu, %s, %d, %d", handle,
                       cur.type, cur.name.c_str(), (unsigned long long)cur.size, cur.date.c_str(), cur.width,
                       cur.height);
        }
        cur = Current{};
    };
    for (const auto &e : entries) {
        if (e.handle != handle) {
            complete();
            handle = e.handle;
        }
        switch (e.code) {
        case 0xDC44: cur.name = e.value.str; break;
        case 0xDC02: cur.type = fileTypeOf(uint16_t(e.value.u)); break;
        case 0xDC09: cur.date = e.value.str; break;
        case 0xDC04: cur.size = e.value.u; break;  // all 64 bits: files above 4 GiB keep their size
        case 0xDC87: cur.width = int(e.value.u); break;
        case 0xDC88: cur.height = int(e.value.u); break;
        case 0xDE9D: cur.frameRate = uint32_t(e.value.u); break;
        default: break;
        }
    }
    // The last object is still pending after the loop; an empty list started none.
    if (!entries.empty())
        complete();
    if (!logEach)
        sdkLog(kChannelPtp, kLevelInfo, "LibGphoto2", "WcamFile: %zu files listed of %zu objects", listed,
               tree.size() - 1);
    return WCAM_OK;
}

int LibGphoto2::readObjectInfo(int handle, ObjectInfoRecord &record)
{
    // Takes no lock: callers hold clientLock_.
    if (!camera_)
        return -1;
    ptp::ObjectInfoData info;
    uint16_t rc = camera_->getObjectInfo(uint32_t(handle), info);
    if (rc != ptp::kRcOk)
        return rc;
    // A name that would not fit with its terminator is refused with -6, and record is left
    // untouched.
    if (info.filename.size() >= sizeof record.fileName)
        return -6;
    // Zeroed so fields not set below read 0, and valid is set only at the end.
    record = ObjectInfoRecord{};
    record.handle = uint32_t(handle);
    record.parent = info.parentObject;
    record.format = info.objectFormat;
    // Copies the terminator too; the length check above leaves room for it.
    std::memcpy(record.fileName, info.filename.c_str(), info.filename.size() + 1);
    record.compressedSize = info.compressedSize;
    record.imageWidth = info.imagePixWidth;
    record.imageHeight = info.imagePixHeight;
    record.bitDepth = info.imageBitDepth;
    record.thumbFormat = info.thumbFormat;
    record.thumbCompressedSize = info.thumbCompressedSize;
    record.thumbWidth = info.thumbPixWidth;
    record.thumbHeight = info.thumbPixHeight;
    record.valid = true;
    return 0;
}

void LibGphoto2::dropStaleLocked()
{
    std::lock_guard lock(staleMutex_);
    // allStale_ clears the whole cache; then named handles are erased and both markers reset, all
    // under staleMutex_, so the event thread cannot add a handle between the erase and the reset.
    if (allStale_)
        objectInfoCache_.clear();
    for (int h : staleHandles_)
        objectInfoCache_.erase(h);
    staleHandles_.clear();
    allStale_ = false;
}

size_t LibGphoto2::staleHandlesHeld()
{
    std::lock_guard lock(staleMutex_);
    return staleHandles_.size();
}

const ObjectInfoRecord *LibGphoto2::getCachedObjectInfo(int handle)
{
    // Stale entries go first, so an object removed or changed since it was cached is read afresh.
    dropStaleLocked();
    sdkLog(kChannelPtp, kLevelInfo, "GP2", "cache map size: %lu", (unsigned long)objectInfoCache_.size());
    auto it = objectInfoCache_.find(handle);
    if (it != objectInfoCache_.end() && it->second.valid)
        return &it->second;
    ObjectInfoRecord record;
    if (readObjectInfo(handle, record) != 0)
        return nullptr;
    // A pointer into the map, stable until its entry is erased; callers use it under clientLock_,
    // which every erase here also holds.
    return &(objectInfoCache_[handle] = record);
}

void LibGphoto2::forgetObject(int handle)
{
    std::lock_guard lock(clientLock_);
    objectInfoCache_.erase(handle);
}

bool LibGphoto2::getObjectInfo(int handle, ObjectInfoRecord *info)
{
    if (!info)
        return false;
    std::lock_guard lock(clientLock_);
    // Reads the camera directly, neither using nor filling the cache.
    if (readObjectInfo(handle, *info) == 0)
        return true;
    // What a failed read leaves is no object's information.
    *info = ObjectInfoRecord{};
    return false;
}

int LibGphoto2::getImageSize(const WcamFile *file, int kind)
{
    if (!file)
        return WCAM_ERR_INVALID_ARGUMENT;
    std::lock_guard lock(clientLock_);
    const ObjectInfoRecord *r = getCachedObjectInfo(file->getHandle());
    if (!r)
        return WCAM_ERR_FAILED;
    sdkLog(kChannelPtp, kLevelInfo, "LibGphoto2", "object format: %d", r->format);
    // Format 0x300D is refused with WCAM_ERR_INVALID_ARGUMENT before kind is checked.
    if (r->format == 0x300D) {
        sdkLog(kChannelPtp, kLevelInfo, "LibGphoto2", "an video file");
        return WCAM_ERR_INVALID_ARGUMENT;
    }
    if (kind != kImageKindThumbnail && kind != kImageKindObject) {
        sdkLog(kChannelPtp, kLevelInfo, "LibGphoto2", "type %d is invalid in getImageSize()", kind);
        return WCAM_ERR_INVALID_ARGUMENT;
    }
    return kind == kImageKindObject ? int(r->compressedSize) : int(r->thumbCompressedSize);
}

int LibGphoto2::downloadToBuffer(int handle, std::string /*cameraPath*/, int kind, uint8_t *buffer, int bufferSize,
                                 unsigned *written)
{
    if (!buffer || bufferSize < 0 || !written)
        return WCAM_ERR_INVALID_ARGUMENT;
    std::lock_guard lock(clientLock_);
    if (!camera_)
        return WCAM_ERR_FAILED;
    if (kind == kImageKindQuickView) {
        // length carries the buffer size in and the image size out.
        uint32_t length = uint32_t(bufferSize);
        *written = length;
        uint16_t rc = camera_->ptpGetQuickView(uint32_t(handle), buffer, length);
        // An answer without an image is no picture: the download failed.
        if (rc != ptp::kRcOk || length == 0)
            return WCAM_ERR_PTP_OPERATION;
        *written = length;
        return WCAM_OK;
    }
    if (kind != kImageKindThumbnail && kind != kImageKindObject)
        return WCAM_ERR_INVALID_ARGUMENT;
    // The announced length is checked against the buffer before a byte is read into it.
    ptp::VectorSink sink{uint64_t(bufferSize)};
    // The last argument caps the read at bufferSize; -6 from fileGet is reported as
    // WCAM_ERR_BUFFER_TOO_SMALL.
    int rc = camera_->fileGet(uint32_t(handle), kind == kImageKindThumbnail ? 0 : 1, sink, uint64_t(bufferSize));
    if (rc == -6) {
        sdkLog(kChannelPtp, kLevelError, "LibGphoto2", "download image, not enough memory, expected: %lu, actual: %d",
               (unsigned long)sink.data().size(), bufferSize);
        return WCAM_ERR_BUFFER_TOO_SMALL;
    }
    if (rc != 0 || sink.data().empty()) {
        // An answer without data is no picture either.
        sdkLog(kChannelPtp, kLevelError, "LibGphoto2", "Download file failed, retVal %d ", rc);
        return WCAM_ERR_GENERIC;
    }
    std::memcpy(buffer, sink.data().data(), sink.data().size());
    *written = unsigned(sink.data().size());
    sdkLog(kChannelPtp, kLevelInfo, "LibGphoto2", "Download succeed, copy %lu data.", (unsigned long)sink.data().size());
    return WCAM_OK;
}

int LibGphoto2::downloadToFile(int handle, const char *localPath)
{
    // No lock taken: downloadToPath holds clientLock_.
    if (!camera_)
        return -1;
    // Created readable and writable by the owner only, truncating any existing file.
    int fd = ::open(localPath, O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        sdkLog(kChannelPtp, kLevelError, "libgphoto", "open file failed %s", localPath);
        return -1;
    }
    ptp::FdSink sink(fd);
    // Published for cancelDownload, which reads it without clientLock_; cleared once fileGet
    // returns, so a later cancel does nothing.
    activeDriver_ = camera_.get();
    int rc = camera_->fileGet(uint32_t(handle), 1, sink, UINT64_MAX);
    activeDriver_ = nullptr;
    sdkLog(kChannelPtp, kLevelInfo, "libgphoto", "Retval: %d step2", rc);
    // Closed before the result is judged, so every path releases the descriptor.
    bool closed = ::close(fd) == 0;
    // -112 is the cancel outcome; the partial file is removed and the code passed on.
    if (rc == -112) {
        sdkLog(kChannelPtp, kLevelInfo, "libgphoto", "file downalod canceled!");
        ::unlink(localPath);
        return -112;
    }
    if (rc != 0 || !closed) {
        // A partial file is never left behind as if it were the download.
        ::unlink(localPath);
        return rc != 0 ? rc : -1;
    }
    // Bytes written, capped at INT32_MAX: a 5 GiB file reports 2147483647.
    return int(std::min<uint64_t>(sink.written(), INT32_MAX));
}

int LibGphoto2::downloadToPath(int handle, const char *localPath, int *outcome)
{
    if (!localPath)
        return WCAM_ERR_INVALID_ARGUMENT;
    std::lock_guard lock(clientLock_);
    // Gates cancelDownload; set and cleared under clientLock_.
    downloading_ = true;
    int result = downloadToFile(handle, localPath);
    if (outcome)
        *outcome = result;
    downloading_ = false;
    // WCAM_OK whenever localPath is non-null; the download's own result reaches the caller only
    // through *outcome.
    return WCAM_OK;
}

void LibGphoto2::cancelDownload()
{
    // No client lock: the download holds it. The cancel belongs to this client's driver only.
    if (downloading_)
        if (PtpDriver *d = activeDriver_.load())
            d->cancel();
}

int LibGphoto2::getImageResolution(int handle, int *width, int *height)
{
    if (!width || !height)
        return WCAM_ERR_INVALID_ARGUMENT;
    std::lock_guard lock(clientLock_);
    if (!camera_)
        return WCAM_ERR_FAILED;
    return camera_->resolution(uint32_t(handle), *width, *height) != 0 ? WCAM_ERR_FAILED : WCAM_OK;
}

bool LibGphoto2::deleteObject(int handle)
{
    std::lock_guard lock(clientLock_);
    if (!camera_)
        return false;
    int rc = camera_->remove(uint32_t(handle));
    if (rc != 0) {
        sdkLog(kChannelPtp, kLevelError, "libgphoto2", "Failed to delete photo. Handle: %d, RetVal:%d\n", handle, rc);
        return false;
    }
    // A reused handle must not find the deleted object's information.
    objectInfoCache_.erase(handle);
    return true;
}

std::string LibGphoto2::getObjectPath(int handle)
{
    std::lock_guard lock(clientLock_);
    // Walk up the parents; stop at the top (parent 0), at a folder whose name holds ':', on a
    // failed read, a handle seen before (a cycle) or 32 levels.
    std::vector<std::string> names;
    std::set<uint32_t> seen;
    uint32_t h = uint32_t(handle);
    // E.g. a file in a folder whose parent is 0 collects the file, then the folder, reversed to
    // /folder/file; a first read that fails gives "/".
    for (int depth = 0; depth < 32 && h != 0; ++depth) {
        if (!seen.insert(h).second)
            break;
        ObjectInfoRecord r;
        if (readObjectInfo(int(h), r) != 0)
            break;
        std::string name = r.fileName;
        // The object whose name holds ':' is itself left out of the path.
        if (name.find(':') != std::string::npos)
            break;
        names.push_back(std::move(name));
        h = r.parent;
    }
    std::string path;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        path.push_back('/');
        path.append(*it);
    }
    return path.empty() ? "/" : path;
}

// ---- Storage ----

int LibGphoto2::isSDCardExist(bool *exists)
{
    if (!exists)
        return WCAM_ERR_INVALID_ARGUMENT;
    std::lock_guard lock(clientLock_);
    // sdStorageId_ 0 is refused, -1 means not yet looked up, and any other value is the cached id.
    if (sdStorageId_ == 0) {
        sdkLog(kChannelSdk, kLevelInfo, "isSDCardExist", "sdStorageId is 0");
        *exists = false;
        return WCAM_ERR_OPERATION_FAILED;
    }
    if (sdStorageId_ == -1) {
        int id = -1;
        int rc = querySDStorageId(id);
        // A missing card is an answer, not a failure: WCAM_OK with false, and the id stays -1 so
        // the next call asks again.
        if (rc == WCAM_ERR_NO_SD_CARD) {
            sdkLog(kChannelSdk, kLevelInfo, "isSDCardExist", "sdcard is not exit");
            *exists = false;
            return WCAM_OK;
        }
        if (rc != WCAM_OK) {
            sdkLog(kChannelSdk, kLevelInfo, "isSDCardExist", "get sdcard status failed");
            *exists = false;
            return rc;
        }
        // Cached, so later calls skip the query.
        sdStorageId_ = id;
    }
    sdkLog(kChannelSdk, kLevelInfo, "isSDCardExist", "sdcard is exit");
    *exists = true;
    return WCAM_OK;
}

int LibGphoto2::getFreeSpaceInImages(int *count)
{
    if (!count)
        return WCAM_ERR_INVALID_ARGUMENT;
    std::lock_guard lock(clientLock_);
    if (sdStorageId_ == 0)
        return WCAM_ERR_NO_SD_CARD;
    if (!camera_)
        return WCAM_ERR_FAILED;
    // Looked up on first use as in isSDCardExist, but a missing card returns WCAM_ERR_NO_SD_CARD
    // here rather than success.
    if (sdStorageId_ == -1) {
        int id = -1;
        if (int rc = querySDStorageId(id); rc != WCAM_OK)
            return rc;
        sdStorageId_ = id;
    }
    ptp::StorageInfoData info;
    if (camera_->getStorageInfo(uint32_t(sdStorageId_), info) != ptp::kRcOk)
        return WCAM_ERR_FAILED;
    sdkLog(kChannelSdk, kLevelInfo, "LibGphoto2", "freeSpaceImages: %d", int(info.freeSpaceInImages));
    *count = int(info.freeSpaceInImages);
    return WCAM_OK;
}

bool LibGphoto2::formatStorage(int timeout)
{
    std::lock_guard lock(clientLock_);
    if (!camera_)
        return false;
    setCallTimeout(timeout);
    uint16_t rc = camera_->formatStorage();
    setCallTimeout(defaultTimeout_);
    // The driver's format log goes out at error level whether or not the format succeeded.
    for (const auto &line : camera_->takeFormatLog())
        sdkLog(kChannelPtp, kLevelError, "storage_format", "%s", line.c_str());
    // Only a successful format drops the object cache.
    if (rc == ptp::kRcOk)
        objectInfoCache_.clear();
    return rc == ptp::kRcOk;
}

}  // namespace wcam
