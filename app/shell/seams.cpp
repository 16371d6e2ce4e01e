// The shell's seams.
#include <tavrix_app/shell/seams.h>

namespace tavrix {

void AppSeams::presentShareSheet(const std::vector<std::string> &fileUrls, std::function<void()> completion,
                                 std::shared_ptr<platform::ui::View> anchor) const
{
    // With no presenter the completion still runs, at once, so a caller waiting on it goes on; an
    // empty completion is skipped.
    if (shareSheetPresenter)
        shareSheetPresenter(fileUrls, std::move(completion), std::move(anchor));
    else if (completion)
        completion();
}

std::shared_ptr<DeleteJob> AppSeams::makeDeleteOperation(EditPool &pool,
                                                         const std::shared_ptr<platform::ui::Screen> &screen,
                                                         const std::shared_ptr<const AppContext> &context) const
{
    // Null when no maker is set; callers must handle a missing job.
    return deleteOperationMaker ? deleteOperationMaker(pool, screen, context) : nullptr;
}

std::optional<CameraFileSelection> AppSeams::selectedCameraFile() const
{
    // No source set means no selection.
    return selectedCameraFileSource ? selectedCameraFileSource() : std::nullopt;
}

std::shared_ptr<AlbumVideoItem> AppSeams::selectedAlbumVideo() const
{
    // Null when no source is set.
    return selectedAlbumVideoSource ? selectedAlbumVideoSource() : nullptr;
}

std::shared_ptr<CameraFileDownload> AppSeams::makeCameraFileDownload(const CameraFileSelection &file,
                                                                     const std::shared_ptr<platform::ui::Screen> &screen,
                                                                     const platform::PhotoCollection &album,
                                                                     const std::shared_ptr<const AppContext> &context) const
{
    // Null when no maker is set.
    return cameraFileDownloadMaker ? cameraFileDownloadMaker(file, screen, album, context) : nullptr;
}

void AppSeams::clearThumbnailCaches() const
{
    // Without a clearer nothing is cleared.
    if (thumbnailCacheClearer)
        thumbnailCacheClearer();
}

AppSeamsRef seamsOrNone(AppSeamsRef seams)
{
    // A null argument becomes a default-made AppSeams, so holders can call these methods without
    // checking for null.
    return seams ? std::move(seams) : std::make_shared<const AppSeams>();
}

}  // namespace tavrix
