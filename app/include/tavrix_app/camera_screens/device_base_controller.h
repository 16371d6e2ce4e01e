// The base screen of the camera side's screens that are not panorama viewers, the one-method
// input of alert buttons, and the resume protocol every camera screen follows when the
// application comes back from the background.
#pragma once

#include <tavrix_app/session/base_operation.h>
#include <tavrix_app/session/camera_port.h>
#include <tavrix_app/shell/app_context.h>
#include <tavrix_app/shell/navigation.h>

#include <platform/ui/alert.h>
#include <platform/ui/screen.h>

#include <memory>
#include <string>
#include <vector>

namespace tavrix {

class CameraNavigationController;

/// Receives the button index of an alert the screen showed (tell alerts apart by tag).
class AlertReceiver {
public:
    virtual ~AlertReceiver() = default;
    virtual void alertViewClickedButtonAtIndex(platform::ui::Alert &alert, int buttonIndex) = 0;
};

/// Shows an alert whose buttons reach `receiver` (held weakly): the title, the message, the
/// cancel button (none when its title is empty) and the other buttons, in order.
std::shared_ptr<platform::ui::Alert> showReceiverAlert(const std::weak_ptr<AlertReceiver> &receiver,
                                                       const std::string &title, const std::string &message,
                                                       const std::string &cancelTitle,
                                                       std::vector<std::string> otherTitles, int tag);
/// Shows an alert without title whose one button ("confirm") reaches `receiver` (held weakly).
std::shared_ptr<platform::ui::Alert> showReceiverAlert(const std::weak_ptr<AlertReceiver> &receiver,
                                                       const std::string &message, int tag);

/// The camera container `screen` sits in, or null.
CameraNavigationController *cameraContainerOf(const platform::ui::Screen &screen);

// ---- Resume protocol ----
// Jobs: the screen's long-running work, restarted in list order (the first one that exists and
// is not finished), so a screen lists its download job before its delete job.

/// Going to the background: pauses the unfinished jobs, then removes the container's
/// connection listener.
void resumeEnterBack(platform::ui::Screen &screen, const std::vector<std::shared_ptr<BaseOperation>> &jobs);

/// Becoming active: with the connection alive, the connection listener comes back and an
/// unfinished job restarts; otherwise a reconnection runs on a low-priority global queue and
/// then, on the main queue, the same, or the alert "connect_camera_error" with `alertTag`
/// (its button reaches the screen's AlertReceiver). The camera and the queues are `context`'s.
void resumeBecomeActive(AppContextRef context, const std::shared_ptr<platform::ui::Screen> &screen, int alertTag,
                        std::vector<std::shared_ptr<BaseOperation>> jobs);

/// Camera screens that are not panorama viewers: alerts, empty hooks, orientation rules.
class DeviceBaseController : public platform::ui::Screen, public AlertReceiver, public DisconnectAware {
public:
    /// `context`: the camera, the services and the window the screen uses.
    explicit DeviceBaseController(std::string id, AppContextRef context)
        : Screen(std::move(id)), context_(requireContext(std::move(context)))
    {
    }

    /// What the screen was made with; never null.
    const AppContextRef &context() const { return context_; }

    /// Alert without title, one button "confirm", the given tag; its button reaches
    /// alertViewClickedButtonAtIndex.
    std::shared_ptr<platform::ui::Alert> showAlertView(const std::string &message, int tag);
    /// Alert with title and message, buttons "cancel_string" (0) and "confirm" (1).
    std::shared_ptr<platform::ui::Alert> showConfirmDialog(const std::string &title, const std::string &message,
                                                           int tag);
    void alertViewClickedButtonAtIndex(platform::ui::Alert &, int) override {}
    void handleDisconnected() override {}

    void resumeEnterBack(const std::vector<std::shared_ptr<BaseOperation>> &jobs);
    void resumeBecomeActive(int alertTag, std::vector<std::shared_ptr<BaseOperation>> jobs);
    CameraNavigationController *cameraContainer() const { return cameraContainerOf(*this); }

    bool shouldAutorotate() override { return true; }
    /// Portrait and both landscapes, not upside down (26).
    int supportedOrientations() override
    {
        return platform::ui::kOrientationPortrait | platform::ui::kOrientationMaskLandscape;
    }
    int preferredOrientation() override { return platform::ui::kOrientationPortrait; }
    bool prefersStatusBarHidden() override { return false; }

protected:
    /// The session object, through the context's camera port.
    SDKSession &session() const { return context_->cameraPort()->session(); }

private:
    const AppContextRef context_;  // never null
};

}  // namespace tavrix
