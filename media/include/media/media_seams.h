// The media layer's seams as one value: where the camera list gets its files, where camera cells
// get their pictures, how camera items are deleted and how the download and delete operations
// pause.
//
// `main` (or a test fixture) builds the value and installs it once, before any thread starts;
// installing again while one is current is refused, so nothing replaces a seam under a running
// worker. A fixture uninstalls in its tear-down, after the work it started has finished, before
// the next one installs. Readers take the current value as an owning pointer and keep it for as
// long as they use it. What the program's layers use is the value their application context
// carries (AppContext::mediaSeams, read through mediaSeamsOf): `main` fills it, and a test builds
// its context's value from the one it installed.
//
// A member left empty means none: no camera list (every fetch gives an empty list), no camera
// pictures, no camera deletion (every deletion fails), and operations that really sleep. The
// cache and list members are always named where the value is a context's.
#pragma once

#include <platform/clock.h>

#include <functional>
#include <memory>
#include <string>

class WcamFile;

namespace tavrix {

struct AppContext;
class CameraFileSource;
class CameraMediaManager;
class ImageCache;
class LocalMediaManager;
class CameraPictureSource;

/// Deletes a camera file through the session's file-operation wrapper; false without one.
using CameraFileDeleter = std::function<bool(const WcamFile &file)>;

/// How the operations' workers pause (the poller's 1.0 s, the delete's 0.3 s). Any thread.
using OperationSleeper = std::function<void(platform::Duration)>;

struct MediaSeams {
    /// The camera list's file source.
    std::shared_ptr<CameraFileSource> cameraFileSource;
    /// The camera cells' picture source.
    std::shared_ptr<CameraPictureSource> cameraPictureSource;
    /// What camera items delete through.
    CameraFileDeleter cameraFileDeleter;
    /// What the operations' workers pause through; empty: they really sleep.
    OperationSleeper operationSleeper;
    /// Called on the worker as each load of an album item's picture starts (a grid thumbnail,
    /// the browser's picture or poster), with the item's name (a test holds a load there);
    /// empty: none.
    std::function<void(const std::string &name)> albumLoadStarts;
    /// Called on the download worker after its cancel check, just before a camera file's
    /// transfer starts, with the file's name (a test holds the worker there); empty: none.
    std::function<void(const std::string &name)> cameraTransferStarts;
    /// The thumbnail cache, the album list and the camera list what is made with these seams
    /// uses (imageCacheOf, albumListOf, cameraListOf); reading one left null is a programming
    /// error. What is named here outlives every user.
    ImageCache *imageCache = nullptr;
    LocalMediaManager *albumList = nullptr;
    CameraMediaManager *cameraList = nullptr;

    /// Makes `seams` the process's current value. Throws std::logic_error when one is already
    /// current: uninstall first.
    static void install(MediaSeams seams);
    /// Drops the current value; what readers still hold stays alive with them.
    static void uninstall();
    /// The current value (an empty one when nothing is installed).
    static std::shared_ptr<const MediaSeams> current();
};

/// Pauses through `seams`' sleeper, or really sleeps without one. Any thread.
void operationSleep(const MediaSeams &seams, platform::Duration duration);

/// The seams `context` carries; a context without them is a programming error. Any thread.
std::shared_ptr<const MediaSeams> mediaSeamsOf(const AppContext &context);

/// Tells `seams`' albumLoadStarts, if any, that a load of `name` starts. Workers.
void albumLoadStarts(const MediaSeams &seams, const std::string &name);
/// Tells `seams`' cameraTransferStarts, if any, that the transfer of `name` starts. Workers.
void cameraTransferStarts(const MediaSeams &seams, const std::string &name);

}  // namespace tavrix
