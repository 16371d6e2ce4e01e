// The owner of the media layer's process-wide objects: the thumbnail cache, the album list and
// the camera list (`ImageCache::sharedImageCache()`, `LocalMediaManager::sharedLibrary()`,
// `CameraMediaManager::sharedLibrary()` hand out its current ones).
//
// The three are made together on first use, from any thread, with the installed context (the
// lists' queues, centre, album and media seams), and are never destroyed: screens
// keep pointers to the lists, and late workers of the global queues may still reach them while
// the program exits. A test fixture starts them anew in its set-up, so that no test sees the
// cached pictures, shown lists, selection or names an earlier test left; what an earlier test
// still holds stays valid.
#pragma once

#include <media/cache/image_cache.h>
#include <media/lists/camera_media_manager.h>
#include <media/lists/local_media_manager.h>
#include <media/media_seams.h>

#include <tavrix_app/shell/app_context.h>

namespace tavrix {

struct MediaLibraries {
    ImageCache imageCache;
    LocalMediaManager albumList;
    CameraMediaManager cameraList;

    /// Tests: the next use makes new objects. The earlier ones are kept (their cache emptied),
    /// no longer handed out. Only while no work of the earlier ones matters (a fixture's set-up).
    static void startAnew();

private:
    friend struct InstalledLibraries;
    explicit MediaLibraries(const AppContextRef &context) : albumList(context), cameraList(context) {}
};

/// The thumbnail cache, album list and camera list `seams` name, each the current one where they
/// name none. Any thread.
ImageCache &imageCacheOf(const MediaSeams &seams);
LocalMediaManager &albumListOf(const MediaSeams &seams);
CameraMediaManager &cameraListOf(const MediaSeams &seams);

}  // namespace tavrix
