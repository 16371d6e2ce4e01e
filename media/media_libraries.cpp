// The media layer's process-wide objects.
#include <media/media_libraries.h>

#include <mutex>
#include <utility>
#include <vector>

namespace tavrix {
namespace {

// Never destroyed, and neither is anything it points to: references handed out stay valid.
struct Slot {
    std::mutex mutex;  // guards current and earlier
    MediaLibraries *current = nullptr;
    std::vector<MediaLibraries *> earlier;
};

Slot &slot()
{
    static Slot *const s = new Slot;
    return *s;
}

}  // namespace

// The current objects, made on first use.
struct InstalledLibraries {
    static MediaLibraries &get()
    {
        Slot &s = slot();
        std::lock_guard lock(s.mutex);
        if (!s.current)
            s.current = new MediaLibraries(installedContext());
        return *s.current;
    }
};

void MediaLibraries::startAnew()
{
    Slot &s = slot();
    std::lock_guard lock(s.mutex);
    if (!s.current)
        return;
    // The earlier cache's pictures are of no use to anyone any more; the cache stays usable.
    s.current->imageCache.clearMemory();
    s.current->imageCache.clearRemoteMemory();
    s.earlier.push_back(std::exchange(s.current, nullptr));
}

ImageCache &ImageCache::sharedImageCache() { return InstalledLibraries::get().imageCache; }
LocalMediaManager &LocalMediaManager::sharedLibrary() { return InstalledLibraries::get().albumList; }
CameraMediaManager &CameraMediaManager::sharedLibrary() { return InstalledLibraries::get().cameraList; }

ImageCache &imageCacheOf(const MediaSeams &seams)
{
    return seams.imageCache ? *seams.imageCache : InstalledLibraries::get().imageCache;
}

LocalMediaManager &albumListOf(const MediaSeams &seams)
{
    return seams.albumList ? *seams.albumList : InstalledLibraries::get().albumList;
}

CameraMediaManager &cameraListOf(const MediaSeams &seams)
{
    return seams.cameraList ? *seams.cameraList : InstalledLibraries::get().cameraList;
}

}  // namespace tavrix
