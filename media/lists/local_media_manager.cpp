// The album list.
#include "lists/local_media_manager.h"

#include "cache/mark_data_files.h"

#include <shell/app_delegate.h>

#include <platform/log.h>

#include <algorithm>

namespace tavrix {

LocalMediaManager &LocalMediaManager::sharedLibrary()
{
    static LocalMediaManager manager;  // made once, safely from any thread
    return manager;
}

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
    if (isLoading_.exchange(true))
        return;
    std::optional<platform::PhotoCollection> album;
    if (AppDelegate *app = AppDelegate::shareAppDelegate())
        album = app->albumCollection();
    auto library = platform::PhotoLibrary::shared();
    {
        std::lock_guard lock(namesMutex_);
        selfCollection_ = album;
    }

    std::vector<std::pair<std::string, MediaPtr>> items;
    if (album && library) {
        std::vector<std::string> names;
        for (platform::PhotoAsset &asset : library->fetchAssets(album->id)) {
            // A video whose file is gone cannot be shown or played: leave it out.
            if (asset.kind == platform::PhotoAssetKind::Video && !platform::PhotoLibrary::hasResources(asset))
                continue;
            auto item = std::make_shared<LocalMedia>(std::move(asset));
            names.push_back(item->mName());
            items.emplace_back(item->groupName(), item);
        }
        std::lock_guard lock(namesMutex_);
        lastMediaCollection_ = std::move(names);
    }
    const std::uint64_t count = items.size();
    offer(groupByDay(items), count);
    isLoading_ = false;
}

std::optional<platform::PhotoAsset> LocalMediaManager::albumLatestAsset()
{
    auto album = selfCollection();
    auto library = platform::PhotoLibrary::shared();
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
    auto library = platform::PhotoLibrary::shared();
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
    resetShown();
    std::lock_guard lock(namesMutex_);
    lastMediaCollection_.clear();
    selfCollection_.reset();
}

}  // namespace tavrix
