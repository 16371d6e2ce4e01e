// The download operation: worker, poller, import and side file, and the one end per run.
//
// Index: ---- Tasks ---- ---- Life cycle (main thread) ---- ---- Worker ---- ---- Poller ----
#include <media/operations/download_operation.h>

#include <media/cache/mark_data_files.h>
#include <media/items/common_media.h>
#include "operations/download_name.h"
#include "operations/operation_support.h"

#include <tavrix_app/session/camera_port.h>
#include <tavrix_app/shell/app_context.h>

#include <platform/data_folder.h>
#include <platform/fileio.h>
#include <platform/log.h>
#include <platform/paths.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstring>
#include <ctime>
#include <system_error>

namespace tavrix {
namespace fs = std::filesystem;

namespace {

// ---- Tasks ----

class DownloadTask : public platform::Operation {
public:
    // The worker's queue operation. It holds the operation strongly, together with the generation
    // and stop flag of the run that enqueued it.
    DownloadTask(std::shared_ptr<DownloadOperation> mainRef, std::uint64_t generation,
                 std::shared_ptr<const std::atomic<bool>> stop)
        : mainRef_(std::move(mainRef)), generation_(generation), stop_(std::move(stop))
    {
    }

protected:
    // Passes the stop flag by reference. The flag stays alive because stop_ shares its ownership,
    // even after enqueueTasks swaps runStop_ for a newer run.
    void main() override { mainRef_->runWorker(*this, generation_, *stop_); }

private:
    std::shared_ptr<DownloadOperation> mainRef_;
    std::uint64_t generation_;
    std::shared_ptr<const std::atomic<bool>> stop_;  // the run's, set by cancelOperation
};

// The poller runs beside the worker on the queue's second thread. It carries no generation because
// it only posts progress, never an end.
class PercentTask : public platform::Operation {
public:
    explicit PercentTask(std::shared_ptr<DownloadOperation> mainRef) : mainRef_(std::move(mainRef)) {}

protected:
    void main() override { mainRef_->runPoller(*this); }

private:
    std::shared_ptr<DownloadOperation> mainRef_;
};

}  // namespace

// Without an explicit camera the context's camera port is used, so camera_ comes from one of the
// two.
DownloadOperation::DownloadOperation(std::shared_ptr<EditPool> pool, AppContextRef context,
                                     std::shared_ptr<CameraPort> camera)
    : DownloadOperation(std::move(pool), requireContext(std::move(context)), std::move(camera), Resolved{})
{
}

DownloadOperation::DownloadOperation(std::shared_ptr<EditPool> pool, AppContextRef context,
                                     std::shared_ptr<CameraPort> camera, Resolved)
    : CameraFileDownload(context->mainQueue()), pool_(std::move(pool)), context_(std::move(context)),
      media_(mediaSeamsOf(*context_)), camera_(camera ? std::move(camera) : context_->cameraPort()),
      totalCount_(pool_ ? static_cast<int>(pool_->size()) : 0)
{
}

std::shared_ptr<DownloadOperation> DownloadOperation::initWithOperationArray(EditPool &pool, AppContextRef context,
                                                                             std::shared_ptr<CameraPort> camera)
{
    // The lists' pools live for the process: an alias that owns nothing.
    return initWithOperationArray(std::shared_ptr<EditPool>(std::shared_ptr<void>(), &pool), std::move(context),
                                  std::move(camera));
}

// initial() needs weak_from_this, so it runs only after make_shared has built the object.
std::shared_ptr<DownloadOperation> DownloadOperation::initWithOperationArray(std::shared_ptr<EditPool> pool,
                                                                             AppContextRef context,
                                                                             std::shared_ptr<CameraPort> camera)
{
    auto operation = std::make_shared<DownloadOperation>(std::move(pool), std::move(context), std::move(camera));
    operation->initial();
    return operation;
}

// The queue is joined away from this thread, which may be one of the queue's own workers dropping
// the last reference.
DownloadOperation::~DownloadOperation()
{
    releaseQueue(*context_, std::move(downloadTaskGroup_));
}

// The worker writes the path and size under fileMutex_ while the poller reads them, so both
// accessors copy them under the same lock.
std::string DownloadOperation::downloadFilePath() const
{
    std::lock_guard lock(fileMutex_);
    return downloadFilePath_;
}

std::uint64_t DownloadOperation::downloadFileSize() const
{
    std::lock_guard lock(fileMutex_);
    return downloadFileSize_;
}

void DownloadOperation::setFileInWork(std::string path, std::uint64_t size)
{
    std::lock_guard lock(fileMutex_);
    downloadFilePath_ = std::move(path);
    downloadFileSize_ = size;
}

std::shared_ptr<CameraFileOperation> DownloadOperation::files() const
{
    std::lock_guard lock(fileMutex_);
    return files_;
}

// For 3 MB of 12 MB this gives 0.25. A file that grows past the expected size stays at 1, and an
// unknown size (0) gives 0.
float DownloadOperation::progressFraction(std::uint64_t have, std::uint64_t want)
{
    if (want == 0)
        return 0.0f;
    const double fraction = static_cast<double>(have) / static_cast<double>(want);
    return static_cast<float>(std::clamp(fraction, 0.0, 1.0));
}

// Reads "YYYYMMDD", optionally followed by 'T' or a space and "HHMMSS". A bad date part gives
// nullopt. A bad time part keeps the date and uses midnight.
std::optional<std::int64_t> DownloadOperation::cameraDateSeconds(const std::string &date)
{
    // Reads exactly n decimal digits starting at `at`; a string too short or any non-digit makes
    // it fail.
    auto digits = [&](std::size_t at, std::size_t n, int *out) {
        if (date.size() < at + n)
            return false;
        int value = 0;
        for (std::size_t i = at; i < at + n; ++i) {
            if (!std::isdigit(static_cast<unsigned char>(date[i])))
                return false;
            value = value * 10 + (date[i] - '0');
        }
        *out = value;
        return true;
    };
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!digits(0, 4, &year) || !digits(4, 2, &month) || !digits(6, 2, &day))
        return std::nullopt;
    // Day 31 passes for every month, and mktime then normalises it, so month 2 day 31 becomes a
    // day early in month 3.
    if (month < 1 || month > 12 || day < 1 || day > 31)
        return std::nullopt;
    if (date.size() > 8 && (date[8] == 'T' || date[8] == ' ')) {
        // A second of 60 is allowed for a leap second. Any invalid time field zeroes all three
        // fields, not just the bad one.
        if (!digits(9, 2, &hour) || !digits(11, 2, &minute) || !digits(13, 2, &second) || hour > 23 || minute > 59 ||
            second > 60)
            hour = minute = second = 0;
    }
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // The fields are taken as local time, and -1 lets mktime decide whether daylight saving
    // applies.
    tm.tm_isdst = -1;
    const std::time_t when = std::mktime(&tm);
    // mktime returns -1 when it cannot represent the time.
    if (when == static_cast<std::time_t>(-1))
        return std::nullopt;
    return static_cast<std::int64_t>(when);
}

// ---- Life cycle (main thread) ----

void DownloadOperation::initial()
{
    // Two workers let the downloader and the progress poller run at the same time.
    releaseQueue(*context_, std::move(downloadTaskGroup_));
    downloadTaskGroup_ = std::make_shared<platform::OperationQueue>(2);
    if (!progressDialog_)
        progressDialog_ = makeProgressDialog(weak_from_this());
}

void DownloadOperation::enqueueTasks()
{
    auto self = std::static_pointer_cast<DownloadOperation>(shared_from_this());
    ++generation_;
    {
        // The run's file operation: its files go to it.
        std::lock_guard lock(fileMutex_);
        // Swapped under fileMutex_ because a worker of an earlier run may still be reading
        // files(). Each worker takes its snapshot once, at the start of its pass.
        files_ = camera_->fileOperation();
    }
    // Each run has its own stop: a worker of an earlier run still ending keeps that run's.
    runStop_ = std::make_shared<std::atomic<bool>>(false);
    downloadTaskGroup_->addOperation(std::make_shared<DownloadTask>(self, generation_, runStop_));
    downloadTaskGroup_->addOperation(std::make_shared<PercentTask>(self));
}

// userCancelled_ is cleared before tasks are enqueued, so a cancel from the previous run cannot
// hide this run's failure.
void DownloadOperation::startDownload()
{
    if (!downloadTaskGroup_)
        initial();
    if (progressDialog_) {
        auto screen = controllerRef_.lock();
        showProgressDialog(*progressDialog_, screen.get(), context_->keyWindow(), "downloading", 1, totalCount_);
    }
    reportStarted();
    userCancelled_ = false;
    rearm();
    enqueueTasks();
}

void DownloadOperation::updateProgress(float fraction)
{
    if (!progressDialog_)
        return;
    // The count comes from currentIndex_, which the worker sets, while the fraction comes from the
    // poller or the worker's reset to 0 at each new file.
    progressDialog_->percentLabel->text = countText(currentIndex_.load(), totalCount_);
    progressDialog_->progressBar->progress = fraction;
}

void DownloadOperation::closeDialog()
{
    if (progressDialog_)
        progressDialog_->removeFromSuperview();
    progressDialog_.reset();
}

// Runs on the main thread. Stale generations and posts arriving after a cancel are dropped, so
// each run reports one end.
void DownloadOperation::finishDownload(std::uint64_t generation)
{
    if (generation != generation_ || isFinished())
        return;
    closeDialog();
    releaseQueue(*context_, std::move(downloadTaskGroup_));
    reportFinished();
}

void DownloadOperation::failedDownload(std::uint64_t generation)
{
    if (generation != generation_ || isFinished())
        return;
    closeDialog();
    releaseQueue(*context_, std::move(downloadTaskGroup_));
    reportFailed();
}

// userCancelled_ is set before the queue is released. The worker sees it when the only file's
// transfer aborts, so it posts no failure after this cancel.
void DownloadOperation::operationCancel()
{
    if (isFinished())
        return;
    userCancelled_ = true;
    cancelOperation();
    closeDialog();
    reportCancelled();
}

// A pause leaves userCancelled_ false. For a single-file run, the aborted transfer is then
// reported as failedDownload.
void DownloadOperation::operationPaused()
{
    cancelOperation();
}

void DownloadOperation::cancelOperation()
{
    if (!downloadTaskGroup_)
        return;  // nothing runs
    // Ends the run's transfer, whether it runs or the worker is just about to start it (past its
    // own check of the queue's cancel): its downloadFile then fails and the worker removes the
    // partial file and stops. The library's own cancel would be lost on a transfer not yet begun.
    if (runStop_)
        runStop_->store(true);
    releaseQueue(*context_, std::move(downloadTaskGroup_));
}

// Starts with a new queue, a new stop flag and a new generation. The file taken before the pause
// has already left the pool and is not retried.
void DownloadOperation::operationRestart()
{
    if (isFinished())
        return;
    initial();
    userCancelled_ = false;
    rearm();
    enqueueTasks();
}

// Holds the operation weakly, so progress posted after the operation is gone is dropped.
void DownloadOperation::postProgress(float fraction)
{
    std::weak_ptr<BaseOperation> weak = weak_from_this();
    mainQueue()->post([weak, fraction] {
        if (auto self = std::static_pointer_cast<DownloadOperation>(weak.lock()))
            self->updateProgress(fraction);
    });
}

// ---- Worker ----

void DownloadOperation::runWorker(const platform::Operation &task, std::uint64_t generation,
                                  const std::atomic<bool> &stop)
{
    // Only ever set for a run of exactly one item.
    bool oneFileFailed = false;
    const fs::path documents = platform::Paths::documents();
    const std::shared_ptr<CameraFileOperation> files = this->files();
    while (!task.isCancelled()) {
        MediaPtr item = pool_ ? pool_->takeLast() : nullptr;
        if (!item)
            break;
        // Same 1-based index as the delete: the count of items taken so far out of totalCount_.
        currentIndex_ = totalCount_ - static_cast<int>(pool_->size());
        postProgress(0.0f);
        // An item that is not a CameraMedia, or that has no camera file, is skipped. It fails the
        // run only when it is the only item.
        auto camera = std::dynamic_pointer_cast<CameraMedia>(item);
        const WcamFile *file = camera ? camera->iFile() : nullptr;
        if (!file) {
            oneFileFailed = totalCount_ == 1;
            continue;
        }
        const fs::path path = tavrix::downloadFilePath(documents, static_cast<std::uint32_t>(file->getHandle()), file->getName());
        std::error_code ec;
        platform::createPrivateFolders(path.parent_path());
        // Never resume onto what an earlier attempt left: the library would splice the new
        // file onto it, or take a file of the camera's size as already complete.
        platform::removeRegularFile(path);
        // Publishing the path here lets the poller start sizing the file as soon as the transfer
        // creates it.
        setFileInWork(path.string(), file->getSize());
        int localError = 0;
        bool arrived = false;
        // Without a file operation no transfer happens. `arrived` stays false and localError stays
        // 0, so nothing is logged and disk-full is not set.
        if (!task.isCancelled() && files) {
            cameraTransferStarts(*media_, file->getName());
            // A cancel from here on reaches this transfer through the run's stop.
            arrived = files->downloadFile(*file, path.string(), &localError, &stop);
        }
        if (!arrived && localError != 0)
            platform::logLine("download: cannot write %s: %s", path.filename().c_str(), std::strerror(localError));
        // diskFull_ is only ever set in this file, never cleared, so one full-disk file marks the
        // whole run.
        if (!arrived && (localError == ENOSPC || localError == EDQUOT))
            diskFull_ = true;
        if (arrived) {
            // A failed import is not counted as a success but does not end the run. Only a missing
            // transfer fails a single-file run.
            if (importFile(*camera, path))
                ++successCount_;
        } else if (totalCount_ == 1 && !userCancelled_) {
            oneFileFailed = true;  // a failure, or a pause, of the only file
        }
        // The path is cleared before the file is removed, so the poller stops sizing it. The
        // removal also covers partial files and failed imports, since a successful import has
        // already moved the file away.
        setFileInWork("", 0);
        platform::removeRegularFile(path);
        // The error_code overload makes a folder that is not empty, or already gone, raise
        // nothing.
        fs::remove(path.parent_path(), ec);  // the handle's folder, when empty
    }

    std::weak_ptr<BaseOperation> weak = weak_from_this();
    // A failure is posted only for a lone item not cancelled by the user. Otherwise a finish is
    // posted unless the queue was cancelled, so a paused or cancelled multi-item run posts no end.
    if (oneFileFailed && !userCancelled_) {
        mainQueue()->post([weak, generation] {
            if (auto self = std::static_pointer_cast<DownloadOperation>(weak.lock()))
                self->failedDownload(generation);
        });
    } else if (!task.isCancelled()) {
        mainQueue()->post([weak, generation] {
            if (auto self = std::static_pointer_cast<DownloadOperation>(weak.lock()))
                self->finishDownload(generation);
        });
    }
}

// Returns true for items that are neither photo nor video, since there is nothing to import.
bool DownloadOperation::importFile(const CameraMedia &item, const fs::path &path)
{
    platform::PhotoAssetKind kind;
    switch (item.mediaType()) {
    case MarkCameraPhoto: kind = platform::PhotoAssetKind::Image; break;
    case MarkCameraVideo: kind = platform::PhotoAssetKind::Video; break;
    default: return true;  // another kind of file: nothing to import, nothing failed
    }
    std::shared_ptr<platform::PhotoLibrary> library = context_->photoLibrary();
    if (!library) {
        platform::logLine("download: no photo library for %s", path.filename().c_str());
        return false;
    }
    std::string error;
    // Without an album the asset is added with collection 0.
    const std::int64_t collection = selfCollection_ ? selfCollection_->id : 0;
    // The download is this program's own file: it becomes the album's (renamed, not copied).
    const platform::AddedAsset added = library->addAsset(collection, path, kind, cameraDateSeconds(item.iFile()->getDate()),
                                                         &error, platform::AddSource::OwnFile);
    // An id of 0 means the library refused the asset; `error` then holds its cause.
    if (added.id == 0) {
        platform::logLine("download: import of %s failed: %s", path.filename().c_str(), error.c_str());
        // The library's causes carry the system's words for the error.
        for (int full : {ENOSPC, EDQUOT})
            if (error.find(std::strerror(full)) != std::string::npos)
                diskFull_ = true;
        return false;
    }
    // The side file carries the name the import gave this asset, not the newest asset's.
    if (kind == platform::PhotoAssetKind::Video && selfCollection_) {
        if (!writeSideFileFromVideo(added.name, added.path))
            platform::logLine("download: no side file for %s", added.name.c_str());
    }
    return true;
}

// ---- Poller ----

void DownloadOperation::runPoller(const platform::Operation &task)
{
    while (!task.isCancelled()) {
        // Sleeps first, so the first reading comes one kPollInterval after the pass begins.
        operationSleep(*media_, kPollInterval);
        if (task.isCancelled())
            break;
        std::string path;
        std::uint64_t want = 0;
        {
            std::lock_guard lock(fileMutex_);
            path = downloadFilePath_;
            want = downloadFileSize_;
        }
        // The path is empty between files and after the last one, so nothing is posted then.
        if (path.empty())
            continue;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0)
            continue;  // no file yet: nothing shown in this pass
        // st_size is compared with the camera's announced size; for example 6 MB of 8 MB posts
        // 0.75.
        postProgress(progressFraction(static_cast<std::uint64_t>(st.st_size), want));
    }
}

// Unlike the delete maker, this pool is created here and owned by the operation through a real
// shared_ptr.
CameraFileDownloadMaker mediaCameraFileDownloadMaker()
{
    return [](const CameraFileSelection &selection, const std::shared_ptr<platform::ui::Screen> &screen,
              const platform::PhotoCollection &album, const AppContextRef &context) -> std::shared_ptr<CameraFileDownload> {
        auto pool = std::make_shared<EditPool>();
        pool->assign({std::make_shared<CameraMedia>(selection.file)});
        auto operation = DownloadOperation::initWithOperationArray(std::move(pool), context);
        operation->setControllerRef(screen);
        operation->setSelfCollection(album);
        return operation;
    };
}

}  // namespace tavrix
