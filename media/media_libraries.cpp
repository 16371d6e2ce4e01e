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

MediaLibraries &MediaLibraries::current()
{
    Slot &s = slot();
    std::lock_guard lock(s.mutex);
    if (!s.current)
        s.current = new MediaLibraries;
    return *s.current;
}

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

ImageCache &ImageCache::sharedImageCache() { return MediaLibraries::current().imageCache; }
LocalMediaManager &LocalMediaManager::sharedLibrary() { return MediaLibraries::current().albumList; }
CameraMediaManager &CameraMediaManager::sharedLibrary() { return MediaLibraries::current().cameraList; }

}  // namespace tavrix
