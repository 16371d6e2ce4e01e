// The players' seams, wired to the media lists and the thumbnail cache.
#include "player_seams.h"

#include <media/cache/image_cache.h>
#include <media/items/common_media.h>
#include <media/lists/camera_media_manager.h>
#include <media/lists/local_media_manager.h>
#include <tavrix_app/shell/seams.h>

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

}  // namespace

void installPlayerSeams()
{
    setSelectedCameraFileSource([]() -> std::optional<CameraFileSelection> {
        auto item = std::dynamic_pointer_cast<CameraMedia>(CameraMediaManager::sharedLibrary().getSelected());
        if (!item || !item->iFile())
            return std::nullopt;
        return CameraFileSelection{*item->iFile(), item->mName()};
    });
    setSelectedAlbumVideoSource([]() -> std::shared_ptr<AlbumVideoItem> {
        auto item = std::dynamic_pointer_cast<LocalMedia>(LocalMediaManager::sharedLibrary().getSelected());
        return item ? std::make_shared<SelectedLocalVideo>(item) : nullptr;
    });
    setThumbnailCacheClearer([] {
        ImageCache::sharedImageCache().clearRemoteMemory();
        ImageCache::sharedImageCache().clearMemory();
    });
}

}  // namespace tavrix
