// BaseOperation: the base of long-running jobs and stream managers. It fixes how a job reports
// its outcome (four callbacks and a finished flag) and which hooks callers may use: cancel
// (the progress box), pause going to the background and restart coming back.
//
// A run ends once: the end reports (finish, fail, cancel) check and set isFinished on the main
// queue, so a cancel while a finish is queued runs exactly one of the two blocks. rearm()
// begins a new run (a restart of finished work).
#pragma once

#include <tavrix_app/shell/custom_progress_view.h>

#include <platform/main_queue.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace tavrix {

/// Own operations by std::shared_ptr: an end reported off the main queue keeps the operation
/// alive until it ran.
class BaseOperation : public OperationCancelling, public std::enable_shared_from_this<BaseOperation> {
public:
    using Block = std::function<void()>;

    /// The end reports run on `mainQueue` (never null).
    explicit BaseOperation(std::shared_ptr<platform::MainQueue> mainQueue);
    ~BaseOperation() override = default;

    void setStartedBlock(Block block);
    void setFinishedBlock(Block block);
    void setFailedBlock(Block block);
    void setCancelBlock(Block block);

    /// The user asked to cancel. Empty in the base.
    void operationCancel() override {}
    /// Going to the background: stop so that the work can be restarted; no block runs and
    /// isFinished stays false. Empty in the base.
    virtual void operationPaused() {}
    /// Active again: resume paused work. Empty in the base.
    virtual void operationRestart() {}

    /// The run has ended (finished, failed or cancelled). Any thread.
    bool isFinished() const { return isFinished_.load(); }
    void setIsFinished(bool finished) { isFinished_ = finished; }

protected:
    /// The queue the end reports run on; subclasses post their screen updates to it. Any thread.
    const std::shared_ptr<platform::MainQueue> &mainQueue() const { return mainQueue_; }

    /// Runs the started block on this thread and marks the run as going.
    void reportStarted();
    /// End reports: from any thread; on the main queue, the first of a run sets isFinished and
    /// runs its block (when set), later ones do nothing. Called on the main thread they act at once.
    void reportFinished();
    void reportFailed();
    void reportCancelled();
    /// Begins a new run: isFinished false, the end reports armed again.
    void rearm();

private:
    enum class End { Finished, Failed, Cancelled };
    void end(End how);
    void endOnMain(End how, std::uint64_t run);

    const std::shared_ptr<platform::MainQueue> mainQueue_;
    mutable std::mutex mutex_;  // guards the blocks and run_
    Block startedBlock_, finishedBlock_, failedBlock_, cancelBlock_;
    std::uint64_t run_ = 0;
    std::atomic<bool> isFinished_{false};
};

}  // namespace tavrix
