// The application's context: its services, each the given one or the installed one.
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

namespace tavrix {

namespace {

// The member of the given services, else what the installed value gives through `installed`.
template <typename T, typename Installed>
std::shared_ptr<T> serviceOf(const std::shared_ptr<const platform::Services> &services,
                             std::shared_ptr<T> platform::Services::*member, Installed installed)
{
    if (services && (*services).*member)
        return (*services).*member;
    return installed();
}

}  // namespace

std::shared_ptr<platform::MainQueue> AppContext::mainQueue() const
{
    return serviceOf(services, &platform::Services::mainQueue, [] { return platform::MainQueue::shared(); });
}

std::shared_ptr<platform::GlobalQueues> AppContext::globalQueues() const
{
    return serviceOf(services, &platform::Services::globalQueues, [] { return platform::GlobalQueues::shared(); });
}

std::shared_ptr<platform::NotificationCenter> AppContext::notificationCenter() const
{
    return serviceOf(services, &platform::Services::notificationCenter,
                     [] { return platform::NotificationCenter::shared(); });
}

std::shared_ptr<platform::UserDefaults> AppContext::userDefaults() const
{
    return serviceOf(services, &platform::Services::userDefaults, [] { return platform::UserDefaults::standard(); });
}

std::shared_ptr<platform::AppSettings> AppContext::appSettings() const
{
    return serviceOf(services, &platform::Services::appSettings, [] { return platform::AppSettings::shared(); });
}

std::shared_ptr<platform::PhotoLibrary> AppContext::photoLibrary() const
{
    return serviceOf(services, &platform::Services::photoLibrary, [] { return platform::PhotoLibrary::shared(); });
}

std::shared_ptr<platform::NetworkInfo> AppContext::networkInfo() const
{
    return serviceOf(services, &platform::Services::networkInfo, [] { return platform::NetworkInfo::shared(); });
}

std::shared_ptr<platform::Notifier> AppContext::notifier() const
{
    return serviceOf(services, &platform::Services::notifier, [] { return platform::Notifier::shared(); });
}

std::shared_ptr<platform::share::UrlOpener> AppContext::urlOpener() const
{
    return serviceOf(services, &platform::Services::urlOpener, [] { return platform::share::UrlOpener::shared(); });
}

std::shared_ptr<platform::SoundPlayer> AppContext::soundPlayer() const
{
    return serviceOf(services, &platform::Services::soundPlayer, [] { return platform::SystemSound::shared(); });
}

std::shared_ptr<platform::motion::MotionSource> AppContext::motionSource() const
{
    return serviceOf(services, &platform::Services::motionSource,
                     [] { return platform::motion::MotionSource::shared(); });
}

std::shared_ptr<platform::ui::TextMeasurer> AppContext::textMeasurer() const
{
    return serviceOf(services, &platform::Services::textMeasurer, [] { return platform::ui::ToastCenter::measurer(); });
}

std::shared_ptr<CameraPort> AppContext::cameraPort() const
{
    if (camera)
        return camera;
    // One port over the session object for every context that was given none.
    static const auto port = std::make_shared<CameraPort>(SDKSession::getInstance());
    return port;
}

platform::ui::Window *AppContext::keyWindow() const
{
    return window ? window : platform::ui::Window::key();
}

AppSeamsRef AppContext::appSeams() const
{
    return seamsOrNone(seams);
}

AppDelegate *AppContext::application() const
{
    return app ? app : AppDelegate::shareAppDelegate();
}

platform::FlowQueues AppContext::flowQueues() const
{
    return platform::FlowQueues::of(services ? *services : *platform::Services::current());
}

AppContextRef makeAppContext(AppSeamsRef seams)
{
    auto context = std::make_shared<AppContext>();
    context->services = platform::Services::current();
    context->seams = seamsOrNone(std::move(seams));
    context->camera = installedContext()->cameraPort();
    return context;
}

AppContextRef installedContext(AppSeamsRef seams)
{
    auto installed = std::make_shared<AppContext>();
    installed->seams = seamsOrNone(std::move(seams));
    return installed;
}

AppContextRef contextOrInstalled(AppContextRef context)
{
    return context ? std::move(context) : installedContext();
}

}  // namespace tavrix
