// The media layer's process-wide objects.
#include <media/media_libraries.h>

#include <cstdio>
#include <cstdlib>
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

namespace {

std::function<MediaLibraries &()> &testSource()
{
    static auto *const source = new std::function<MediaLibraries &()>;
    return *source;
}

// The current objects, which `main` made (or the test program's source).
MediaLibraries &made(const char *what)
{
    if (const auto &source = testSource())
        return source();
    {
        Slot &s = slot();
        std::lock_guard lock(s.mutex);
        if (s.current)
            return *s.current;
    }
    std::fprintf(stderr, "tavrix360: %s asked for before the program made its media libraries with its context\n",
                 what);
    std::abort();
}

}  // namespace

MediaLibraries &MediaLibraries::make(const AppContextRef &context)
{
    auto *libraries = new MediaLibraries(requireContext(context));
    Slot &s = slot();
    std::lock_guard lock(s.mutex);
    if (s.current)
        s.earlier.push_back(s.current);
    s.current = libraries;
    return *libraries;
}

void MediaLibraries::setTestSource(std::function<MediaLibraries &()> source)
{
    testSource() = std::move(source);
}

MediaLibraries *MediaLibraries::current()
{
    Slot &s = slot();
    std::lock_guard lock(s.mutex);
    return s.current;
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

ImageCache &ImageCache::sharedImageCache() { return made("the thumbnail cache").imageCache; }
LocalMediaManager &LocalMediaManager::sharedLibrary() { return made("the album list").albumList; }
CameraMediaManager &CameraMediaManager::sharedLibrary() { return made("the camera list").cameraList; }

ImageCache &imageCacheOf(const MediaSeams &seams)
{
    if (!seams.imageCache)
        contextPartMissing("media seams' thumbnail cache");
    return *seams.imageCache;
}

LocalMediaManager &albumListOf(const MediaSeams &seams)
{
    if (!seams.albumList)
        contextPartMissing("media seams' album list");
    return *seams.albumList;
}

CameraMediaManager &cameraListOf(const MediaSeams &seams)
{
    if (!seams.cameraList)
        contextPartMissing("media seams' camera list");
    return *seams.cameraList;
}

}  // namespace tavrix
