// The process-wide thumbnail cache: album thumbnails in memory and as JPEG files in the
// temporary folder ("photo", "video"), camera thumbnails in memory by the file's handle.
//
// Both memory parts are LRU lists of 200 entries and safe from any thread. A key becomes a file
// name only when it is a plain name (no "/", not "." or "..", no control characters, at most
// 255 bytes): "VID_0001.MP4" -> video/VID_0001.jpg; any other key (a path, a web address) is
// stored under the lower-case hex MD5 of the whole key, so no key reaches outside the folders.
// Disk files are written once, to a scratch name and then linked into place: a file that exists
// is never overwritten and two stores of one key at once leave one complete file.
#pragma once

#include <platform/image/image.h>
#include <wcam/wcam_file.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace tavrix {

using ImagePtr = std::shared_ptr<const platform::Image>;

/// A fixed-size least-recently-used map, locked.
template <typename Key>
class LruImages {
public:
    explicit LruImages(std::size_t capacity) : capacity_(capacity) {}
    void put(const Key &key, ImagePtr image)
    {
        std::lock_guard lock(mutex_);
        if (auto it = index_.find(key); it != index_.end()) {
            it->second->second = std::move(image);
            order_.splice(order_.begin(), order_, it->second);
            return;
        }
        order_.emplace_front(key, std::move(image));
        index_[key] = order_.begin();
        if (order_.size() > capacity_) {
            index_.erase(order_.back().first);
            order_.pop_back();
        }
    }
    ImagePtr get(const Key &key)
    {
        std::lock_guard lock(mutex_);
        auto it = index_.find(key);
        if (it == index_.end())
            return nullptr;
        order_.splice(order_.begin(), order_, it->second);
        return it->second->second;
    }
    void remove(const Key &key)
    {
        std::lock_guard lock(mutex_);
        if (auto it = index_.find(key); it != index_.end()) {
            order_.erase(it->second);
            index_.erase(it);
        }
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        order_.clear();
        index_.clear();
    }
    std::size_t size() const
    {
        std::lock_guard lock(mutex_);
        return order_.size();
    }

private:
    using Entry = std::pair<Key, ImagePtr>;
    const std::size_t capacity_;
    mutable std::mutex mutex_;  // guards order_ and index_
    std::list<Entry> order_;    // most recent first
    std::unordered_map<Key, typename std::list<Entry>::iterator> index_;
};

class ImageCache {
public:
    static constexpr std::size_t kCountLimit = 200;

    /// The process's cache (MediaLibraries' current one, which main made). Any thread.
    static ImageCache &sharedImageCache();

    /// Album part: memory entry set (replacing); the disk file written when none exists yet.
    /// Nothing for a null picture or an empty key.
    void storeImageForKey(ImagePtr image, const std::string &key);
    /// How often `key` was removed so far. A picture made from what the key named when this was
    /// read is stale once the number changed: the item was removed (perhaps added again) meanwhile.
    std::uint64_t keyStamp(const std::string &key) const;
    /// storeImageForKey in two steps for a picture made in the background: the memory entry at
    /// once, the disk file later (off the load's path). Each does nothing once `key` was removed
    /// after `stamp` was read; the check and the step happen under the lock removal takes, so a
    /// removal never leaves a file or an entry of the removed item behind.
    void storeImageInMemory(ImagePtr image, const std::string &key, std::uint64_t stamp);
    void writeImageFile(const ImagePtr &image, const std::string &key, std::uint64_t stamp);
    /// Memory, else the disk file decoded (and put back into memory), else null.
    ImagePtr imageFromKey(const std::string &key);
    /// Memory entry and disk file removed.
    void removeImageForKey(const std::string &key);
    /// Every album memory entry removed; disk files stay.
    void clearMemory();

    /// Camera part, by the record's handle; nothing for a null record or picture.
    void storeImageForFileKey(ImagePtr image, const WcamFile *file);
    ImagePtr imageFromFileKey(const WcamFile *file);
    void removeImageForFileKey(const WcamFile *file);
    void clearRemoteMemory();

    /// The disk file of a key in `tmp`'s "photo" or "video" folder; nothing for an empty key.
    static std::optional<std::filesystem::path> diskPath(const std::string &key, const std::filesystem::path &tmp);
    /// A plain name: not empty, no "/", not "." or "..", no control characters, <= 255 bytes.
    static bool isPlainName(const std::string &name);

    std::size_t memoryCount() const { return memCache_.size(); }
    std::size_t remoteCount() const { return remoteCache_.size(); }

private:
    friend struct MediaLibraries;
    ImageCache() = default;
    mutable std::mutex removalMutex_;                            // guards removals_; held by removal
    std::unordered_map<std::string, std::uint64_t> removals_;  // keys removed at least once
    LruImages<std::string> memCache_{kCountLimit};
    LruImages<int> remoteCache_{kCountLimit};
};

}  // namespace tavrix
