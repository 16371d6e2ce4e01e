// CameraNavigationController: the container of every camera screen. It owns the watch for a
// lost connection (library event 74 for all sessions) and turns it into one alert and one
// orderly teardown, forwards background, foreground and rotation to its top screen, and pushes
// and pops under named transitions.
//
// While it is visible it observes the application's resign-active, become-active and
// orientation notifications (a screen presented over it covers it: nothing is forwarded then).
// A lost connection shows at most one alert per container; its button runs the teardown once;
// after the container was dismissed nothing happens any more.
//
// It reaches the camera, its queues, notifications, defaults and window through the context it
// is made with.
#pragma once

#include <tavrix_app/session/camera_port.h>
#include <tavrix_app/session/event_adaptors.h>
#include <tavrix_app/shell/app_context.h>

#include <platform/ui/alert.h>
#include <platform/ui/screen.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace tavrix {

class CameraNavigationController : public platform::ui::NavigationContainer, public OnCameraEventListener {
public:
    /// `context`: the camera, the services and the window it uses.
    explicit CameraNavigationController(std::shared_ptr<platform::ui::Screen> root, AppContextRef context);
    ~CameraNavigationController() override;

    /// What the container was made with, for the screens it holds. Never null.
    const AppContextRef &context() const { return context_; }

    // ---- Connection watch (any thread) ----

    /// Creates the connection adaptor (once) and registers it for event 74 of all sessions.
    void addConnectionListener();
    /// Unregisters and deletes the adaptor, releasing its hold on this container.
    void deleConnectionListener();
    bool hasConnectionListener() const;
    /// 0 (connection lost): the alert on the main queue; other numbers nothing. Dispatcher thread.
    void handleCameraEvent(int event) override;
    /// "camera_disconnect" with one button "confirm"; shown once per container, whichever watch
    /// noticed the loss first (this container's, or a screen's stalled stream). The screens in
    /// view that are CameraLostAware are told once it shows.
    void showDisconnectAlert();
    /// The alert's button: on a global queue the top screen's handleDisconnected, the listener
    /// removed and the session destroyed; then, on the main queue, dismissed without animation.
    void disconnectTeardown();
    std::shared_ptr<platform::ui::Alert> disconnectAlert() const { return disconnectAlert_; }

    // ---- Transitions ----

    /// Fade from the top, 0.5 s, ease in and out; the standard push animation is not used.
    void FadeInViewController(std::shared_ptr<platform::ui::Screen> screen);
    /// A 0.4 s ease-in-out transition of the given type and direction.
    void pushViewController(std::shared_ptr<platform::ui::Screen> screen, platform::ui::Transition::Type type,
                            platform::ui::Transition::Subtype subtype);
    void popViewControllerAnimationType(platform::ui::Transition::Type type, platform::ui::Transition::Subtype subtype);

    std::shared_ptr<platform::ui::Screen> previewControllerRef() const { return previewControllerRef_; }
    void setPreviewControllerRef(std::shared_ptr<platform::ui::Screen> screen) { previewControllerRef_ = std::move(screen); }

    // ---- Application notices (main queue) ----

    /// Stores the stack depth as "controller_sum", then the top screen's applicationEnterBack.
    void applicationWillResignActive();
    void applicationDidBecomeActive();
    void screenRotation();

    bool prefersStatusBarHidden() override;
    bool shouldAutorotate() override { return true; }
    int supportedOrientations() override;

protected:
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

private:
    std::shared_ptr<CameraNavigationController> self();
    SDKSession &session() const { return context_->cameraPort()->session(); }
    /// Dismisses every alert still shown but the container's own (main queue).
    void dismissCameraAlerts();

    const AppContextRef context_;  // never null
    mutable std::mutex listenerMutex_;  // guards connectListner_
    std::unique_ptr<ConnectionListener> connectListner_;
    std::shared_ptr<platform::ui::Screen> previewControllerRef_;
    // Main queue only.
    std::shared_ptr<platform::ui::Alert> disconnectAlert_;
    bool alertShown_ = false;
    bool teardownStarted_ = false;
    std::atomic<bool> dismissed_{false};
};

/// The live view's library button: pushes ("Camera", "MediaLibraryController") onto the camera
/// container that holds `from`, moving in from the left (its back pops it to the right). False
/// when `from` is in no camera container or the scene is not registered.
bool pushMediaLibrary(platform::ui::Screen &from);

/// Registers the "Camera" storyboard: its initial screen is the container with the search
/// screen as root, and "SearchCamera", "CameraSettingController" and "SingalChoise", each made
/// with `context`. The live view ("DevicePreview") sits above the shell and registers itself
/// (registerLiveViewScreens).
void registerCameraStoryboard(AppContextRef context);

}  // namespace tavrix
