// The application object and its launch.
#include <tavrix_app/shell/app_delegate.h>

#include <tavrix_app/shell/user_guide.h>

#include <platform/app_settings.h>
#include <platform/data_folder.h>
#include <platform/log.h>
#include <platform/notifier.h>
#include <platform/paths.h>
#include <platform/strings.h>
#include <platform/ui/alert.h>
#include <platform/ui/widgets.h>
#include <platform/user_defaults.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrix {
namespace fs = std::filesystem;
using namespace platform::ui;

namespace {

/// An export's output name: the date and time as 14 digits, then ".MP4" or ".JPG".
bool isExportOutputName(const std::string &name)
{
    if (name.size() != 18 || (name.compare(14, 4, ".MP4") != 0 && name.compare(14, 4, ".JPG") != 0))
        return false;
    return std::all_of(name.begin(), name.begin() + 14, [](char c) { return c >= '0' && c <= '9'; });
}

/// The folders of Documents/Downloads that a download makes: one per camera handle, named by its
/// number.
std::vector<std::string> downloadHandleFolders(const platform::FolderFd &downloads)
{
    std::vector<std::string> names;
    const int listFd = platform::openListing(downloads);
    DIR *dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!dir) {
        if (listFd >= 0)
            ::close(listFd);
        return names;
    }
    while (const dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (!name.empty() && name.size() <= 10 &&
            std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

std::atomic<AppDelegate *> gDelegate{nullptr};

}  // namespace

std::vector<platform::SettingDefault> appSettingDefaults()
{
    return {
        {"camera_address", "192.168.1.1", false},
        {"camera_ptpip_port", "15740", false},
        {"camera_ftp_port", "21", false},
        {"camera_rtsp_port", "554", false},
        {"camera_ptpip_deadline", "20", false},
        {"camera_user", "anonymous", false},
        {"camera_password", "anonymous@tavrix360.invalid", true},
        {"camera_ftp_user", "vavuvuv", true},
        {"camera_ftp_password", "vavuvuv", true},
        {"camera_demo", "auto", false},
        {"stats_host", "", false},
        {"share_app_key", "9e0b2c7d58f43", true},
        {"weibo_app_key", "7048815390", true},
        {"weibo_app_secret", "c3b81e0a6f27d94b5e12a0c7f83d6b49", true},
        {"weibo_redirect_uri", "https://api.weibo.com/oauth2/default.html", false},
        {"twitter_consumer_key", "Qp7ZkT2mWv9XcR4nLs8YbH3dJ", true},
        {"twitter_consumer_secret", "Vb3NqW8eRt2YuI6oPa4SdF9gHj1KlZ5xCv7BnM0qWe3RtY8uIo", true},
        {"twitter_redirect_uri", "https://www.tavrix360.example", false},
        {"wechat_app_id", "wx3c58e0d9b71a2f64", true},
        {"wechat_app_secret", "7d0e4a92c6b15f38e0a7d2c94b61f5e3", true},
        {"qq_app_id", "2087413950", true},
        {"qq_app_key", "Tm8cXe2RoLp4Ks9B", true},
        {"hmac_key", "pubSeal", true},
        // The own upload service: FTP account and hosts (no host: uploads fail without traffic).
        {"upload_ftp_user", "Kelvora", false},
        {"upload_ftp_password", "E92F4D07A3", true},
        {"upload_ftp_host", "", false},
        {"upload_http_base", "", false},
        // The video site: sign-in and API endpoints; the client id must be set to sign in.
        {"videosite_client_id", "", true},
        {"videosite_auth_url", "https://accounts.google.com/o/oauth2/v2/auth", false},
        {"videosite_token_url", "https://oauth2.googleapis.com/token", false},
        {"videosite_api_base", "https://www.googleapis.com/youtube/v3", false},
        {"videosite_upload_base", "https://www.googleapis.com/upload/youtube/v3", false},
        {"videosite_watch_host", "www.youtube.com", false},
        {"videosite_scope", "https://www.googleapis.com/auth/youtube", false},
        // Web share pages of the social platforms: {text}, {url}, {title}, {image} are filled in.
        {"share_url_11", "https://twitter.com/intent/tweet?text={text}", false},
        {"share_url_1", "https://service.weibo.com/share/share.php?url={url}&title={text}&pic={image}", false},
        {"share_url_22", "", false},
        {"share_url_24", "", false},
    };
}

std::string makeUuid()
{
    static std::mutex m;
    static std::mt19937_64 rng(std::random_device{}());
    unsigned char b[16];
    {
        std::lock_guard lock(m);
        for (auto &x : b)
            x = static_cast<unsigned char>(rng());
    }
    b[6] = (b[6] & 0x0F) | 0x40;  // version 4
    b[8] = (b[8] & 0x3F) | 0x80;  // variant 1
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

AppDelegate::AppDelegate(AppContextRef context)
    : context_(requireContext(std::move(context))), seams_(context_->appSeams())
{
    if (!context_->shell)
        contextPartMissing("shell (the application object and its window)");
    context_->shell->setApplication(this);
    gDelegate = this;
}

AppDelegate::~AppDelegate()
{
    context_->shell->leave(this);
    AppDelegate *self = this;
    gDelegate.compare_exchange_strong(self, nullptr);
}

AppDelegate *AppDelegate::shareAppDelegate()
{
    return gDelegate;
}

std::string AppDelegate::deviceID() const
{
    std::lock_guard lock(mutex_);
    return deviceID_;
}

void AppDelegate::setDeviceID(const std::string &id)
{
    std::lock_guard lock(mutex_);
    deviceID_ = id;
}

std::optional<platform::PhotoCollection> AppDelegate::albumCollection() const
{
    std::lock_guard lock(mutex_);
    return albumCollection_;
}

void AppDelegate::setAlbumCollection(std::optional<platform::PhotoCollection> album)
{
    std::lock_guard lock(mutex_);
    albumCollection_ = std::move(album);
}

bool AppDelegate::didFinishLaunching(const LaunchEnvironment &environment)
{
    const auto defaults = context_->userDefaults();

    // 1. The installation's identifier.
    if (auto stored = defaults->getString("DeviceUUID")) {
        setDeviceID(*stored);
    } else {
        std::string id = makeUuid();
        setDeviceID(id);
        defaults->setString("DeviceUUID", id);
    }

    // 2. Notifications: alert and sound.
    auto notifier = context_->notifier();
    if (notifier)
        notifier->registerSettings(6);

    // 3. Screen scale.
    screenScale_ = environment.screenScale;

    // 4. Started from a notification: here always a crash report of the previous run.
    std::vector<platform::LocalNotification> reports;
    if (notifier) {
        reports = notifier->pending();
        if (!reports.empty())
            notifier->cancelAll();
    }

    // 5 to 8.
    createCacheDir();
    initialSharePlatforms();
    if (environment.disableIdleTimer)
        environment.disableIdleTimer();
    checkAlbumCollection();

    // 9. The window.
    window_ = std::make_unique<Window>(environment.screenSize);
    window_->setIdleTimerHook(environment.idleTimerHook);
    context_->shell->setWindow(window_.get());

    // 10. The guide until it was finished once, then home.
    std::shared_ptr<Screen> root;
    if (defaults->getBool("LoadGuide").value_or(false)) {
        root = Storyboard::instantiateInitial("Main");
    } else {
        root = Storyboard::instantiate("Main", "UserGuide");
        if (auto guide = std::dynamic_pointer_cast<UserGuideController>(root))
            guide->setWindow(window_.get());
    }
    window_->setRootScreen(root);

    // 11.
    window_->makeKeyAndVisible();

    if (!reports.empty()) {
        crashAlert_ = std::make_shared<Alert>("", reports.front().body, platform::L("confirm"), std::vector<std::string>{});
        crashAlert_->show();
    }
    // An album that cannot be opened (locked by another program, a read-only or full file system)
    // is said once, with its cause, instead of leaving the album screens silently empty.
    if (!environment.storageProblem.empty()) {
        platform::logLine("storage unavailable: %s", environment.storageProblem.c_str());
        storageAlert_ = std::make_shared<Alert>("", platform::L("storage_unavailable") + "\n" + environment.storageProblem,
                                                platform::L("confirm"), std::vector<std::string>{});
        storageAlert_->show();
    }
    return true;
}

void AppDelegate::applicationWillEnterForeground()
{
    context_->userDefaults()->setBool("AlbumAccessDenied", false);
    checkAlbumCollection();
}

void AppDelegate::onWechatResponse()
{
    platform::logLine("The response of wechat.");
}

void AppDelegate::createCacheDir()
{
    // Every clean-up below works on folders opened without following a symbolic link: a folder the
    // user replaced by a link (tmp/ pointed at a shared folder) may hold anybody's files, and only
    // files this program wrote, in its own folders, are ever removed.
    const fs::path home = platform::Paths::home();
    const fs::path downloadsPlace = fs::path("Documents") / platform::Paths::kDownloadsFolderName;

    // Downloads only holds transfers in flight, one folder per camera handle (its number): at
    // launch anything there is the partial file of a download a killed run left behind, which
    // would otherwise stay for good.
    std::error_code ec;
    fs::path refused;
    if (const platform::FolderFd downloads = platform::openOwnFolder(home, downloadsPlace, ec, &refused); downloads.valid()) {
        std::size_t removed = 0;
        for (const std::string &handle : downloadHandleFolders(downloads)) {
            std::error_code handleError;
            const platform::FolderFd folder = platform::openOwnFolder(home, downloadsPlace / handle, handleError);
            if (!folder.valid()) {
                platform::logLine("%s", platform::leftAloneReason((home / downloadsPlace / handle).string(), handleError).c_str());
                continue;
            }
            removed += platform::removeOwnFiles(folder, [](const std::string &) { return true; },
                                                (home / downloadsPlace / handle).string());
            if (::unlinkat(downloads.get(), handle.c_str(), AT_REMOVEDIR) != 0 && errno != ENOTEMPTY && errno != EEXIST)
                platform::logLine("cannot remove %s: %s", (home / downloadsPlace / handle).c_str(), std::strerror(errno));
        }
        if (removed)
            platform::logLine("removed %zu interrupted download file(s) from %s", removed,
                              (home / downloadsPlace).c_str());
    } else if (ec.value() != ENOENT) {
        platform::logLine("%s", platform::leftAloneReason(refused.string(), ec).c_str());
    }
    // An export writes its file (named by date and time, "MP4" or "JPG") into the temporary folder,
    // where it only serves the export screen's share sheet; the album keeps its own copy. At launch
    // any such file is the output of a run that ended during an export, often a partial one (a
    // killed transcode), which nothing would ever remove.
    if (const platform::FolderFd tmp = platform::openOwnFolder(home, "tmp", ec, &refused); tmp.valid()) {
        const std::size_t exports = platform::removeOwnFiles(tmp, isExportOutputName, platform::Paths::tmp().string());
        if (exports)
            platform::logLine("removed %zu export file(s) left in %s", exports, platform::Paths::tmp().c_str());
    } else if (ec.value() != ENOENT) {
        platform::logLine("%s", platform::leftAloneReason(refused.string(), ec).c_str());
    }
    // The album browser's export copies (Documents/ALBUM_EXPORT.jpg and .mov) and the links handed
    // to the desktop's opener (tmp/open) serve one share or export only; a run that ended during
    // one left them for good.
    if (const platform::FolderFd documents = platform::openOwnFolder(home, "Documents", ec); documents.valid()) {
        if (const std::size_t copies = platform::removeOwnFiles(
                documents, [](const std::string &name) { return name == "ALBUM_EXPORT.jpg" || name == "ALBUM_EXPORT.mov"; },
                platform::Paths::documents().string()))
            platform::logLine("removed %zu export cop(ies) left in %s", copies, platform::Paths::documents().c_str());
    }
    if (const platform::FolderFd opened = platform::openOwnFolder(home, "tmp/open", ec); opened.valid())
        platform::emptyOwnFolder(opened, (platform::Paths::tmp() / "open").string());
    const fs::path folders[] = {platform::Paths::tmp() / "photo", platform::Paths::tmp() / "video",
                                platform::Paths::documents() / "DB"};
    for (const auto &folder : folders) {
        if (fs::exists(fs::symlink_status(folder, ec))) {
            if (!fs::is_directory(folder, ec))
                platform::logLine("%s is not a folder; left as it is", folder.c_str());
            continue;
        }
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            platform::logLine("cannot create %s: %s", folder.c_str(), std::strerror(errno));
    }
}

void AppDelegate::initialSharePlatforms()
{
    // The registration is kept as data: the desktop has no platform clients to connect.
    activeSharePlatforms_ = {1, 22, 24, 11};
    sharePlatforms_ = {
        {1, {{"app_key", "weibo_app_key"}, {"app_secret", "weibo_app_secret"}, {"redirect_uri", "weibo_redirect_uri"},
             {"auth_type", "both"}}},
        {11, {{"consumer_key", "twitter_consumer_key"}, {"consumer_secret", "twitter_consumer_secret"},
              {"redirect_uri", "twitter_redirect_uri"}}},
        {997, {{"app_id", "wechat_app_id"}, {"app_secret", "wechat_app_secret"}}},
        {998, {{"app_id", "qq_app_id"}, {"app_key", "qq_app_key"}, {"auth_type", "both"}}},
    };
    platform::logLine("share platforms registered: 1, 22, 24, 11 (application key %s)",
                      context_->appSettings()->isSecret("share_app_key") ? "***" : "set");
}

void AppDelegate::checkAlbumCollection()
{
    auto library = context_->photoLibrary();
    if (!library)
        return;
    switch (library->authorizationStatus()) {
    case platform::kPhotoAuthorized:
        createAlbums();
        break;
    case platform::kPhotoDenied:
        context_->userDefaults()->setBool("AlbumAccessDenied", true);
        break;
    case platform::kPhotoNotDetermined:
        library->requestAuthorization([this](int status) {
            if (status == platform::kPhotoAuthorized)
                createAlbums();
        });
        break;
    default:
        break;
    }
}

void AppDelegate::createAlbums()
{
    auto library = context_->photoLibrary();
    if (!library)
        return;
    // The authorisation callback and the foreground re-check may run at once: one
    // check-and-create at a time, so only one album is ever made.
    std::lock_guard check(albumCheckMutex_);
    if (auto found = fetchCollection(kAlbumTitle)) {
        setAlbumCollection(found);
        return;
    }
    std::string error;
    if (library->createCollection(kAlbumTitle, &error) == 0) {
        platform::logLine("cannot create the album: %s", error.c_str());
        return;
    }
    setAlbumCollection(fetchCollection(kAlbumTitle));
}

std::optional<platform::PhotoCollection> AppDelegate::fetchCollection(const std::string &title)
{
    auto library = context_->photoLibrary();
    if (!library)
        return std::nullopt;
    for (const auto &collection : library->collections())
        if (collection.title == title)
            return collection;
    return std::nullopt;
}

}  // namespace tavrix
