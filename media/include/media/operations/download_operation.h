// DownloadOperation: copies camera files into the photo library and the application's album
// ("Tavrix 360") one at a time, behind a progress box over the screen that started it.
//
// The pool is the caller's own edit pool (the camera list's selection, or a one-item pool of a
// browser); the worker takes its items from the end through the pool's locked operations, so
// the k-th file of n is the pool's k-th from last and the box reads "k/n". Each file goes to
// Documents/Downloads/<handle>/<plain name> (a stale file there is removed first, so a
// transfer never resumes onto an earlier partial download), is imported as an image asset
// (camera photo) or video asset (camera video) at the camera's date, and is removed again,
// whatever the outcome. A camera video's side file (Documents/DB/<asset name>.QZ) carries the
// last 8000 bytes of the downloaded file by its real size, zero-padded when it is shorter, and
// is named after the asset the import created.
//
// A run ends once, through one block: finished (the pool worked off; failures are counted),
// failed (the one file of a one-file pool did not arrive, a pause included), or cancelled (the
// box's cancel button). A pause (going to the background) aborts the transfer in progress,
// which then counts as failed; a restart goes on with the items left.
//
// Threads: start, cancel, pause, restart and every block run on the main thread. The worker
// and the 1 s progress poller run on the operation's own queue of two; the path and size of
// the file in work are shared under a mutex, the counters are atomic.
#pragma once

#include <media/lists/edit_pool.h>
#include <media/media_seams.h>

#include <tavrix_app/session/base_operation.h>
#include <tavrix_app/shell/app_context.h>
#include <tavrix_app/shell/custom_progress_view.h>
#include <tavrix_app/shell/seams.h>

#include <platform/photo_library.h>
#include <platform/queues.h>
#include <platform/ui/screen.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tavrix {

class CameraMedia;
class CameraPort;
class CameraFileOperation;

class DownloadOperation : public CameraFileDownload {
public:
    static constexpr std::chrono::milliseconds kPollInterval{1000};

    /// `pool` is the caller's pool, consumed from its end. The operation keeps the pointer: a
    /// pool that is not process-wide is owned through it. `context` is the starting screen's:
    /// its main queue gets the reports, its global queues release the workers', its window
    /// places the box, its photo library takes the files and its media seams pause the poller.
    /// The files come through `camera` (null: the context's port), whose file operation each
    /// start or restart takes once for its run.
    DownloadOperation(std::shared_ptr<EditPool> pool, AppContextRef context, std::shared_ptr<CameraPort> camera = nullptr);
    /// For a list's own pool, which lives for the process.
    static std::shared_ptr<DownloadOperation> initWithOperationArray(EditPool &pool, AppContextRef context,
                                                                     std::shared_ptr<CameraPort> camera = nullptr);
    static std::shared_ptr<DownloadOperation> initWithOperationArray(std::shared_ptr<EditPool> pool,
                                                                     AppContextRef context,
                                                                     std::shared_ptr<CameraPort> camera = nullptr);
    ~DownloadOperation() override;

    void setControllerRef(std::weak_ptr<platform::ui::Screen> screen) { controllerRef_ = std::move(screen); }
    /// The album that receives the assets; without one the asset goes to the library alone and
    /// no side file is written.
    void setSelfCollection(std::optional<platform::PhotoCollection> album) { selfCollection_ = std::move(album); }

    /// Shows the box ("downloading", "1/n") and starts the worker and the poller. Main thread.
    void startDownload() override;
    /// The box's cancel: stops the work, removes the box, runs the cancel block.
    void operationCancel() override;
    /// Going to the background: cancelOperation (the box stays, no block runs).
    void operationPaused() override;
    /// Goes on with the items left; the counters carry on. Main thread.
    void operationRestart() override;
    /// Stops the worker and the poller and aborts the transfer in progress. The box stays.
    void cancelOperation();

    int successCount() const override { return successCount_.load(); }
    /// A file of this run failed on a full disk (its transfer's write or its import). Any thread.
    bool diskFull() const override { return diskFull_.load(); }
    int totalCount() const { return totalCount_; }
    int currentIndex() const { return currentIndex_.load(); }
    std::size_t getPoolSize() const { return pool_ ? pool_->size() : 0; }
    std::string downloadFilePath() const;
    std::uint64_t downloadFileSize() const;
    std::shared_ptr<CustomProgressView> progressDialog() const { return progressDialog_; }

    /// The progress fraction the poller shows: `have` of `want` bytes, 0 when `want` is 0,
    /// clamped to 0..1.
    static float progressFraction(std::uint64_t have, std::uint64_t want);
    /// Seconds since the epoch of a camera date ("yyyyMMdd" then optionally "T" or a space
    /// and "HHmmss"), in local time; nothing when the text does not start so.
    static std::optional<std::int64_t> cameraDateSeconds(const std::string &date);

    // The two tasks' bodies (their queue's threads).
    /// `stop` is the run's own cancel, which its transfers see even before they begin.
    void runWorker(const platform::Operation &task, std::uint64_t generation, const std::atomic<bool> &stop);
    void runPoller(const platform::Operation &task);

    /// A new queue of two (the old one released); the box, made once.
    void initial();

protected:
    /// Shows "k/n" of the file in work and the fraction on the bar (main thread).
    virtual void updateProgress(float fraction);

private:
    struct Resolved {};  // the context is not null
    DownloadOperation(std::shared_ptr<EditPool> pool, AppContextRef context, std::shared_ptr<CameraPort> camera,
                      Resolved);

    void enqueueTasks();
    void closeDialog();
    // Main thread.
    void finishDownload(std::uint64_t generation);
    void failedDownload(std::uint64_t generation);
    // Worker.
    bool importFile(const CameraMedia &item, const std::filesystem::path &path);
    void setFileInWork(std::string path, std::uint64_t size);
    /// The file operation of the current run (taken at its start).
    std::shared_ptr<CameraFileOperation> files() const;
    void postProgress(float fraction);

    const std::shared_ptr<EditPool> pool_;
    const AppContextRef context_;
    const std::shared_ptr<const MediaSeams> media_;
    const std::shared_ptr<CameraPort> camera_;
    const int totalCount_;
    std::atomic<int> successCount_{0};
    std::atomic<int> currentIndex_{0};
    std::atomic<bool> userCancelled_{false};
    std::atomic<bool> diskFull_{false};
    std::weak_ptr<platform::ui::Screen> controllerRef_;
    std::optional<platform::PhotoCollection> selfCollection_;  // set before the start

    mutable std::mutex fileMutex_;  // guards downloadFilePath_, downloadFileSize_ and files_
    std::shared_ptr<CameraFileOperation> files_;
    std::string downloadFilePath_;
    std::uint64_t downloadFileSize_ = 0;

    // Main thread only.
    std::uint64_t generation_ = 0;  // one per start or restart: late reports of an earlier one are dropped
    std::shared_ptr<platform::OperationQueue> downloadTaskGroup_;
    std::shared_ptr<std::atomic<bool>> runStop_;  // the current run's stop, set by cancelOperation
    std::shared_ptr<CustomProgressView> progressDialog_;
};

/// The camera video player's download seam: this operation over the one file, its box over the
/// player, into the album. The program's seams hold it.
CameraFileDownloadMaker mediaCameraFileDownloadMaker();

}  // namespace tavrix
