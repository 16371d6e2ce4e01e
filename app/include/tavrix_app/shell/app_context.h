// What a screen, flow or grid of the application uses, as one value handed to it through its
// constructor: the platform services, the application's seams, the media layer's seams, the
// camera's port and the window the screens are shown in. `main`
// builds it once, after the services and the media seams are installed and before any thread
// starts; the storyboard factories get it and pass it to every screen they make, and screens pass
// it on (or the part they use) to what they build. It never changes once built.
//
// A part left empty is the installed one: each accessor below then reads the process's current
// value, as the global accessors do, so a test that builds no context sees what it installed.
#pragma once

#include <tavrix_app/shell/seams.h>

#include <platform/services.h>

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

struct AppContext {
    /// The services; null: the installed ones.
    std::shared_ptr<const platform::Services> services;
    /// The application's seams; null: none (every seam absent).
    AppSeamsRef seams;
    /// The media layer's seams; null: the installed ones.
    std::shared_ptr<const MediaSeams> mediaSeams;
    /// The camera; null: a port over the session object.
    std::shared_ptr<CameraPort> camera;
    /// The window the screens are shown in; null: the key window at the time of asking.
    platform::ui::Window *window = nullptr;
    /// The application object (its album, the installation's identifier, the screen scale);
    /// null: the one the program made, at the time of asking.
    AppDelegate *app = nullptr;

    // Each service of `services`, or the installed one where it is empty (the same object the
    // global accessor gives). Any thread.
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
    /// `camera`, or the one port over the session object; never null.
    std::shared_ptr<CameraPort> cameraPort() const;
    /// `window`, or the key window (null when there is none). Main thread.
    platform::ui::Window *keyWindow() const;
    /// `seams`, or the empty value; never null.
    AppSeamsRef appSeams() const;
    /// `app`, or the application object the program made (null before it is made and after it
    /// has gone). Main thread.
    AppDelegate *application() const;
    /// The global and main queues of `services` (the installed ones where it is empty), held as
    /// platform::FlowQueues::of holds them. Any thread.
    platform::FlowQueues flowQueues() const;
};

/// The context a screen holds: shared by every screen of the program and never changed once
/// built. Never null where a screen holds it (contextOrInstalled gives the installed value).
using AppContextRef = std::shared_ptr<const AppContext>;

/// The context over the current services and `seams` (the media seams: the installed ones).
/// Called by `main` once the services are installed.
AppContextRef makeAppContext(AppSeamsRef seams);
/// A context whose services and media seams are the installed ones, with `seams` (a test's).
AppContextRef installedContext(AppSeamsRef seams = nullptr);
/// `context`, or installedContext() when null.
AppContextRef contextOrInstalled(AppContextRef context);

}  // namespace tavrix
