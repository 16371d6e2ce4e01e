// The program's seams, wired to the share sheet, the media library's jobs, the media lists and
// the thumbnail cache.
#include "player_seams.h"

#include <export/share/activitys_view_controller.h>
#include <media/cache/image_cache.h>
#include <media/items/common_media.h>
#include <media/lists/camera_media_manager.h>
#include <media/lists/local_media_manager.h>
#include <media/media_libraries.h>
#include <media/operations/delete_operation.h>
#include <media/operations/download_operation.h>
#include <tavrix_app/shell/app_context.h>
#include <tavrix_app/shell/seams.h>

#include <platform/ui/window.h>

namespace tavrix {
namespace {

// The album list's selected item as the local player reads and updates it.
class SelectedLocalVideo : public AlbumVideoItem {
public:
    explicit SelectedLocalVideo(std::shared_ptr<LocalMedia> item) : item_(std::move(item)) {}
    platform::PhotoAsset asset() const override { return item_->asset(); }
    std::string mName() const override { return item_->mName(); }
    platform::ui::Size mSize() const override
    {
        MediaSize s = item_->mSize();
        return {s.width, s.height};
    }
    void setMSize(platform::ui::Size size) override { item_->setMSize({size.width, size.height}); }

private:
    std::shared_ptr<LocalMedia> item_;
};

// The media seams of the program's context; null once the context has gone (or before it is made).
std::shared_ptr<const MediaSeams> mediaOf(const std::shared_ptr<const std::weak_ptr<const AppContext>> &context)
{
    const AppContextRef owner = context ? context->lock() : nullptr;
    return owner ? mediaSeamsOf(*owner) : nullptr;
}

}  // namespace

AppSeamsRef makeAppSeams(std::shared_ptr<const std::weak_ptr<const AppContext>> context)
{
    auto seams = std::make_shared<AppSeams>();
    // Every screen that shares shows the export side's share sheet over the top screen of the
    // context's window.
    seams->shareSheetPresenter = [context](const std::vector<std::string> &fileUrls, std::function<void()> completion,
                                           std::shared_ptr<platform::ui::View>) {
        const AppContextRef owner = context ? context->lock() : nullptr;
        auto *window = owner ? owner->keyWindow() : nullptr;
        auto top = window ? window->topScreen() : nullptr;
        if (!top) {
            if (completion)
                completion();
            return;
        }
        presentActivitySheet(owner, *top, fileUrls, std::move(completion));
    };
    // The album's one delete job: the media library's operation, which also drops the items'
    // thumbnails and side files.
    seams->deleteOperationMaker = mediaDeleteOperationMaker();
    // The camera video player downloads through the media library's download operation.
    seams->cameraFileDownloadMaker = mediaCameraFileDownloadMaker();
    // The lists and the cache are the context's (read when asked: the context is made after
    // these seams, and nothing is selected once it has gone).
    seams->selectedCameraFileSource = [context]() -> std::optional<CameraFileSelection> {
        const std::shared_ptr<const MediaSeams> media = mediaOf(context);
        if (!media)
            return std::nullopt;
        auto item = std::dynamic_pointer_cast<CameraMedia>(cameraListOf(*media).getSelected());
        if (!item || !item->iFile())
            return std::nullopt;
        return CameraFileSelection{*item->iFile(), item->mName()};
    };
    seams->selectedAlbumVideoSource = [context]() -> std::shared_ptr<AlbumVideoItem> {
        const std::shared_ptr<const MediaSeams> media = mediaOf(context);
        if (!media)
            return nullptr;
        auto item = std::dynamic_pointer_cast<LocalMedia>(albumListOf(*media).getSelected());
        return item ? std::make_shared<SelectedLocalVideo>(item) : nullptr;
    };
    seams->thumbnailCacheClearer = [context] {
        if (const std::shared_ptr<const MediaSeams> media = mediaOf(context)) {
            ImageCache &cache = imageCacheOf(*media);
            cache.clearRemoteMemory();
            cache.clearMemory();
        }
    };
    return seams;
}

}  // namespace tavrix
