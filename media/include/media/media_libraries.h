// The owner of the media layer's process-wide objects: the thumbnail cache, the album list and
// the camera list (`ImageCache::sharedImageCache()`, `LocalMediaManager::sharedLibrary()`,
// `CameraMediaManager::sharedLibrary()` hand out its current ones).
//
// The three are made together with the program's context (the lists' queues, centre, album and
// media seams) by `main`, once, before any thread starts, and the context's media seams name them;
// they are never destroyed: screens keep pointers to the lists, and late workers of the global
// queues may still reach them while the program exits. The class operations hand out the current
// ones and are never the way the program's own layers reach them. A test makes them with its
// context and starts them anew in its set-up, so that no test sees the cached pictures, shown
// lists, selection or names an earlier test left; what an earlier test still holds stays valid.
#pragma once

#include <media/cache/image_cache.h>
#include <media/lists/camera_media_manager.h>
#include <media/lists/local_media_manager.h>
#include <media/media_seams.h>

#include <tavrix_app/shell/app_context.h>

#include <functional>

namespace tavrix {

struct MediaLibraries {
    ImageCache imageCache;
    LocalMediaManager albumList;
    CameraMediaManager cameraList;
    /// What they were made with.
    const AppContextRef context;

    /// Makes the current objects with `context` (the earlier ones are kept as startAnew keeps
    /// them) and returns them; the caller names them in the context's media seams. `main` once,
    /// before any thread starts; a test's context.
    static MediaLibraries &make(const AppContextRef &context);
    /// The current objects; null when none were made (or since startAnew).
    static MediaLibraries *current();
    /// Tests: what the class operations hand out instead of the current objects (a test program
    /// makes them with a context over what its test installed, anew when that changed). Unset in
    /// the program, where asking before `main` made them is a programming error. Set before any
    /// thread starts.
    static void setTestSource(std::function<MediaLibraries &()> source);
    /// Tests: the current objects are no longer handed out; the earlier ones are kept (their
    /// cache emptied). Only while no work of the earlier ones matters (a fixture's set-up).
    static void startAnew();

private:
    explicit MediaLibraries(const AppContextRef &context)
        : albumList(context), cameraList(context), context(context)
    {
    }
};

/// The thumbnail cache, album list and camera list `seams` name; one named none is a programming
/// error. Any thread.
ImageCache &imageCacheOf(const MediaSeams &seams);
LocalMediaManager &albumListOf(const MediaSeams &seams);
CameraMediaManager &cameraListOf(const MediaSeams &seams);

}  // namespace tavrix
