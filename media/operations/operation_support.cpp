// The operations' shared pieces: progress box, queue release.
#include "operations/operation_support.h"

#include <tavrix_app/session/camera_port.h>

#include <platform/strings.h>

namespace tavrix {
using namespace platform::ui;

// Prefers the registered CustomProgressView instance and falls back to a plain one. Cancel reaches
// the operation only while the weak reference still locks.
std::shared_ptr<CustomProgressView> makeProgressDialog(std::weak_ptr<CancelTarget> operation)
{
    std::shared_ptr<CustomProgressView> dialog = CustomProgressView::instanceView();
    if (!dialog)
        dialog = std::make_shared<CustomProgressView>();
    dialog->setOperationDelegate(std::move(operation));
    return dialog;
}

// camera->answers() runs on a global queue at default priority, and the result is posted to the
// main queue. The main queue and camera port are captured by value, so the context itself is not
// needed later.
void askWhetherCameraAnswers(const AppContext &context, std::function<void(bool answers)> then)
{
    context.globalQueues()->async(platform::QueuePriority::Default,
                                  [then = std::move(then), main = context.mainQueue(), camera = context.cameraPort()] {
                                      const bool answers = camera->answers();
                                      main->post([then, answers] { then(answers); });
                                  });
}

// For 3 and 10 this gives "3/10".
std::string countText(long long index, long long total)
{
    return std::to_string(index) + "/" + std::to_string(total);
}

// The texts and a zero bar are set even without a screen, so the box is ready if it is shown
// later.
void showProgressDialog(CustomProgressView &dialog, Screen *screen, const Window *window, const std::string &title,
                        int index, int total)
{
    dialog.titleLabel->text = platform::L(title);
    dialog.cancelButton->title = platform::L("cancel_string");
    dialog.percentLabel->text = countText(index, total);
    dialog.progressBar->progress = 0;
    if (!screen)
        return;
    View &view = *screen->view();
    Rect frame = view.frame();
    const bool landscape = window && (window->orientation() & kOrientationMaskLandscape) != 0;
    // In landscape a 768×1024 frame is treated as 1024×768 before centring.
    if (landscape && frame.height() > frame.width())
        frame = Rect{{0, 0}, {frame.height(), frame.width()}};
    // The box keeps its own size, centred in the screen's frame.
    const Size box = dialog.frame().size;
    // In a 1024×768 frame, a 300×100 box gets its origin at (362, 334).
    dialog.setFrame(Rect{{(frame.width() - box.width) / 2, (frame.height() - box.height) / 2}, box});
    // Removing the box first means that showing it again moves it instead of adding it twice.
    dialog.removeFromSuperview();
    view.addSubview(dialog.shared_from_this());
}

void releaseQueue(const AppContext &context, std::shared_ptr<platform::OperationQueue> queue)
{
    if (!queue)
        return;
    // Pending tasks are cancelled here on the caller's thread. The queue's last reference is
    // dropped later on a low-priority global queue.
    queue->cancelAll();
    context.globalQueues()->async(platform::QueuePriority::Low, [queue = std::move(queue)]() mutable {
        queue.reset();  // joins the workers here
    });
}

}  // namespace tavrix
