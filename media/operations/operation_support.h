// What the download and delete operations share: the progress box placed over the starting screen, and the release of a worker queue away from
// its own workers.
#pragma once

#include <media/media_seams.h>

#include <tavrix_app/shell/app_context.h>
#include <tavrix_app/shell/custom_progress_view.h>

#include <platform/clock.h>
#include <platform/queues.h>
#include <platform/ui/screen.h>
#include <platform/ui/window.h>

#include <functional>
#include <memory>
#include <string>

namespace tavrix {

/// A new progress box ("CustomProgressView" when registered, else a plain one) answering
/// cancel through `operation` (held weakly).
std::shared_ptr<CustomProgressView> makeProgressDialog(std::weak_ptr<CancelTarget> operation);

/// Sets the box's title, cancel text and "%d/%d" label, centres it in the screen's view frame
/// (its sides swapped when `window` stands in landscape but the frame is taller than wide)
/// and adds it over the screen's view. Nothing more without a screen.
void showProgressDialog(CustomProgressView &dialog, platform::ui::Screen *screen, const platform::ui::Window *window,
                        const std::string &title, int index, int total);

/// "%d/%d" of the two numbers.
std::string countText(long long index, long long total);

/// After a camera action failed: whether the camera still answers a small question (a refusal
/// rather than a camera gone), asked on one of `context`'s global queues and handed to `then`
/// on its main queue. `then` holds its screen weakly; it runs once.
void askWhetherCameraAnswers(const AppContext &context, std::function<void(bool answers)> then);

/// Cancels what has not started and lets the queue's workers be joined on one of `context`'s
/// global queues: never on the calling thread, which may be the main thread (the join waits for
/// the work in progress) or one of the queue's own workers (it cannot join itself).
void releaseQueue(const AppContext &context, std::shared_ptr<platform::OperationQueue> queue);

}  // namespace tavrix
