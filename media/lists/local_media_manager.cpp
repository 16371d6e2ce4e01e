// The album list.
#include <media/lists/local_media_manager.h>

#include <media/cache/mark_data_files.h>
#include <media/media_libraries.h>

#include <tavrix_app/shell/app_delegate.h>

#include <platform/log.h>
#include <platform/main_queue.h>
#include <platform/notification_center.h>
#include <platform/queues.h>

#include <algorithm>

namespace tavrix {

LocalMediaManager::LocalMediaManager(AppContextRef context) : context_(requireContext(std::move(context))) {}

std::optional<platform::PhotoCollection> LocalMediaManager::selfCollection() const
{
    std::lock_guard lock(namesMutex_);
    return selfCollection_;
}

std::vector<std::string> LocalMediaManager::lastMediaCollection() const
{
    std::lock_guard lock(namesMutex_);
    return lastMediaCollection_;
}

void LocalMediaManager::reloadData()
{
    if (isLoading_.exchange(true)) {
        reloadAgain_ = true;  // the album may have changed after the running reload read it
        return;
    }
    startReload();
}

bool LocalMediaManager::isReloading() const { return isLoading_; }

void LocalMediaManager::startReload()
{
    std::optional<platform::PhotoCollection> album;
    if (AppDelegate *app = context_->application())
        album = app->albumCollection();
    auto library = context_->photoLibrary();
    {
        std::lock_guard lock(namesMutex_);
        selfCollection_ = album;
    }
    // The album's rows and each video's file check run on a worker; the main thread gets the
    // whole new list at once (the manager is never destroyed, so it may be reached from there).
    const std::uint64_t generation = generation_;
    ImageCache *const cache = &imageCacheOf(*mediaSeamsOf(*context_));
    context_->globalQueues()->async([this, album, library, cache, generation, main = context_->mainQueue()] {
        std::vector<std::pair<std::string, MediaPtr>> items;
        std::optional<std::vector<std::string>> names;
        if (album && library) {
            names.emplace();
            for (platform::PhotoAsset &asset : library->fetchAssets(album->id)) {
                // A video whose file is gone cannot be shown or played: leave it out.
                if (asset.kind == platform::PhotoAssetKind::Video && !platform::PhotoLibrary::hasResources(asset))
                    continue;
                auto item = std::make_shared<LocalMedia>(std::move(asset), this, cache);
                names->push_back(item->mName());
                items.emplace_back(item->groupName(), item);
            }
        }
        const std::uint64_t count = items.size();
        auto groups = std::make_shared<std::vector<DateGroupPtr>>(groupByDay(items));
        main->post([this, groups, names = std::move(names), count, generation]() mutable {
            if (generation != generation_)
                return;  // the list was reset meanwhile
            if (names) {
                std::lock_guard lock(namesMutex_);
                lastMediaCollection_ = std::move(*names);
            }
            // The grid may hold its cells still (hidden behind a browser, or in edit mode); the
            // browser over it follows the album all the same.
            offer(std::move(*groups), count);
            context_->notificationCenter()->post(kLocalMediaListDidChangeNotification);
            if (reloadAgain_.exchange(false)) {
                startReload();
                return;
            }
            isLoading_ = false;
        });
    });
}

std::optional<platform::PhotoAsset> LocalMediaManager::albumLatestAsset()
{
    auto album = selfCollection();
    auto library = context_->photoLibrary();
    if (!album || !library)
        return std::nullopt;
    const std::vector<std::string> known = lastMediaCollection();
    for (platform::PhotoAsset &asset : library->fetchAssets(album->id, platform::AssetOrder::NewestFirst))
        if (std::find(known.begin(), known.end(), asset.name) == known.end())
            return std::move(asset);
    return std::nullopt;
}

bool LocalMediaManager::deleteLocalItem(const LocalMedia &item)
{
    auto album = selfCollection();
    auto library = context_->photoLibrary();
    if (!album || !library)
        return false;
    std::string error;
    if (!library->removeAssets(album->id, {item.asset().id}, &error)) {
        platform::logLine("album: cannot remove %s: %s", item.mName().c_str(), error.c_str());
        return false;
    }
    if (item.mediaType() == MarkLocalVideo)
        removeSideFile(item.mName());
    return true;
}

void LocalMediaManager::reset()
{
    ++generation_;  // a reload still running hands its list to no one
    isLoading_ = false;
    reloadAgain_ = false;
    resetShown();
    std::lock_guard lock(namesMutex_);
    lastMediaCollection_.clear();
    selfCollection_.reset();
}

}  // namespace tavrix
