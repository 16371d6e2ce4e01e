// The camera container: connection watch, disconnect teardown, hooks and transitions.
#include <tavrix_app/camera_screens/camera_navigation_controller.h>

#include <tavrix_app/shell/navigation.h>

#include <tavrix_app/session/sdk_session.h>

#include <platform/log.h>
#include <platform/main_queue.h>
#include <platform/notification_center.h>
#include <platform/queues.h>
#include <platform/strings.h>
#include <platform/ui/window.h>
#include <platform/user_defaults.h>

namespace tavrix {
using namespace platform::ui;

CameraNavigationController::CameraNavigationController(std::shared_ptr<Screen> root, AppContextRef context)
    : NavigationContainer("CameraNavigation", std::move(root)), context_(requireContext(std::move(context)))
{
}

CameraNavigationController::~CameraNavigationController()
{
    context_->notificationCenter()->removeAll(this);
}

std::shared_ptr<CameraNavigationController> CameraNavigationController::self()
{
    return std::static_pointer_cast<CameraNavigationController>(shared_from_this());
}

// ---- Connection watch ----

void CameraNavigationController::addConnectionListener()
{
    std::lock_guard lock(listenerMutex_);
    if (!connectListner_)
        connectListner_ = std::make_unique<ConnectionListener>(self());
    // Every call registers; the library refuses a second registration of the same listener.
    session().addGlobeObserver(WCAM_EVENT_CONNECTION_DISCONNECTED, connectListner_.get(), true);
}

void CameraNavigationController::deleConnectionListener()
{
    std::unique_ptr<ConnectionListener> gone;
    {
        std::lock_guard lock(listenerMutex_);
        gone = std::move(connectListner_);
    }
    if (!gone)
        return;
    // Returns after any delivery in progress: the library calls it no more.
    session().deleteGlobeObserver(WCAM_EVENT_CONNECTION_DISCONNECTED, gone.get(), true);
    gone->releaseTarget();
}

bool CameraNavigationController::hasConnectionListener() const
{
    std::lock_guard lock(listenerMutex_);
    return connectListner_ != nullptr;
}

void CameraNavigationController::handleCameraEvent(int event)
{
    if (event != kCameraEventDisconnected)
        return;
    std::weak_ptr<CameraNavigationController> weak = self();
    context_->mainQueue()->post([weak] {
        if (auto container = weak.lock())
            container->showDisconnectAlert();
    });
}

void CameraNavigationController::showDisconnectAlert()
{
    // The connection watch and the camera's own notice may both report the loss, more than
    // once: one alert, and none once the container is gone.
    if (alertShown_ || dismissed_)
        return;
    alertShown_ = true;
    platform::logLine("camera connection lost");
    disconnectAlert_ = std::make_shared<Alert>("", platform::L("camera_disconnect"), "",
                                               std::vector<std::string>{platform::L("confirm")});
    std::weak_ptr<CameraNavigationController> weak = self();
    disconnectAlert_->onClick = [weak](Alert &, int) {
        if (auto container = weak.lock())
            container->disconnectTeardown();
    };
    disconnectAlert_->show();
    // The screens in view stop what runs on the camera's time now (a recording clock counting
    // on), not when the alert is answered; they alert no more about the same loss.
    std::vector<std::shared_ptr<Screen>> shown;
    for (auto screen = topScreen(); screen; screen = screen->presentedScreen())
        shown.push_back(screen);
    for (const auto &each : shown)
        if (auto screen = std::dynamic_pointer_cast<CameraLostAware>(each))
            screen->cameraLostShown();
}

void CameraNavigationController::disconnectTeardown()
{
    if (teardownStarted_ || dismissed_)
        return;
    teardownStarted_ = true;
    // The top screen and the screens presented over it (a camera video player over its browser):
    // each stops what it streams from the session before the session goes. Nearest the user first.
    std::vector<std::shared_ptr<Screen>> shown;
    for (auto screen = topScreen(); screen; screen = screen->presentedScreen())
        shown.insert(shown.begin(), screen);
    auto container = self();
    context_->globalQueues()->async(platform::QueuePriority::Default, [container, shown] {
        for (const auto &each : shown)
            if (auto screen = std::dynamic_pointer_cast<DisconnectAware>(each))
                screen->handleDisconnected();
        container->deleConnectionListener();
        container->session().destroySession();
        container->context_->mainQueue()->post([container] {
            container->dismissed_ = true;
            container->dismissCameraAlerts();
            container->dismiss(false);
        });
    });
}

void CameraNavigationController::dismissCameraAlerts()
{
    // The camera screens' own alerts about the same loss (a live stream that stopped, raised
    // before the connection watch noticed) lie beneath the confirmed one: they go with the camera
    // side, instead of staying over the home screen with buttons for screens that are gone.
    Window *window = context_->keyWindow();
    if (!window)
        return;
    const std::vector<std::shared_ptr<Alert>> left = window->alerts();
    for (const auto &alert : left)
        if (alert != disconnectAlert_)
            alert->dismiss();
}

// ---- Transitions ----

void CameraNavigationController::FadeInViewController(std::shared_ptr<Screen> screen)
{
    Transition t;
    t.type = Transition::Fade;
    t.subtype = Transition::FromTop;
    t.duration = 0.5;
    t.timing = kCurveEaseInOut;
    pushScreen(std::move(screen), t);
}

void CameraNavigationController::pushViewController(std::shared_ptr<Screen> screen, Transition::Type type,
                                                    Transition::Subtype subtype)
{
    Transition t;
    t.type = type;
    t.subtype = subtype;
    t.duration = 0.4;
    t.timing = kCurveEaseInOut;
    pushScreen(std::move(screen), t);
}

void CameraNavigationController::popViewControllerAnimationType(Transition::Type type, Transition::Subtype subtype)
{
    Transition t;
    t.type = type;
    t.subtype = subtype;
    t.duration = 0.4;
    t.timing = kCurveEaseInOut;
    popScreen(t);
}

// ---- Application notices ----

void CameraNavigationController::viewDidAppear(bool animated)
{
    NavigationContainer::viewDidAppear(animated);
    platform::NotificationCenter &center = *context_->notificationCenter();
    center.removeAll(this);  // appearing twice must not observe twice
    platform::addWeakObserver(center, platform::kWillResignActiveNotification, self(),
                              &CameraNavigationController::applicationWillResignActive);
    platform::addWeakObserver(center, platform::kDidBecomeActiveNotification, self(),
                              &CameraNavigationController::applicationDidBecomeActive);
    platform::addWeakObserver(center, platform::kOrientationDidChangeNotification, self(),
                              &CameraNavigationController::screenRotation);
}

void CameraNavigationController::viewWillDisappear(bool animated)
{
    NavigationContainer::viewWillDisappear(animated);
    context_->notificationCenter()->removeAll(this);
}

void CameraNavigationController::applicationWillResignActive()
{
    context_->userDefaults()->setInt("controller_sum", static_cast<std::int64_t>(screens().size()));
    if (auto top = std::dynamic_pointer_cast<EnterBackAware>(topScreen()))
        top->applicationEnterBack();
}

void CameraNavigationController::applicationDidBecomeActive()
{
    if (auto top = std::dynamic_pointer_cast<BecomeActiveAware>(topScreen()))
        top->applicationBecomeActive();
}

void CameraNavigationController::screenRotation()
{
    if (auto top = std::dynamic_pointer_cast<RotationAware>(topScreen()))
        top->screenRotationAction();
}

bool CameraNavigationController::prefersStatusBarHidden()
{
    auto top = topScreen();
    return top && top->prefersStatusBarHidden();
}

int CameraNavigationController::supportedOrientations()
{
    auto top = topScreen();
    return top ? top->supportedOrientations() : kOrientationPortrait | kOrientationMaskLandscape;
}

bool pushMediaLibrary(Screen &from)
{
    auto *container = dynamic_cast<CameraNavigationController *>(from.navigationContainer());
    if (!container)
        return false;
    auto library = Storyboard::instantiate("Camera", "MediaLibraryController");
    if (!library)
        return false;
    container->pushViewController(std::move(library), Transition::Push, Transition::FromLeft);
    return true;
}

}  // namespace tavrix
