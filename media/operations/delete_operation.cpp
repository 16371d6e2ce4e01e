// The delete operation: one worker, a pause per item, one end per run.
#include <media/operations/delete_operation.h>

#include <media/items/common_media.h>
#include "operations/operation_support.h"

namespace tavrix {

namespace {

// One pass of the delete worker as a queue operation. It holds the DeleteOperation strongly, so
// the operation outlives the pass even if its owner lets go. It also keeps the generation that was
// current when the pass was enqueued.
class DeleteTask : public platform::Operation {
public:
    DeleteTask(std::shared_ptr<DeleteOperation> mainRef, std::uint64_t generation)
        : mainRef_(std::move(mainRef)), generation_(generation)
    {
    }

protected:
    // Runs on the delete queue's thread. Every report runWorker posts to the main queue carries
    // this generation, so the reports of a superseded pass are dropped.
    void main() override { mainRef_->runWorker(*this, generation_); }

private:
    std::shared_ptr<DeleteOperation> mainRef_;
    std::uint64_t generation_;
};

}  // namespace

// The tagged constructor dereferences context_ in its initialisers (mainQueue, mediaSeamsOf), so
// the context goes through requireContext before that.
DeleteOperation::DeleteOperation(std::shared_ptr<EditPool> pool, AppContextRef context)
    : DeleteOperation(std::move(pool), requireContext(std::move(context)), Resolved{})
{
}

// totalCount_ is fixed at construction and all progress derives from it. For a pool of 5, the
// first item taken leaves 4, giving index 1 and "1/5".
DeleteOperation::DeleteOperation(std::shared_ptr<EditPool> pool, AppContextRef context, Resolved)
    : DeleteJob(context->mainQueue()), pool_(std::move(pool)), context_(std::move(context)),
      media_(mediaSeamsOf(*context_)), totalCount_(pool_ ? static_cast<int>(pool_->size()) : 0)
{
}

// The aliasing shared_ptr owns nothing, so the caller must keep the pool alive for as long as the
// operation or its workers exist.
std::shared_ptr<DeleteOperation> DeleteOperation::initWithOperationArray(EditPool &pool, AppContextRef context)
{
    return initWithOperationArray(std::shared_ptr<EditPool>(std::shared_ptr<void>(), &pool), std::move(context));
}

std::shared_ptr<DeleteOperation> DeleteOperation::initWithOperationArray(std::shared_ptr<EditPool> pool,
                                                                         AppContextRef context)
{
    // initial() needs weak_from_this, which only works once make_shared has built the object, so
    // setup happens here and not in the constructor.
    auto operation = std::make_shared<DeleteOperation>(std::move(pool), std::move(context));
    operation->initial();
    return operation;
}

// Even here the queue goes through releaseQueue, because the last reference may be dropped by one
// of that queue's own workers, which cannot join itself.
DeleteOperation::~DeleteOperation()
{
    releaseQueue(*context_, std::move(deleteQueue_));
}

// Any old queue is released and replaced with a fresh one-worker queue, so items are deleted
// strictly one at a time. The dialog is made once and reused across restarts.
void DeleteOperation::initial()
{
    releaseQueue(*context_, std::move(deleteQueue_));
    deleteQueue_ = std::make_shared<platform::OperationQueue>(1);
    if (!progressDialog_)
        progressDialog_ = makeProgressDialog(weak_from_this());
}

// Bumping the generation before adding the task makes finish or failure posts from any earlier
// pass stale.
void DeleteOperation::enqueueTask()
{
    ++generation_;
    deleteQueue_->addOperation(
        std::make_shared<DeleteTask>(std::static_pointer_cast<DeleteOperation>(shared_from_this()), generation_));
}

// The queue is rebuilt only when a finish, failure or cancel released it. The dialog opens at
// "1/total" before the first item is taken.
void DeleteOperation::startDelete()
{
    reportStarted();
    if (!deleteQueue_)
        initial();
    if (progressDialog_) {
        auto screen = controllerRef_.lock();
        showProgressDialog(*progressDialog_, screen.get(), context_->keyWindow(), "delete_file", 1, totalCount_);
    }
    rearm();
    enqueueTask();
}

// For index 2 of 4 this shows "2/4" and a bar at 0.5. An empty pool (total 0) shows 0 instead of
// dividing by zero.
void DeleteOperation::updateProgress(int index)
{
    if (!progressDialog_)
        return;
    progressDialog_->percentLabel->text = countText(index, totalCount_);
    progressDialog_->progressBar->progress = totalCount_ > 0 ? double(index) / double(totalCount_) : 0.0;
}

// Safe to call repeatedly: after the first call progressDialog_ is null and nothing happens.
void DeleteOperation::closeDialog()
{
    if (progressDialog_)
        progressDialog_->removeFromSuperview();
    progressDialog_.reset();
}

// Runs on the main thread. Both checks keep a run to one end: a post from an older generation, or
// one arriving after a cancel, is ignored.
void DeleteOperation::finishDelete(std::uint64_t generation)
{
    if (generation != generation_ || isFinished())
        return;
    releaseQueue(*context_, std::move(deleteQueue_));
    closeDialog();
    reportFinished();
}

void DeleteOperation::failedDelete(std::uint64_t generation)
{
    if (generation != generation_ || isFinished())
        return;
    releaseQueue(*context_, std::move(deleteQueue_));
    closeDialog();
    reportFailed();
}

// Reports the cancel at once instead of waiting for the worker. The worker only checks for
// cancellation between items, so the item being deleted still completes.
void DeleteOperation::operationCancel()
{
    if (isFinished())
        return;
    cancelOperation();
    closeDialog();
    reportCancelled();
}

void DeleteOperation::cancelOperation()
{
    releaseQueue(*context_, std::move(deleteQueue_));
}

// A pause only stops the queue and reports nothing. Items not yet taken stay in the pool, so a
// restart continues with them.
void DeleteOperation::operationPaused()
{
    cancelOperation();
}

// A fresh queue and a new generation. Items already taken before the pause are not tried again.
void DeleteOperation::operationRestart()
{
    if (isFinished())
        return;
    initial();
    rearm();
    enqueueTask();
}

void DeleteOperation::runWorker(const platform::Operation &task, std::uint64_t generation)
{
    // Reports hold the operation weakly, so a report landing after the operation is gone does
    // nothing.
    std::weak_ptr<BaseOperation> weak = weak_from_this();
    const std::shared_ptr<platform::MainQueue> &main = mainQueue();
    auto post = [&main, weak, generation](void (DeleteOperation::*report)(std::uint64_t)) {
        main->post([weak, generation, report] {
            if (auto self = std::static_pointer_cast<DeleteOperation>(weak.lock()))
                ((*self).*report)(generation);
        });
    };
    // A pass cancelled before it began posts no end at all; the cancel has already been reported.
    if (task.isCancelled())
        return;
    // The item leaves the pool when it is taken: a restart never deletes it a second time.
    while (MediaPtr item = pool_ ? pool_->takeLast() : nullptr) {
        // The index is the 1-based count of items taken. With a total of 3, the first takeLast
        // leaves 2, so the index is 1.
        const int index = totalCount_ - static_cast<int>(pool_->size());
        currentIndex_ = index;
        const bool deleted = item->deleteSelf();
        // Only a single-item run fails on a refused delete. In a larger run a refused item is
        // skipped and the run still ends in finish.
        if (!deleted && totalCount_ == 1) {
            post(&DeleteOperation::failedDelete);
            return;  // the failure ends the run
        }
        main->post([weak, index] {
            if (auto self = std::static_pointer_cast<DeleteOperation>(weak.lock()))
                self->updateProgress(index);
        });
        // Uses the seams' sleeper when one is installed, else a real sleep of kItemPause.
        operationSleep(*media_, kItemPause);
        // Checking again after the pause lets a cancel that arrived during it stop the pass before
        // the next item is taken.
        if (task.isCancelled())
            return;
    }
    // Also reached at once when the pool is null or empty, so such a run finishes immediately.
    post(&DeleteOperation::finishDelete);
}

// Adapts the factory to DeleteJob. The pool arrives by reference, so the operation gets the
// non-owning alias and the caller's pool must outlive it.
DeleteOperationMaker mediaDeleteOperationMaker()
{
    return [](EditPool &pool, const std::shared_ptr<platform::ui::Screen> &screen,
              const AppContextRef &context) -> std::shared_ptr<DeleteJob> {
        auto operation = DeleteOperation::initWithOperationArray(pool, context);
        operation->setControllerRef(screen);
        return operation;
    };
}

}  // namespace tavrix
