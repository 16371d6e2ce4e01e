// The session object: preparation with retries, the wrappers, the connection-time work, the
// value lists and the teardown.
//
// Index
//   Instance and endpoint
//   Preparing and connecting
//   Clients                 wrappers, snapshot, camera info, abilities
//   Value lists
//   Teardown
//   Listeners, wake-up, file log
#include <tavrix_app/session/sdk_session.h>

#include <platform/log.h>
#include <platform/main_queue.h>
#include <platform/paths.h>
#include <platform/strings.h>
#include <platform/ui_thread.h>
#include <platform/user_defaults.h>

#include <algorithm>
#include <chrono>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <iterator>
#include <ctime>
#include <functional>
#include <stop_token>
#include <system_error>

namespace tavrix {
namespace fs = std::filesystem;

// ---- Instance and endpoint ----

SDKSession &SDKSession::getInstance()
{
    // Never destroyed: library threads may still reach the listeners it keeps at exit.
    static SDKSession *instance = new SDKSession();
    return *instance;
}

SDKSession::SDKSession() : clients_(makeClients(nullptr))
{
    WcamLog *log = WcamLog::getInstance();
    log->enableFileLog(false);
    log->enableConsoleLog(false);
    log->enablePtpLog(false);
    log->enableRtpLog(false);
    for (ValueList *list : {&imageSizes_, &videoSizes_, &dateStamps_, &whiteBalances_, &timelapseIntervals_,
                            &timelapseDurations_, &timelapseTypes_})
        *list = std::make_shared<std::vector<ValueItem>>();
}

CameraEndpoint CameraEndpoint::fromSettings(const platform::AppSettings &settings)
{
    CameraEndpoint e;
    auto port = [&](const char *key, int fallback) {
        std::string text = settings.get(key);
        int value = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec != std::errc() || end != text.data() + text.size() || value < 1 || value > 65535)
            return fallback;
        return value;
    };
    if (std::string address = settings.get("camera_address"); !address.empty())
        e.address = address;
    e.ptpipPort = port("camera_ptpip_port", e.ptpipPort);
    e.ftpPort = port("camera_ftp_port", e.ftpPort);
    e.rtspPort = port("camera_rtsp_port", e.rtspPort);
    {
        std::string text = settings.get("camera_ptpip_deadline");
        int value = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec == std::errc() && end == text.data() + text.size() && value >= 1 && value <= 3600)
            e.ptpDeadlineSeconds = value;
    }
    if (settings.has("camera_user"))
        e.user = settings.get("camera_user");
    e.password = settings.get("camera_password");
    e.ftpUser = settings.get("camera_ftp_user");
    e.ftpPassword = settings.get("camera_ftp_password");
    return e;
}

void SDKSession::setEndpoint(std::optional<CameraEndpoint> endpoint)
{
    std::lock_guard lock(seamsMutex_);
    endpoint_ = std::move(endpoint);
}

CameraEndpoint SDKSession::endpoint() const
{
    {
        std::lock_guard lock(seamsMutex_);
        if (endpoint_)
            return *endpoint_;
    }
    return CameraEndpoint::fromSettings(*context()->appSettings());
}

void SDKSession::setContext(AppContextRef context)
{
    std::lock_guard lock(seamsMutex_);
    context_ = std::move(context);
}

AppContextRef SDKSession::context() const
{
    std::lock_guard lock(seamsMutex_);
    return requireContext(context_);
}

void SDKSession::setLibraryOptions(std::shared_ptr<const wcam::SessionOptions> options)
{
    std::lock_guard lock(seamsMutex_);
    libraryOptions_ = std::move(options);
}

void SDKSession::setSleeper(std::function<void(platform::Duration)> sleeper)
{
    std::lock_guard lock(seamsMutex_);
    sleeper_ = std::move(sleeper);
}

void SDKSession::setTeardownGrace(std::chrono::milliseconds grace)
{
    std::lock_guard lock(seamsMutex_);
    teardownGrace_ = grace;
}

void SDKSession::setWallClock(std::function<std::chrono::system_clock::time_point()> clock)
{
    std::lock_guard lock(seamsMutex_);
    wallClock_ = std::move(clock);
}

std::FILE *SDKSession::appLogFile() const
{
    std::lock_guard lock(seamsMutex_);
    return appLogFile_;
}

void SDKSession::setAppLogFile(std::FILE *file)
{
    std::lock_guard lock(seamsMutex_);
    appLogFile_ = file;
}

fs::path SDKSession::calibrationFilePath()
{
    return platform::Paths::tmp() / kCalibrationFileName;
}

// ---- Preparing and connecting ----

bool SDKSession::prepareSession()
{
    platform::checkCameraCallOffUiThread("SDKSession::prepareSession");
    // A teardown from another thread after this point supersedes this connection.
    const std::uint64_t generation = teardownGeneration_.load();
    for (int attempt = 1; attempt <= kPrepareAttempts; ++attempt) {
        std::lock_guard lock(prepareMutex_);
        teardownLocked();
        if (teardownGeneration_.load() != generation) {
            platform::logLine("camera session: connection given up for a teardown");
            return false;
        }
        CameraEndpoint e = endpoint();
        // The library reads its ports and FTP account when it connects: set them for this attempt.
        WcamConfig *config = WcamConfig::getInstance();
        config->setCameraPorts(e.ptpipPort, e.ftpPort, e.rtspPort);
        config->setFtpAccount(e.ftpUser, e.ftpPassword);
        config->setPtpDeadline(e.ptpDeadlineSeconds);
        {
            std::unique_lock write(sessionMutex_);
            countLock();
            session_ = std::make_unique<WcamSession>();
            std::lock_guard liveLock(liveMutex_);
            live_ = session_.get();
        }
        // A teardown that came before the session above was reachable saw its generation move on.
        if (teardownGeneration_.load() != generation) {
            platform::logLine("camera session: connection given up for a teardown");
            return false;
        }
        isPrepare_ = false;
        platform::logLine("camera session: attempt %d at %s (PTP/IP %d, FTP %d, RTSP %d) as %s, password ***", attempt,
                          e.address.c_str(), e.ptpipPort, e.ftpPort, e.rtspPort, e.user.c_str());
        std::shared_ptr<const wcam::SessionOptions> options;
        {
            std::lock_guard seams(seamsMutex_);
            options = libraryOptions_;
        }
        // session_ changes only under prepareMutex_, which this thread holds.
        int ret = options ? session_->prepareSession(e.address, e.user, e.password, *options)
                          : session_->prepareSession(e.address, e.user, e.password);
        if (ret == WCAM_OK) {
            isPrepare_ = true;
            return true;
        }
        platform::logLine("camera session: attempt %d failed (%d)", attempt, ret);
        if (teardownGeneration_.load() != generation)
            return false;
        std::function<void(platform::Duration)> sleeper;
        {
            std::lock_guard seams(seamsMutex_);
            sleeper = sleeper_;
        }
        if (sleeper)
            sleeper(platform::seconds(0.5));
        else
            platform::SteadyClock().sleepFor(platform::seconds(0.5));
    }
    return isPrepare_;
}

bool SDKSession::checkWifiConnection()
{
    // Not under sessionMutex_: a teardown holds it while it waits for calls on the camera and
    // for the library's goodbye, and screens ask this on the main thread. The library session
    // is deleted only after it left `live_` (under liveMutex_), and its answer is a flag it keeps.
    std::lock_guard lock(liveMutex_);
    return live_ && live_->checkWifiConnection();
}

bool SDKSession::hasLibrarySession() const
{
    std::lock_guard lock(liveMutex_);
    return live_ != nullptr;
}

bool SDKSession::runConnection(const std::function<bool()> &sequence)
{
    std::unique_lock lock(connectionMutex_);
    if (connectionRunning_) {
        std::uint64_t generation = connectionGeneration_;
        while (connectionGeneration_ == generation)
            connectionDone_.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(500));
        return connectionResult_;
    }
    connectionRunning_ = true;
    lock.unlock();
    bool result = false;
    try {
        result = sequence();
    } catch (...) {
        lock.lock();
        connectionRunning_ = false;
        connectionResult_ = false;
        ++connectionGeneration_;
        connectionDone_.notify_all();
        throw;
    }
    lock.lock();
    connectionRunning_ = false;
    connectionResult_ = result;
    ++connectionGeneration_;
    connectionDone_.notify_all();
    return result;
}

// ---- Clients ----

SDKSession::Clients SDKSession::makeClients(WcamSession *session)
{
    Clients c;
    c.info = std::make_shared<CameraInfo>(session);
    c.control = std::make_shared<CameraControl>(session);
    c.files = std::make_shared<CameraFileOperation>(session);
    c.properties = std::make_shared<CameraProperties>(session);
    c.state = std::make_shared<CameraState>(session);
    c.preview = std::make_shared<PreviewStream>(session);
    c.playback = std::make_shared<VideoPlayback>(session);
    c.config = std::make_shared<CameraConfig>(session);
    if (!session)
        c.config->releaseParam();  // no session yet: the configuration is out of reach too
    c.camera = WifiCamera::create(*this);
    return c;
}

SDKSession::Clients SDKSession::clients() const
{
    std::lock_guard lock(clientsMutex_);
    countLock();
    return clients_;
}

std::shared_ptr<CameraState> SDKSession::mCameraState() const { return clients().state; }
std::shared_ptr<CameraProperties> SDKSession::mProperties() const { return clients().properties; }
std::shared_ptr<CameraInfo> SDKSession::mCameraInfo() const { return clients().info; }
std::shared_ptr<PreviewStream> SDKSession::mPreviewStream() const { return clients().preview; }
std::shared_ptr<VideoPlayback> SDKSession::mVideoPlayback() const { return clients().playback; }
std::shared_ptr<CameraControl> SDKSession::mCameraControl() const { return clients().control; }
std::shared_ptr<CameraFileOperation> SDKSession::mFileOperation() const { return clients().files; }
std::shared_ptr<CameraConfig> SDKSession::mConfig() const { return clients().config; }
std::shared_ptr<WifiCamera> SDKSession::mCamera() const { return clients().camera; }

void SDKSession::initialClients()
{
    {
        // Built and published under the shared lock: a teardown (exclusive) either releases
        // these wrappers or ran before they were made (then they are inert).
        std::shared_lock lock(sessionMutex_);
        countLock();
        Clients fresh = makeClients(session_.get());
        std::lock_guard clientsLock(clientsMutex_);
        countLock();
        clients_ = std::move(fresh);
    }
    // The session lives for the process: the refresh may hold it by address. The value lists
    // follow the snapshot (they need its time-lapse flag) on the refresh's queue.
    mCamera()->updateParam(nullptr, [this] { fetchCameraParams(); });
    saveCameraInfo();
    fetchCameraAbilities();
}

void SDKSession::saveCameraInfo()
{
    std::optional<std::string> name = mCameraInfo()->getCameraName();
    const auto defaults = context()->userDefaults();
    std::optional<std::string> last = defaults->getString("last_camera_name");
    if (!name || !last || *name != *last)
        defaults->setBool("info_send_mark", false);
    if (name && !name->empty())
        defaults->setString("last_camera_name", *name);
}

namespace {

// The properties the application reads and writes through dedicated wrapper methods: no
// connection-time work for them.
constexpr int kWrapperProperties[] = {
    WCAM_PROPERTY_BATTERY_LEVEL,
    WCAM_PROPERTY_IMAGE_SIZE,
    WCAM_PROPERTY_WHITE_BALANCE,
    WCAM_PROPERTY_CAPTURE_DELAY,
    WCAM_PROPERTY_DIGITAL_ZOOM,
    WCAM_PROPERTY_BURST_NUMBER,
    WCAM_PROPERTY_TIMELAPSE_INTERVAL,
    WCAM_PROPERTY_PRODUCT_NAME,
    WCAM_PROPERTY_FW_VERSION,
    WCAM_PROPERTY_VIDEO_SIZE,
    WCAM_PROPERTY_LIGHT_FREQUENCY,
    WCAM_PROPERTY_DATE_STAMP,
    0xD611,  // a vendor setting with a wrapper of its own and no public name
    WCAM_PROPERTY_UPSIDE_DOWN,
    WCAM_PROPERTY_SLOW_MOTION,
};

}  // namespace

void SDKSession::fetchCameraAbilities()
{
    const std::optional<std::vector<int>> codes = mProperties()->retrieveSupportedCameraCapabilities();
    if (!codes) {
        // Not a camera without these properties: nothing of the connection-time work can run.
        platform::logLine("camera session: the camera's property list could not be read: the camera's clock is not "
                          "set, the application not marked as connected, and no calibration file is downloaded");
        return;
    }
    for (int code : *codes) {
        if (std::find(std::begin(kWrapperProperties), std::end(kWrapperProperties), code) !=
            std::end(kWrapperProperties))
            continue;
        customAbilities(code);
    }
}

std::string SDKSession::cameraClockText(std::chrono::system_clock::time_point when)
{
    std::time_t t = std::chrono::system_clock::to_time_t(when);
    // to_time_t may round: take the tenths from the whole seconds it chose.
    auto whole = std::chrono::system_clock::from_time_t(t);
    if (whole > when) {
        t -= 1;
        whole = std::chrono::system_clock::from_time_t(t);
    }
    long tenths = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(when - whole).count() / 100);
    std::tm local{};
    localtime_r(&t, &local);
    char date[16] = {}, time[16] = {};
    std::strftime(date, sizeof date, "%Y%m%d", &local);
    std::strftime(time, sizeof time, "%H%M%S", &local);
    return std::string(date) + "T" + time + "." + std::to_string(tenths);
}

void SDKSession::customAbilities(int code)
{
    switch (code) {
    case WCAM_PROPERTY_DATE_TIME: {
        std::function<std::chrono::system_clock::time_point()> clock;
        {
            std::lock_guard lock(seamsMutex_);
            clock = wallClock_;
        }
        auto now = clock ? clock() : std::chrono::system_clock::now();
        if (!mProperties()->setCustomizeStringProperty(code, cameraClockText(now)))
            platform::logLine("camera session: the camera's clock could not be set; it keeps its own time");
        break;
    }
    case WCAM_PROPERTY_CONNECTED_APP:
        if (!mProperties()->setCustomizeIntProperty(code, 1))
            platform::logLine("camera session: the camera could not be told the application is connected");
        break;
    case WCAM_PROPERTY_CALIBRATION_PATH: {
        std::optional<std::string> path = mProperties()->getCustomizePropertyStringValue(code);
        if (!path) {
            // Unknown, not "no file": the live view then has no calibration to build its panorama.
            platform::logLine("camera session: the calibration file's path could not be read; no calibration file "
                              "is downloaded");
            break;
        }
        if (path->empty())
            break;
        fs::path local = calibrationFilePath();
        std::error_code ec;
        fs::remove(local, ec);
        // The camera's text names the file on the camera only; the local name is fixed.
        WcamFile file(0, WCAM_FILE_TYPE_OTHER, *path, 0);
        if (!mFileOperation()->downloadFile(file, local.string())) {
            // A failed download keeps what it received: no half calibration file stays behind.
            fs::remove(local, ec);
            platform::logLine("camera session: no calibration file");
        }
        break;
    }
    default:
        break;
    }
}

// ---- Value lists ----

std::string SDKSession::getDateStampWithValue(unsigned code)
{
    switch (code) {
    case 1: return platform::L("off");
    case 2: return platform::L("date");
    case 3: return platform::L("date_time");
    default: return "undefined";
    }
}

std::string SDKSession::getWhiteBallanceFormat(unsigned code)
{
    switch (code) {
    case 1: return platform::L("wb_auto");
    case 2: return platform::L("wb_daylight");
    case 3: return platform::L("wb_cloudy");
    case 4: return platform::L("wb_fluorescent");
    case 5: return platform::L("wb_incandescent");
    default: return "Undefined";
    }
}

void SDKSession::fetchCameraParams()
{
    // Read here (a background thread), published on the main queue, where the lists are read:
    // a list the camera did not give keeps what it holds, never becomes an empty one.
    auto properties = mProperties();
    using Items = std::optional<std::vector<ValueItem>>;
    auto convert = [](const char *what, const auto &read, auto &&item) -> Items {
        if (!read) {
            platform::logLine("camera session: the camera's %s could not be read; the settings keep the list they "
                              "had",
                              what);
            return std::nullopt;
        }
        std::vector<ValueItem> items;
        for (const auto &each : *read)
            items.push_back(item(each));
        return items;
    };
    struct Lists {
        Items imageSizes, videoSizes, dateStamps, whiteBalances, timelapseTypes, timelapseDurations,
            timelapseIntervals;
    };
    auto lists = std::make_shared<Lists>();
    lists->imageSizes = convert("image sizes", properties->retrieveSupportedImageSizes(),
                                [](const std::string &size) { return ValueItem{size, size}; });
    lists->videoSizes = convert("video sizes", properties->retrieveSupportedVideoSizes(),
                                [](const std::string &size) { return ValueItem{size, size + "fps"}; });
    lists->dateStamps = convert("date stamps", properties->retrieveSupportedDateStamps(), [](unsigned code) {
        std::string label = getDateStampWithValue(code);
        return ValueItem{label, label};
    });
    lists->whiteBalances = convert("white balances", properties->retrieveSupportedWhiteBalances(), [](unsigned code) {
        std::string label = getWhiteBallanceFormat(code);
        return ValueItem{label, label};
    });
    // A camera without time-lapses keeps the time-lapse lists as they are.
    if (mCamera()->hasTimeLapseCapbility()) {
        lists->timelapseTypes = std::vector<ValueItem>{{platform::L("tab_video"), platform::L("tab_video")},
                                                       {platform::L("tab_photo"), platform::L("tab_photo")}};
        lists->timelapseDurations =
            convert("time-lapse durations", properties->retrieveSupportedTimelapseDuration(), [](unsigned code) {
                return ValueItem{std::to_string(code),
                                 code == 0xFFFF ? platform::L("unlimited_str") : std::to_string(code) + "m"};
            });
        lists->timelapseIntervals =
            convert("time-lapse intervals", properties->retrieveSupportedTimelapseInterval(), [](unsigned code) {
                return ValueItem{std::to_string(code), code == 0 ? std::string("OFF") : std::to_string(code) + "s"};
            });
    }
    context()->mainQueue()->post([this, lists] {
        auto refill = [](const ValueList &list, Items &items) {
            if (items)
                *list = std::move(*items);
        };
        refill(imageSizes_, lists->imageSizes);
        refill(videoSizes_, lists->videoSizes);
        refill(dateStamps_, lists->dateStamps);
        refill(whiteBalances_, lists->whiteBalances);
        refill(timelapseTypes_, lists->timelapseTypes);
        refill(timelapseDurations_, lists->timelapseDurations);
        refill(timelapseIntervals_, lists->timelapseIntervals);
    });
}

// ---- Teardown ----

namespace {

// Takes `lock` within `bound`, trying every 10 ms. A timed lock would do the same, but the thread
// sanitizer of the shipped compiler does not see a timed lock taken and then reports its unlock
// as the unlock of a mutex nobody holds.
template <typename Lock, typename Duration>
bool lockWithin(Lock &lock, Duration bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!lock.try_lock()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Runs `onExpiry` once, on its own thread, when `grace` passes before the timer is dropped.
class GraceTimer {
public:
    GraceTimer(std::chrono::milliseconds grace, std::function<void()> onExpiry)
        : thread_([grace, onExpiry = std::move(onExpiry)](std::stop_token stop) {
              std::mutex mutex;
              std::condition_variable_any wake;
              std::unique_lock lock(mutex);
              if (!wake.wait_until(lock, stop, std::chrono::steady_clock::now() + grace,
                                   [&] { return stop.stop_requested(); }))
                  onExpiry();
          })
    {
    }

private:
    std::jthread thread_;  // stopped and joined when the timer is dropped
};

}  // namespace

bool SDKSession::destroySession()
{
    // The goodbye and the releases wait on calls in flight to the camera.
    platform::checkCameraCallOffUiThread("SDKSession::destroySession");
    teardownGeneration_.fetch_add(1);
    bool connecting = false;
    {
        std::lock_guard lock(connectionMutex_);
        connecting = connectionRunning_;
    }
    std::unique_lock lock(prepareMutex_, std::try_to_lock);
    if (!lock.owns_lock() || connecting) {
        // A connection in progress may wait on a camera that never answers properly (a trickle,
        // an endless data phase): it gives up now, instead of holding this teardown, and the
        // window's close behind it, for as long as the camera likes.
        abortLibrarySession();
        if (!lock.owns_lock() && !lockWithin(lock, kTeardownWait)) {
            platform::logLine("camera session: the connection attempt did not end within %d s; it ends unconnected",
                              static_cast<int>(kTeardownWait.count()));
            return false;
        }
    }
    return teardownLocked();
}

void SDKSession::abortLibrarySession()
{
    std::lock_guard lock(liveMutex_);
    if (live_)
        live_->abortConnection();
}

bool SDKSession::teardownLocked()
{
    std::error_code ec;
    fs::remove(calibrationFilePath(), ec);
    std::vector<std::unique_ptr<WcamListener>> retired;
    bool had = false;
    std::chrono::milliseconds grace;
    {
        std::lock_guard seams(seamsMutex_);
        grace = teardownGrace_;
    }
    {
        std::unique_lock write(sessionMutex_);
        countLock();
        Clients c = clients();
        {
            // Each release waits for the calls inside its library object (a download is cancelled
            // and a streaming playback stopped first). A camera that answers ends them within the
            // grace, and its connection stays whole for the library's goodbye; past the grace the
            // library session's connections are shut down, so what still waits on the camera (a
            // silent one, or one trickling its answers) fails at once instead of running to its
            // deadline, and the goodbye is not tried.
            GraceTimer abortAfterGrace(grace, [this] {
                platform::logLine("camera session: calls still waiting on the camera at the teardown; "
                                  "its connection is shut down");
                abortLibrarySession();
            });
            for (BaseAPI *w : std::initializer_list<BaseAPI *>{c.control.get(), c.info.get(), c.files.get(),
                                                                c.state.get(), c.preview.get(), c.playback.get(),
                                                                c.properties.get(), c.config.get()})
                w->releaseParam();
        }
        if (session_) {
            {
                std::lock_guard liveLock(liveMutex_);
                live_ = nullptr;
            }
            session_.reset();  // tears the library session down and joins its threads
            had = true;
        }
        std::lock_guard retiredLock(retiredMutex_);
        retired.swap(retired_);
    }
    // The library session that may have called them is gone.
    retired.clear();
    return had;
}

// ---- Listeners, wake-up, file log ----

bool SDKSession::addGlobeObserver(int eventId, WcamListener *listener, bool forAllSession)
{
    return WcamSession::addEventListener(eventId, listener, forAllSession) == WCAM_OK;
}

void SDKSession::deleteGlobeObserver(int eventId, WcamListener *listener, bool forAllSession)
{
    WcamSession::delEventListener(eventId, listener, forAllSession);
}

void SDKSession::retireListener(std::unique_ptr<WcamListener> listener)
{
    if (!listener)
        return;
    // A teardown holds sessionMutex_ across the camera's goodbye, and a screen's listener goes on
    // the main thread: while it is held the listener waits in retired_ for the next teardown
    // (freeing it later is always safe; freeing it early is not).
    std::shared_lock lock(sessionMutex_, std::try_to_lock);
    countLock();
    if (lock.owns_lock() && !session_)
        return;  // no library session can call it: freed here
    std::lock_guard retiredLock(retiredMutex_);
    retired_.push_back(std::move(listener));
}

bool SDKSession::wakeUpCameraWithMac(const std::string &mac)
{
    return WcamSession::wakeUpCameraWithMac(mac) == WCAM_OK;
}

void SDKSession::startLogcat()
{
    std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    char name[32] = {};
    std::strftime(name, sizeof name, "%Y%m%d-%H%M%S", &local);
    fs::path folder = platform::Paths::documents() / name;
    std::error_code ec;
    fs::create_directory(folder, ec);
    WcamLog *log = WcamLog::getInstance();
    // The folder first: switching the file log on opens its file at once.
    log->setLogDirectory(folder.string());
    log->enableFileLog(true);
    log->enableConsoleLog(true);
    log->enablePtpLog(true);
    log->enableRtpLog(true);
    log->setPtpLogLevel(1);
    log->setRtpLogLevel(1);
}

}  // namespace tavrix
