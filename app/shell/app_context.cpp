// The application's context: each part the one it was built with; an empty one is a programming error.
#include <tavrix_app/shell/app_context.h>

#include <tavrix_app/session/camera_port.h>
#include <tavrix_app/shell/app_delegate.h>

#include <platform/app_settings.h>
#include <platform/flow.h>
#include <platform/motion/motion_source.h>
#include <platform/notifier.h>
#include <platform/share/url_opener.h>
#include <platform/audio/system_sound.h>
#include <platform/ui/widgets.h>
#include <platform/ui/window.h>
#include <platform/main_queue.h>
#include <platform/network_info.h>
#include <platform/notification_center.h>
#include <platform/photo_library.h>
#include <platform/queues.h>
#include <platform/user_defaults.h>

#include <cstdio>
#include <cstdlib>

namespace tavrix {

namespace {

// Every service lookup passes through here, so a missing services bundle is reported before any
// member is read. The dereference below relies on contextPartMissing never returning.
const platform::Services &servicesOf(const AppContext &context)
{
    if (!context.services)
        contextPartMissing("services");
    return *context.services;
}

// The member of the context's services; an empty one is a programming error of whoever built the
// context, unless the program may lack that service (`optional`).
template <typename T>
std::shared_ptr<T> serviceOf(const AppContext &context, std::shared_ptr<T> platform::Services::*member,
                             const char *name, bool optional = false)
{
    // The member pointer selects which shared_ptr to copy; the caller then shares ownership of the
    // service.
    std::shared_ptr<T> service = servicesOf(context).*member;
    if (!service && !optional)
        contextPartMissing(name);
    return service;
}

// Both the window and the application are read through the shell, so an empty shell aborts either
// lookup.
const AppShell &shellOf(const AppContext &context)
{
    if (!context.shell)
        contextPartMissing("shell (the application object and its window)");
    return *context.shell;
}

}  // namespace

// The compare-exchange clears the application only if it still names `app`. A delegate that is no
// longer the registered one leaves both the application and the window as they are. The window is
// cleared after the application, and the two stores are separate.
void AppShell::leave(AppDelegate *app)
{
    AppDelegate *expected = app;
    if (app_.compare_exchange_strong(expected, nullptr))
        window_.store(nullptr);
}

std::shared_ptr<platform::MainQueue> AppContext::mainQueue() const
{
    return serviceOf(*this, &platform::Services::mainQueue, "main queue");
}

std::shared_ptr<platform::GlobalQueues> AppContext::globalQueues() const
{
    return serviceOf(*this, &platform::Services::globalQueues, "global queues");
}

std::shared_ptr<platform::NotificationCenter> AppContext::notificationCenter() const
{
    return serviceOf(*this, &platform::Services::notificationCenter, "notification centre");
}

std::shared_ptr<platform::UserDefaults> AppContext::userDefaults() const
{
    return serviceOf(*this, &platform::Services::userDefaults, "user defaults");
}

std::shared_ptr<platform::AppSettings> AppContext::appSettings() const
{
    return serviceOf(*this, &platform::Services::appSettings, "app settings");
}

// Optional: a null result means no photo library, and callers such as the album check simply
// return.
std::shared_ptr<platform::PhotoLibrary> AppContext::photoLibrary() const
{
    return serviceOf(*this, &platform::Services::photoLibrary, "photo library", true);
}

std::shared_ptr<platform::NetworkInfo> AppContext::networkInfo() const
{
    return serviceOf(*this, &platform::Services::networkInfo, "network info");
}

// Also optional; launch skips notification registration and crash reports when it is null.
std::shared_ptr<platform::Notifier> AppContext::notifier() const
{
    return serviceOf(*this, &platform::Services::notifier, "notifier", true);
}

std::shared_ptr<platform::share::UrlOpener> AppContext::urlOpener() const
{
    return serviceOf(*this, &platform::Services::urlOpener, "URL opener");
}

std::shared_ptr<platform::SoundPlayer> AppContext::soundPlayer() const
{
    return serviceOf(*this, &platform::Services::soundPlayer, "sound player");
}

std::shared_ptr<platform::motion::MotionSource> AppContext::motionSource() const
{
    return serviceOf(*this, &platform::Services::motionSource, "motion source");
}

std::shared_ptr<platform::ui::TextMeasurer> AppContext::textMeasurer() const
{
    return serviceOf(*this, &platform::Services::textMeasurer, "text measurer");
}

// The camera port sits on the context itself, not in the services bundle.
std::shared_ptr<CameraPort> AppContext::cameraPort() const
{
    if (!camera)
        contextPartMissing("camera port");
    return camera;
}

platform::ui::Window *AppContext::keyWindow() const
{
    return shellOf(*this).window();
}

AppSeamsRef AppContext::appSeams() const
{
    if (!seams)
        contextPartMissing("application seams");
    return seams;
}

AppDelegate *AppContext::application() const
{
    return shellOf(*this).application();
}

// The two calls run only for their checks and their results are dropped. A missing queue therefore
// aborts with its own name, and `services` is known to be non-null before FlowQueues::of
// dereferences it.
platform::FlowQueues AppContext::flowQueues() const
{
    mainQueue();
    globalQueues();
    return platform::FlowQueues::of(*services);
}

// The same pointer is returned, so constructors can check and store the context in one
// initializer.
AppContextRef requireContext(AppContextRef context)
{
    if (!context) {
        std::fprintf(stderr, "tavrix360: a null application context was handed on: every screen, flow and grid "
                             "is made with its maker's context\n");
        std::abort();
    }
    return context;
}

// The process is aborted here, never returned from, which is what every caller that dereferences
// afterwards depends on.
void contextPartMissing(const char *part)
{
    std::fprintf(stderr, "tavrix360: the application context's %s is empty: main, or the test that built "
                         "the context, fills every part\n", part);
    std::abort();
}

void requireStreamEnvironment(bool hasCameraOrSource, bool hasMainQueue, bool hasGlobalQueues)
{
    // The camera and the queues come from the screen's context (or the test's): none is looked
    // up in the process.
    if (!hasCameraOrSource)
        contextPartMissing("camera port (the environment names neither a source nor a camera)");
    // The checks run in a fixed order: camera, main queue, global queues. Only the first missing
    // part is reported.
    if (!hasMainQueue)
        contextPartMissing("main queue (the environment names none)");
    if (!hasGlobalQueues)
        contextPartMissing("global queues (the environment names none)");
}

}  // namespace tavrix
