// The shell's seams.
#include <tavrix_app/shell/seams.h>

#include <mutex>

namespace tavrix {
namespace {

std::mutex gMutex;  // guards every seam below
ShareSheetPresenter gShare;
DeleteOperationMaker gDelete;
SelectedCameraFileSource gCameraFile;
SelectedAlbumVideoSource gAlbumVideo;
CameraFileDownloadMaker gDownload;
std::function<void()> gClearThumbnails;

template <class T>
void store(T &slot, T value)
{
    std::lock_guard lock(gMutex);
    slot = std::move(value);
}

template <class T>
T load(const T &slot)
{
    std::lock_guard lock(gMutex);
    return slot;
}

}  // namespace

void setShareSheetPresenter(ShareSheetPresenter presenter)
{
    std::lock_guard lock(gMutex);
    gShare = std::move(presenter);
}

void presentShareSheet(const std::vector<std::string> &fileUrls, std::function<void()> completion,
                       std::shared_ptr<platform::ui::View> anchor)
{
    ShareSheetPresenter presenter;
    {
        std::lock_guard lock(gMutex);
        presenter = gShare;
    }
    if (presenter)
        presenter(fileUrls, std::move(completion), std::move(anchor));
    else if (completion)
        completion();
}

void setDeleteOperationMaker(DeleteOperationMaker maker)
{
    std::lock_guard lock(gMutex);
    gDelete = std::move(maker);
}

std::shared_ptr<DeleteJob> makeDeleteOperation(EditPool &pool, const std::shared_ptr<platform::ui::Screen> &screen)
{
    DeleteOperationMaker maker;
    {
        std::lock_guard lock(gMutex);
        maker = gDelete;
    }
    return maker ? maker(pool, screen) : nullptr;
}

void setSelectedCameraFileSource(SelectedCameraFileSource source)
{
    store(gCameraFile, std::move(source));
}

std::optional<CameraFileSelection> selectedCameraFile()
{
    auto source = load(gCameraFile);
    return source ? source() : std::nullopt;
}

void setSelectedAlbumVideoSource(SelectedAlbumVideoSource source)
{
    store(gAlbumVideo, std::move(source));
}

std::shared_ptr<AlbumVideoItem> selectedAlbumVideo()
{
    auto source = load(gAlbumVideo);
    return source ? source() : nullptr;
}

void setCameraFileDownloadMaker(CameraFileDownloadMaker maker)
{
    store(gDownload, std::move(maker));
}

std::shared_ptr<CameraFileDownload> makeCameraFileDownload(const CameraFileSelection &file,
                                                           const std::shared_ptr<platform::ui::Screen> &screen,
                                                           const platform::PhotoCollection &album)
{
    auto maker = load(gDownload);
    return maker ? maker(file, screen, album) : nullptr;
}

void setThumbnailCacheClearer(std::function<void()> clearer)
{
    store(gClearThumbnails, std::move(clearer));
}

void clearThumbnailCaches()
{
    if (auto clearer = load(gClearThumbnails))
        clearer();
}

}  // namespace tavrix
