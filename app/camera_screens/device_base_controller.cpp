// The camera screens' base: alerts and the resume protocol.
#include <tavrix_app/camera_screens/device_base_controller.h>

#include <tavrix_app/camera_screens/camera_navigation_controller.h>

#include <tavrix_app/session/sdk_session.h>

#include <platform/main_queue.h>
#include <platform/queues.h>
#include <platform/strings.h>

namespace tavrix {
using namespace platform::ui;

// Clicks reach `receiver` only through the weak pointer. A receiver that is already gone gets
// nothing, and the alert never keeps it alive. The alert is shown before it is returned.
std::shared_ptr<Alert> showReceiverAlert(const std::weak_ptr<AlertReceiver> &receiver, const std::string &title,
                                         const std::string &message, const std::string &cancelTitle,
                                         std::vector<std::string> otherTitles, int tag)
{
    auto alert = std::make_shared<Alert>(title, message, cancelTitle, std::move(otherTitles));
    alert->tag = tag;
    alert->onClick = [receiver](Alert &a, int index) {
        if (auto r = receiver.lock())
            r->alertViewClickedButtonAtIndex(a, index);
    };
    alert->show();
    return alert;
}

std::shared_ptr<Alert> showReceiverAlert(const std::weak_ptr<AlertReceiver> &receiver, const std::string &message,
                                         int tag)
{
    // The message-only form has no title, an empty cancel title and one localized "confirm"
    // button.
    return showReceiverAlert(receiver, "", message, "", {platform::L("confirm")}, tag);
}

CameraNavigationController *cameraContainerOf(const Screen &screen)
{
    // Null when the screen has no container or its container is not a camera container.
    return dynamic_cast<CameraNavigationController *>(screen.navigationContainer());
}

std::shared_ptr<Alert> DeviceBaseController::showAlertView(const std::string &message, int tag)
{
    // If the controller is not an AlertReceiver, the cast gives null. The alert still shows, but
    // its clicks reach no one.
    auto self = std::dynamic_pointer_cast<AlertReceiver>(shared_from_this());
    return showReceiverAlert(self, message, tag);
}

std::shared_ptr<Alert> DeviceBaseController::showConfirmDialog(const std::string &title, const std::string &message,
                                                               int tag)
{
    auto self = std::dynamic_pointer_cast<AlertReceiver>(shared_from_this());
    return showReceiverAlert(self, title, message, platform::L("cancel_string"), {platform::L("confirm")}, tag);
}

void DeviceBaseController::resumeEnterBack(const std::vector<std::shared_ptr<BaseOperation>> &jobs)
{
    tavrix::resumeEnterBack(*this, jobs);
}

void DeviceBaseController::resumeBecomeActive(int alertTag, std::vector<std::shared_ptr<BaseOperation>> jobs)
{
    tavrix::resumeBecomeActive(context_, shared_from_this(), alertTag, std::move(jobs));
}

// ---- Resume protocol ----

namespace {

// Only the first unfinished job in list order is restarted; later unfinished jobs stay paused.
// Null entries are skipped.
void restartUnfinished(const std::vector<std::shared_ptr<BaseOperation>> &jobs)
{
    for (const auto &job : jobs)
        if (job && !job->isFinished()) {
            job->operationRestart();
            return;
        }
}

}  // namespace

void resumeEnterBack(Screen &screen, const std::vector<std::shared_ptr<BaseOperation>> &jobs)
{
    // Every unfinished job is paused. Then, if the screen sits in a camera container, that
    // container's connection listener is removed.
    for (const auto &job : jobs)
        if (job && !job->isFinished())
            job->operationPaused();
    if (auto *container = cameraContainerOf(screen))
        container->deleConnectionListener();
}

void resumeBecomeActive(AppContextRef context, const std::shared_ptr<Screen> &screen, int alertTag,
                        std::vector<std::shared_ptr<BaseOperation>> jobs)
{
    // With a null screen there is nothing to resume, so the call does nothing.
    if (!screen)
        return;
    context = requireContext(std::move(context));
    const std::shared_ptr<CameraPort> camera = context->cameraPort();
    // If the WiFi check passes, the listener comes back and the first unfinished job restarts at
    // once, on the calling thread.
    if (camera->session().checkWifiConnection()) {
        if (auto *container = cameraContainerOf(*screen))
            container->addConnectionListener();
        restartUnfinished(jobs);
        return;
    }
    const auto main = context->mainQueue();
    // Otherwise the reconnection runs on a low-priority global queue. The captures keep the camera
    // port, the screen and the jobs alive until the main-queue result has run.
    context->globalQueues()->async(platform::QueuePriority::Low, [camera, main, screen, alertTag, jobs] {
        SDKSession &session = camera->session();
        // If prepareSession fails, the attempt ends with false. The clients are set up only after
        // a successful prepare.
        bool ok = session.runConnection([&session] {
            if (!session.prepareSession())
                return false;
            session.initialClients();
            return true;
        });
        // Back on the main queue, success takes the same path as the direct case. Failure shows
        // "connect_camera_error" with `alertTag`, which reaches the screen only if it is an
        // AlertReceiver.
        main->post([screen, alertTag, jobs, ok] {
            if (ok) {
                if (auto *container = cameraContainerOf(*screen))
                    container->addConnectionListener();
                restartUnfinished(jobs);
                return;
            }
            showReceiverAlert(std::dynamic_pointer_cast<AlertReceiver>(screen), platform::L("connect_camera_error"),
                              alertTag);
        });
    });
}

}  // namespace tavrix
