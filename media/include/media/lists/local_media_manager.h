// The album list: the application's album ("Tavrix 360") in the photo library as day groups,
// newest day first, album items oldest first within a day. A reload is asked for on the main
// thread, reads the album on a worker and hands the whole new list to the main thread, where the
// shown list changes only when the observer allows it. The list is made with the application's
// context: the album and photo library it reads, the queues it reads and hands over on and the
// centre it posts its change to.
#pragma once

#include <media/lists/media_data_source.h>

#include <tavrix_app/shell/app_context.h>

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
    /// The process's album list (MediaLibraries' current one, which main made). Any thread.
    static LocalMediaManager &sharedLibrary();

    /// A list over `context`'s album (never null). Its reloads reach it from
    /// workers and the main queue: it outlives them (the process's one is never destroyed).
    explicit LocalMediaManager(AppContextRef context);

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
    std::optional<platform::PhotoCollection> selfCollection() const;
    void startReload();

    const AppContextRef context_;  // never null
    std::atomic<bool> isLoading_{false};
    std::atomic<bool> reloadAgain_{false};
    std::atomic<std::uint64_t> generation_{0};  // raised by reset
    mutable std::mutex namesMutex_;  // guards lastMediaCollection_ and selfCollection_
    std::vector<std::string> lastMediaCollection_;
    std::optional<platform::PhotoCollection> selfCollection_;
};

}  // namespace tavrix
