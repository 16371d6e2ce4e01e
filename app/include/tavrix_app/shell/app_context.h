// What a screen, flow or grid of the application uses, as one value handed to it through its
// constructor: the platform services, the application's seams, the media layer's seams, the
// camera's port and the place of the application object and its window. `main` builds it once,
// after the services are installed and before any thread starts; the storyboard factories get it and pass it to every screen they make, and screens pass
// it on (or the part they use) to what they build. It never changes once built.
//
// `main` fills every part, and a test fixture builds a whole context of its own. A part left
// empty, or a null context handed to a constructor, is a programming error: the accessor (or
// requireContext) stops the program with a message naming the part, and never falls back to a
// process-wide service.
#pragma once

#include <tavrix_app/shell/seams.h>

#include <platform/services.h>

#include <atomic>
#include <memory>

namespace platform {
class Clock;
struct FlowQueues;
namespace ui {
class Window;
class TextMeasurer;
}  // namespace ui
}  // namespace platform

namespace tavrix {

struct MediaSeams;  // the media layer's seams (media/media_seams.h); the shell only carries them
class CameraPort;
class AppDelegate;

/// Where the application object and its window are found. Both are made after the context (the
/// application object is made with it), so the context holds this place and the application
/// object fills it: itself while it lives, its window once it has made it. A test without an
/// application object puts its own window here. Readable from any thread; the window is used on
/// the main thread only.
class AppShell {
public:
    AppShell() = default;
    explicit AppShell(platform::ui::Window *window) : window_(window) {}
    AppShell(const AppShell &) = delete;
    AppShell &operator=(const AppShell &) = delete;
    virtual ~AppShell() = default;

    /// The application object; null before it is made and after it has gone.
    virtual AppDelegate *application() const { return app_.load(); }
    /// The window the screens are shown in; null while there is none.
    virtual platform::ui::Window *window() const { return window_.load(); }

    void setApplication(AppDelegate *app) { app_.store(app); }
    void setWindow(platform::ui::Window *window) { window_.store(window); }
    /// Empties the place if it still holds `app` (its window with it), as the application
    /// object goes.
    void leave(AppDelegate *app);

private:
    std::atomic<AppDelegate *> app_{nullptr};
    std::atomic<platform::ui::Window *> window_{nullptr};
};

struct AppContext {
    /// The services: every member but the photo library and the notifier (null when the program
    /// has none) and the test-only ones is set.
    std::shared_ptr<const platform::Services> services;
    /// The application's seams (a seam left empty is absent).
    AppSeamsRef seams;
    /// The media layer's seams, naming the thumbnail cache and the album and camera lists.
    std::shared_ptr<const MediaSeams> mediaSeams;
    /// The camera.
    std::shared_ptr<CameraPort> camera;
    /// The application object and its window.
    std::shared_ptr<AppShell> shell;

    // Each service of `services`. Any thread.
    std::shared_ptr<platform::MainQueue> mainQueue() const;
    std::shared_ptr<platform::GlobalQueues> globalQueues() const;
    std::shared_ptr<platform::NotificationCenter> notificationCenter() const;
    std::shared_ptr<platform::UserDefaults> userDefaults() const;
    std::shared_ptr<platform::AppSettings> appSettings() const;
    /// Null when the program has no album.
    std::shared_ptr<platform::PhotoLibrary> photoLibrary() const;
    std::shared_ptr<platform::NetworkInfo> networkInfo() const;
    std::shared_ptr<platform::Notifier> notifier() const;
    std::shared_ptr<platform::share::UrlOpener> urlOpener() const;
    std::shared_ptr<platform::SoundPlayer> soundPlayer() const;
    std::shared_ptr<platform::motion::MotionSource> motionSource() const;
    std::shared_ptr<platform::ui::TextMeasurer> textMeasurer() const;
    /// `camera`; never null.
    std::shared_ptr<CameraPort> cameraPort() const;
    /// The shell's window (null while there is none). Main thread.
    platform::ui::Window *keyWindow() const;
    /// `seams`; never null.
    AppSeamsRef appSeams() const;
    /// The shell's application object (null before it is made and after it has gone).
    AppDelegate *application() const;
    /// The global and main queues of `services`, held as platform::FlowQueues::of holds them.
    /// Any thread.
    platform::FlowQueues flowQueues() const;
};

/// The context a screen holds: shared by every screen of the program and never changed once
/// built. Never null where a screen holds it (requireContext checks it).
using AppContextRef = std::shared_ptr<const AppContext>;

/// `context`, which a constructor was handed; a null one stops the program with a message (the
/// caller forgot to pass its own on).
AppContextRef requireContext(AppContextRef context);

/// Stops the program, naming the context's part that is missing: the programming error of a
/// `main` or a test fixture that left it empty.
[[noreturn]] void contextPartMissing(const char *part);

/// Stops the program unless a stream environment made from a context names what it cannot make
/// itself: a camera (or a source of its own), the main queue and the worker queues.
void requireStreamEnvironment(bool hasCameraOrSource, bool hasMainQueue, bool hasGlobalQueues);

}  // namespace tavrix
