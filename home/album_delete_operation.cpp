/*
 * Runs the album's delete job as a chain of main-queue steps. startDelete records the pool's size
 * and, when a progress box can be made, centres it over the screen. It then calls step, which
 * takes the pool's last item, deletes it from the local library if it is local media, updates the
 * count and posts itself again 300 ms later. A started run ends with either reportFinished or
 * reportCancelled, after the box is closed. The job must be owned by a shared_ptr, since
 * shared_from_this gives both the box's cancel target and the queued step's self-reference.
 */
#include <home/album_delete_operation.h>

#include <media/lists/local_media_manager.h>

#include <platform/log.h>
#include <platform/main_queue.h>
#include <platform/strings.h>

namespace tavrix {
using namespace platform::ui;

AlbumDeleteOperation::AlbumDeleteOperation(EditPool &pool, std::weak_ptr<Screen> screen)
    : pool_(pool), screen_(std::move(screen))
{
}

void AlbumDeleteOperation::startDelete()
{
    reportStarted();
    total_ = pool_.size();
    done_ = 0;
    // An empty pool finishes at once, with no box and no step, so the caller's finished handler
    // still runs.
    if (total_ == 0) {
        reportFinished();
        return;
    }
    progress_ = CustomProgressView::instanceView();
    if (progress_) {
        progress_->titleLabel->text = platform::L("delete_file");
        progress_->cancelButton->title = platform::L("cancel_string");
        // Registering the job as the box's cancel target routes the cancel button to
        // operationCancel.
        std::shared_ptr<CancelTarget> target = shared_from_this();
        progress_->setOperationDelegate(target);
        showCount();
        if (auto screen = screen_.lock()) {
            View &root = *screen->view();
            Rect frame = progress_->frame();
            // Centres the box, e.g. a 200×100 box on a 320×480 root gets the origin (60, 190).
            frame.origin = {(root.bounds().size.width - frame.size.width) / 2,
                            (root.bounds().size.height - frame.size.height) / 2};
            progress_->setFrame(frame);
            root.addSubview(progress_);
        }
    }
    step();
}

// Only raises the flag: the next step, at most 300 ms later, closes the box and reports the
// cancel.
void AlbumDeleteOperation::operationCancel() { cancelled_ = true; }

void AlbumDeleteOperation::showCount()
{
    if (!progress_)
        return;
    progress_->percentLabel->text = std::to_string(done_) + "/" + std::to_string(total_);
    // A zero total shows 0 rather than dividing by zero.
    progress_->progressBar->progress = total_ ? double(done_) / double(total_) : 0;
}

void AlbumDeleteOperation::closeProgress()
{
    if (progress_)
        progress_->removeFromSuperview();
    progress_.reset();
}

void AlbumDeleteOperation::step()
{
    if (cancelled_) {
        closeProgress();
        reportCancelled();
        return;
    }
    // A null item means the pool ran dry, which ends the job as finished.
    MediaPtr item = pool_.takeLast();
    if (!item) {
        closeProgress();
        reportFinished();
        return;
    }
    // Items that are not LocalMedia leave the pool without being deleted, and a failed delete is
    // only logged; both still count as done.
    if (auto local = std::dynamic_pointer_cast<LocalMedia>(item)) {
        if (!LocalMediaManager::sharedLibrary().deleteLocalItem(*local))
            platform::logLine("album delete: %s not removed", local->asset().name.c_str());
    }
    ++done_;
    showCount();
    // Stopping here ends the job right after the last item, instead of one more step 300 ms later.
    if (pool_.empty()) {
        closeProgress();
        reportFinished();
        return;
    }
    // The job holds itself through the queued step so that it outlives its caller's reference.
    auto self = std::static_pointer_cast<AlbumDeleteOperation>(shared_from_this());
    platform::MainQueue::shared().postAfter(std::chrono::milliseconds(300), [self] { self->step(); });
}

}  // namespace tavrix
