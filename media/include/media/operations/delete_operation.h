// DeleteOperation: deletes media items one by one (camera files from the card, album items
// from the album) on one worker, with a 0.3 s pause after every item, behind a progress box
// over the screen that started it.
//
// The pool is the caller's own edit pool, taken from its end; after the k-th item of n the box
// reads "k/n" and its bar stands at k/n. A run ends once, through one block: finished (the pool
// worked off; failures of a pool of several are skipped), failed (the one item of a one-item
// pool was not deleted), or cancelled (the box's cancel button). A pause or cancel lets the item
// in work complete, with its report and pause, before the worker stops; a restart goes on with
// the items left.
//
// Threads: start, cancel, pause, restart and every block run on the main thread; the worker on
// the operation's own queue of one.
#pragma once

#include <media/lists/edit_pool.h>

#include <media/media_seams.h>

#include <tavrix_app/shell/app_context.h>
#include <tavrix_app/shell/custom_progress_view.h>
#include <tavrix_app/shell/seams.h>

#include <platform/queues.h>
#include <platform/ui/screen.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace tavrix {

class DeleteOperation : public DeleteJob {
public:
    static constexpr std::chrono::milliseconds kItemPause{300};

    /// `pool` is the caller's pool, consumed from its end; a pool that is not process-wide is
    /// owned through the pointer. `context` is the starting screen's: its main queue gets the
    /// reports, its global queues release the worker's, its window places the box and its media
    /// seams pause the worker.
    DeleteOperation(std::shared_ptr<EditPool> pool, AppContextRef context);
    static std::shared_ptr<DeleteOperation> initWithOperationArray(EditPool &pool, AppContextRef context);
    static std::shared_ptr<DeleteOperation> initWithOperationArray(std::shared_ptr<EditPool> pool,
                                                                   AppContextRef context);
    ~DeleteOperation() override;

    void setControllerRef(std::weak_ptr<platform::ui::Screen> screen) { controllerRef_ = std::move(screen); }

    /// Shows the box ("delete_file", "1/n") and starts the worker. Main thread.
    void startDelete() override;
    void operationCancel() override;
    void operationPaused() override;
    void operationRestart() override;
    /// Stops the worker after the item in work; the box stays.
    void cancelOperation();

    int currentIndex() const { return currentIndex_.load(); }
    int totalCount() const { return totalCount_; }
    std::size_t getPoolSize() const { return pool_ ? pool_->size() : 0; }
    std::shared_ptr<CustomProgressView> progressDialog() const { return progressDialog_; }

    /// The worker's body (its queue's thread).
    void runWorker(const platform::Operation &task, std::uint64_t generation);

    /// A new queue of one (the old one released); the box, made once.
    void initial();

protected:
    /// After the k-th item: "k/n" and the bar at k/n (main thread).
    virtual void updateProgress(int index);

private:
    struct Resolved {};  // the context is not null
    DeleteOperation(std::shared_ptr<EditPool> pool, AppContextRef context, Resolved);

    void enqueueTask();
    void closeDialog();
    // Main thread.
    void finishDelete(std::uint64_t generation);
    void failedDelete(std::uint64_t generation);

    const std::shared_ptr<EditPool> pool_;
    const AppContextRef context_;
    const std::shared_ptr<const MediaSeams> media_;
    const int totalCount_;
    std::atomic<int> currentIndex_{0};
    std::weak_ptr<platform::ui::Screen> controllerRef_;

    // Main thread only.
    std::uint64_t generation_ = 0;
    std::shared_ptr<platform::OperationQueue> deleteQueue_;
    std::shared_ptr<CustomProgressView> progressDialog_;
};

/// The home screen's delete seam: this operation over the album's pool, its box over `screen`.
/// The program's seams hold it; the album has no other delete job.
DeleteOperationMaker mediaDeleteOperationMaker();

}  // namespace tavrix
