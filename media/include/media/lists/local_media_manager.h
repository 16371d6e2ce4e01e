// The album list: the application's album ("Tavrix 360") in the photo library as day groups,
// newest day first, album items oldest first within a day. A reload is asked for on the main
// thread, reads the album on a worker and hands the whole new list to the main thread, where the
// shown list changes only when the observer allows it.
#pragma once

#include <media/lists/media_data_source.h>

#include <platform/photo_library.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tavrix {

/// Posted on the main thread when a reload has replaced the album list (an export added an item,
/// say): screens that keep their own copy of it (the album browser) take the new one.
inline constexpr const char *kLocalMediaListDidChangeNotification = "media.localListDidChange";

class LocalMediaManager : public GroupedMediaList {
public:
    /// The process's album list (MediaLibraries' current one), made once from any thread.
    static LocalMediaManager &sharedLibrary();

    /// Rebuilds from the album off the main thread; the new list is offered on the main queue. Asked
    /// while one runs, one more follows it. Main thread.
    void reloadData() override;
    /// True from a reload's start until its list was offered (and any reload asked meanwhile).
    bool isReloading() const;

    /// The newest album asset whose name was not in the album at the last reload; nothing
    /// without an album or when every asset was there. Any thread.
    std::optional<platform::PhotoAsset> albumLatestAsset();
    /// Removes the item's asset (row and file) from the album and, for a video, its side file.
    /// True only when the album removal succeeded; nothing else is touched on failure.
    bool deleteLocalItem(const LocalMedia &item);
    /// The names found at the last reload.
    std::vector<std::string> lastMediaCollection() const;

    /// Forgets every shown item, name and observer (tests reuse the single instance).
    void reset();

private:
    friend struct MediaLibraries;
    LocalMediaManager() = default;
    std::optional<platform::PhotoCollection> selfCollection() const;
    void startReload();

    std::atomic<bool> isLoading_{false};
    std::atomic<bool> reloadAgain_{false};
    std::atomic<std::uint64_t> generation_{0};  // raised by reset
    mutable std::mutex namesMutex_;  // guards lastMediaCollection_ and selfCollection_
    std::vector<std::string> lastMediaCollection_;
    std::optional<platform::PhotoCollection> selfCollection_;
};

}  // namespace tavrix
