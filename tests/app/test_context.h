// The contexts the tests hand the screens, flows, grids and lists they make: every part filled,
// from what the test installed for itself (its services, its media seams) or gave (its seams, a
// service of its own), so that the classes under test find each part where the program's `main`
// puts it.
//
// - installedContext(seams): the installed services, each made now if the test installed none
//   (the same objects the global accessors give), the test's application seams (none: an empty
//   value), the one port over the session object, and a shell that follows the key window and
//   the application object the test made. In a test program that links the media layer (its
//   tests include "media/media_context.h"), the installed media seams too, naming the thumbnail
//   cache and lists made with such a context.
// - completedContext(partial): `partial` with every part it leaves empty filled as above (a test
//   that gives a service or a window of its own).
#pragma once

#include <tavrix_app/session/camera_port.h>
#include <tavrix_app/session/sdk_session.h>
#include <tavrix_app/shell/app_context.h>
#include <tavrix_app/shell/app_delegate.h>

#include <platform/app_settings.h>
#include <platform/audio/system_sound.h>
#include <platform/main_queue.h>
#include <platform/motion/motion_source.h>
#include <platform/network_info.h>
#include <platform/notification_center.h>
#include <platform/notifier.h>
#include <platform/photo_library.h>
#include <platform/queues.h>
#include <platform/services.h>
#include <platform/share/url_opener.h>
#include <platform/ui/widgets.h>
#include <platform/ui/window.h>
#include <platform/user_defaults.h>

#include <functional>
#include <memory>

namespace tavrix_test {

/// The shell of the tests' contexts: the key window and the application object the test made, at
/// the time of asking (a test makes its window after the screens' context, and may make several).
class KeyWindowShell : public tavrix::AppShell {
public:
    tavrix::AppDelegate *application() const override { return tavrix::AppDelegate::shareAppDelegate(); }
    platform::ui::Window *window() const override { return platform::ui::Window::key(); }
};

/// A shell holding the window a test gives (the test has no application object).
inline std::shared_ptr<tavrix::AppShell> shellWith(platform::ui::Window *window)
{
    return std::make_shared<tavrix::AppShell>(window);
}

/// `given` with each service it leaves empty taken from the installed value (made now where the
/// test installed none, as the global accessors make it).
inline std::shared_ptr<const platform::Services> completedServices(platform::Services given = {})
{
    platform::Services s = std::move(given);
    if (!s.mainQueue)
        s.mainQueue = platform::MainQueue::shared();
    if (!s.globalQueues)
        s.globalQueues = platform::GlobalQueues::shared();
    if (!s.notificationCenter)
        s.notificationCenter = platform::NotificationCenter::shared();
    if (!s.userDefaults)
        s.userDefaults = platform::UserDefaults::standard();
    if (!s.appSettings)
        s.appSettings = platform::AppSettings::shared();
    if (!s.photoLibrary)
        s.photoLibrary = platform::PhotoLibrary::shared();
    if (!s.notifier)
        s.notifier = platform::Notifier::shared();
    if (!s.urlOpener)
        s.urlOpener = platform::share::UrlOpener::shared();
    if (!s.soundPlayer)
        s.soundPlayer = platform::SystemSound::shared();
    if (!s.networkInfo)
        s.networkInfo = platform::NetworkInfo::shared();
    if (!s.motionSource)
        s.motionSource = platform::motion::MotionSource::shared();
    if (!s.textMeasurer)
        s.textMeasurer = platform::ui::ToastCenter::measurer();
    const auto installed = platform::Services::current();
    if (!s.clock)
        s.clock = installed->clock;
    if (!s.faultPoints)
        s.faultPoints = installed->faultPoints;
    return std::make_shared<const platform::Services>(std::move(s));
}

/// Fills a context's media part; set by "media/media_context.h" in test programs that link the
/// media layer, empty elsewhere.
inline std::function<void(const std::shared_ptr<tavrix::AppContext> &)> &mediaPartFiller()
{
    static std::function<void(const std::shared_ptr<tavrix::AppContext> &)> filler;
    return filler;
}

/// The one port over the session object of the tests' contexts.
inline std::shared_ptr<tavrix::CameraPort> sessionPort()
{
    static const auto port = std::make_shared<tavrix::CameraPort>(tavrix::SDKSession::getInstance());
    return port;
}

/// The shell every test context shares, as the program's screens and application object share
/// one.
inline std::shared_ptr<tavrix::AppShell> keyWindowShell()
{
    static const auto shell = std::make_shared<KeyWindowShell>();
    return shell;
}

}  // namespace tavrix_test

namespace tavrix {

/// `partial` with every part it leaves empty filled from what the test installed.
inline AppContextRef completedContext(const AppContext &partial)
{
    auto context = std::make_shared<AppContext>();
    context->services = partial.services ? tavrix_test::completedServices(*partial.services)
                                         : tavrix_test::completedServices();
    context->seams = seamsOrNone(partial.seams);
    context->camera = partial.camera ? partial.camera : tavrix_test::sessionPort();
    context->shell = partial.shell ? partial.shell : tavrix_test::keyWindowShell();
    context->mediaSeams = partial.mediaSeams;
    if (auto &fill = tavrix_test::mediaPartFiller())
        fill(context);
    return context;
}

/// A context over the installed services, with `seams` (a test's; none: every seam absent).
inline AppContextRef installedContext(AppSeamsRef seams = nullptr)
{
    AppContext partial;
    partial.seams = std::move(seams);
    return completedContext(partial);
}

}  // namespace tavrix
