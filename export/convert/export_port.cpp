// The export flow's port over the screen's ControlCenter (see export_port.h).
#include "convert/export_port.h"

#include <export/convert/convert_view_controller.h>

#include <media/lists/local_media_manager.h>
#include <media/media_libraries.h>
#include <tavrix_app/shell/app_delegate.h>
#include <tavrix_app/shell/utils.h>

#include <platform/log.h>
#include <platform/main_queue.h>
#include <platform/notification_center.h>
#include <platform/photo_library.h>

#include <filesystem>
#include <optional>
#include <utility>

namespace tavrix {

ControlCenterExportPort::ControlCenterExportPort(std::shared_ptr<ControlCenter> controller, AppContextRef context)
    : controller_(std::move(controller)), context_(requireContext(std::move(context))),
      center_(context_->notificationCenter())
{
}

ControlCenterExportPort::~ControlCenterExportPort()
{
    endProgressReports();
}

void ControlCenterExportPort::start(const ExportRequest &request, std::function<void()> finished,
                                    std::function<void(double)> progress)
{
    controller_->setFinishBlock(std::move(finished));
    if (request.video) {
        controller_->setStartTime(request.startTime);
        controller_->setEndTime(request.endTime);
        // The transcoder's reports are posted on this port's centre, which it holds until it
        // ends them.
        controller_->setProgressCallback(post_convert_progress, center_.get());
        reporting_ = true;
    }
    controller_->setOutputPath(request.outputPath);
    controller_->setTransQuality(request.quality);
    controller_->setTransAngle(request.rotation);
    controller_->setMarkData(request.markData);
    // Observed before the start, so the export's first report is not missed.
    center_->removeAll(this);
    center_->addObserver(
        kConvertProgressNotification, this, [progress = std::move(progress)](const platform::Notification &n) {
            if (const float *percent = std::any_cast<float>(&n.object))
                progress(double(*percent));
        });
    // A program that ends while the export runs stops it and waits for it first: its worker
    // would otherwise go on writing the file while the process tears down.
    center_->addObserver(platform::kWillTerminateNotification, this,
                         [controller = std::weak_ptr<ControlCenter>(controller_)](const platform::Notification &) {
                             if (auto c = controller.lock(); c && !c->stopAndWait(std::chrono::seconds(10)))
                                 platform::logLine("export: still running as the program ends");
                         });
    controller_->startTranscode({request.media});
}

void ControlCenterExportPort::stop()
{
    controller_->stop();
}

bool ControlCenterExportPort::isRunning() const
{
    return controller_->isRunning();
}

ExportEnd ControlCenterExportPort::lastEnd() const
{
    switch (controller_->transState()) {
    case TransStateDone:
        return ExportEnd::Done;
    case TransStateFailed:
        return controller_->lastFailureDiskFull() ? ExportEnd::DiskFull : ExportEnd::Failed;
    default:
        return ExportEnd::Stopped;
    }
}

void ControlCenterExportPort::endProgressReports()
{
    center_->removeAll(this);
    // The export has ended (or never ran): the transcoder no longer names the centre.
    if (std::exchange(reporting_, false))
        controller_->setProgressCallback(nullptr, nullptr);
}

void ControlCenterExportPort::reportProgress(double percent)
{
    post_convert_progress(center_.get(), float(percent));
}

void ControlCenterExportPort::removeFile(const std::string &path)
{
    Utils::removeLocalFile(path);
}

bool ControlCenterExportPort::fileExists(const std::string &path)
{
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

std::function<bool()> ControlCenterExportPort::albumSave(const std::string &path, bool photo)
{
    auto library = context_->photoLibrary();
    AppDelegate *app = context_->application();
    std::optional<platform::PhotoCollection> album = app ? app->albumCollection() : std::nullopt;
    const auto kind = photo ? platform::PhotoAssetKind::Image : platform::PhotoAssetKind::Video;
    LocalMediaManager *const albumList = &albumListOf(*mediaSeamsOf(*context_));
    return [library, album, albumList, kind, path, main = context_->mainQueue()] {
        std::string error;
        // The export is this program's own file and stays for the share: the album's file is the
        // same file under the album's name where it can be, not a second copy.
        const bool saved = library && album &&
                           library->addAsset(album->id, path, kind, std::nullopt, &error,
                                             platform::AddSource::OwnKeptFile)
                                   .id != 0;
        if (!saved)
            platform::logLine("export: %s was made but the album did not take it: %s", path.c_str(), error.c_str());
        else  // the album has one more item: the lists and the browser below show it
            main->post([albumList] { albumList->reloadData(); });
        return saved;
    };
}

}  // namespace tavrix
