// The application object: the launch work in its fixed order, the installation's identifier,
// the screen scale, the application's album, and the life-cycle callbacks. It is made with the
// application's context and reads its defaults, settings, notifier and album through it.
#pragma once

#include <platform/app_settings.h>
#include <platform/photo_library.h>
#include <platform/ui/window.h>
#include <tavrix_app/shell/app_context.h>
#include <tavrix_app/shell/seams.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tavrix {

inline constexpr const char *kAlbumTitle = "Tavrix 360";

/// What the host (the window program or a test) tells the launch.
struct LaunchEnvironment {
    platform::ui::Size screenSize{375, 667};
    double screenScale = 1.0;                 // drawable size / window size; 1.0 headless
    std::function<void()> disableIdleTimer;   // keeps the screen from dimming
    std::function<void(bool disabled)> idleTimerHook;  // the window's: hears every change of it
    /// Why the album (or the data folder) cannot be used, as the host found it when it opened
    /// them: "" when both are fine. The launch shows it to the user in one alert.
    std::string storageProblem;
};

/// One social platform's registration record (inert here: nothing is contacted).
struct SharePlatform {
    int number = 0;
    std::vector<std::pair<std::string, std::string>> values;  // field -> setting key (or a fixed word)
};

class AppDelegate {
public:
    /// `context`: the program's context, the same value its storyboard factories hand to the
    /// screens: its services and seams; the application object fills its shell (itself, then
    /// its window) and empties it as it goes.
    explicit AppDelegate(AppContextRef context);
    ~AppDelegate();
    AppDelegate(const AppDelegate &) = delete;
    AppDelegate &operator=(const AppDelegate &) = delete;

    /// The one application object (set while one exists).
    static AppDelegate *shareAppDelegate();

    /// The launch work, steps 1 to 11; returns true.
    bool didFinishLaunching(const LaunchEnvironment &environment);

    // Life-cycle callbacks.
    void applicationWillResignActive() {}
    void applicationDidEnterBackground() {}
    void applicationWillEnterForeground();
    void applicationDidBecomeActive() {}
    void applicationWillTerminate() {}

    // Answers to the messaging client's callbacks: requests are ignored, responses logged.
    void onWechatRequest() {}
    void onWechatResponse();

    // Launch steps.
    void createCacheDir();
    void initialSharePlatforms();
    void checkAlbumCollection();
    void createAlbums();
    std::optional<platform::PhotoCollection> fetchCollection(const std::string &title);

    // Accessors.
    const AppSeams &seams() const { return *seams_; }
    platform::ui::Window *window() const { return window_.get(); }
    double kScreenScale() const { return screenScale_; }
    std::string deviceID() const;
    void setDeviceID(const std::string &id);
    std::optional<platform::PhotoCollection> albumCollection() const;
    void setAlbumCollection(std::optional<platform::PhotoCollection> album);
    /// The platforms registered as active, and the configuration per platform number.
    const std::vector<int> &activeSharePlatforms() const { return activeSharePlatforms_; }
    const std::vector<SharePlatform> &sharePlatforms() const { return sharePlatforms_; }
    /// The crash report shown at launch, if there was one.
    std::shared_ptr<platform::ui::Alert> crashReportAlert() const { return crashAlert_; }
    /// The alert that named why the album or the data folder cannot be used, if one was shown.
    std::shared_ptr<platform::ui::Alert> storageProblemAlert() const { return storageAlert_; }

private:
    const AppContextRef context_;  // never null
    const AppSeamsRef seams_;
    std::unique_ptr<platform::ui::Window> window_;
    double screenScale_ = 1.0;
    mutable std::mutex mutex_;  // guards deviceID_ and albumCollection_
    std::string deviceID_;
    std::optional<platform::PhotoCollection> albumCollection_;
    std::mutex albumCheckMutex_;  // one album check-and-create at a time
    std::vector<int> activeSharePlatforms_;
    std::vector<SharePlatform> sharePlatforms_;
    std::shared_ptr<platform::ui::Alert> crashAlert_;
    std::shared_ptr<platform::ui::Alert> storageAlert_;
};

/// The application's built-in settings; keys and secrets of the sharing platforms and the
/// digest key are secret settings whose defaults are the product's values.
std::vector<platform::SettingDefault> appSettingDefaults();

/// A new random UUID in its 36-character upper-case text form.
std::string makeUuid();

}  // namespace tavrix
