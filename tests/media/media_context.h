// The media part of the tests' contexts (see "app/test_context.h"), in test programs that link the
// media layer: a context's media seams are those the test gave, or else those it installs (each
// seam but the cells' picture source reads the installed value when it is used, so a test may
// install its seams after it made the screens' context), and name the thumbnail cache and the album and camera lists.
//
// The cache and lists are made with a context over the installed services and media seams, and
// made anew whenever the test installed other services since (or started them anew): a test never
// sees the lists of services an earlier test of the program had.
#pragma once

#include "app/test_context.h"


#include <media/lists/camera_media_manager.h>
#include <media/media_libraries.h>
#include <media/media_seams.h>

#include <memory>
#include <thread>

namespace tavrix_test {

/// The camera list's files from the installed seams' source at each fetch (none: no files).
struct InstalledFileSource : tavrix::CameraFileSource {
    std::optional<std::vector<WcamFile>> getFileList(int typeMask) override
    {
        const auto seams = tavrix::MediaSeams::current();
        return seams->cameraFileSource ? seams->cameraFileSource->getFileList(typeMask) : std::vector<WcamFile>{};
    }
    bool answers() override
    {
        const auto seams = tavrix::MediaSeams::current();
        return seams->cameraFileSource && seams->cameraFileSource->answers();
    }
};


/// Media seams that read the installed value each time one is used, as if it were empty where
/// that value is (the camera cells' picture source: the one installed now).
inline tavrix::MediaSeams installedMediaSeams()
{
    tavrix::MediaSeams seams;
    seams.cameraFileSource = std::make_shared<InstalledFileSource>();
    seams.cameraPictureSource = tavrix::MediaSeams::current()->cameraPictureSource;  // as installed now
    seams.cameraFileDeleter = [](const WcamFile &file) {
        const auto installed = tavrix::MediaSeams::current();
        return installed->cameraFileDeleter ? installed->cameraFileDeleter(file) : false;
    };
    seams.operationSleeper = [](platform::Duration duration) {
        const auto installed = tavrix::MediaSeams::current();
        if (installed->operationSleeper)
            installed->operationSleeper(duration);
        else
            std::this_thread::sleep_for(duration);
    };
    seams.albumLoadStarts = [](const std::string &name) {
        const auto installed = tavrix::MediaSeams::current();
        if (installed->albumLoadStarts)
            installed->albumLoadStarts(name);
    };
    seams.cameraTransferStarts = [](const std::string &name) {
        const auto installed = tavrix::MediaSeams::current();
        if (installed->cameraTransferStarts)
            installed->cameraTransferStarts(name);
    };
    return seams;
}

/// The current media libraries, made anew when the installed services changed since they were
/// made (or a test started them anew).
inline tavrix::MediaLibraries &libraries(const tavrix::AppContext &like)
{
    struct Made {
        // Weak: a value installed later may take the address of one uninstalled and freed.
        std::weak_ptr<const platform::Services> services;
        tavrix::MediaLibraries *libraries = nullptr;
    };
    static Made made;
    const auto services = completedServices();  // every installed service made: the value stays current
    const std::shared_ptr<const platform::Services> installed = platform::Services::current();
    if (!made.libraries || tavrix::MediaLibraries::current() != made.libraries || made.services.lock() != installed) {
        auto forLists = std::make_shared<tavrix::AppContext>(like);
        forLists->services = services;
        auto seams = std::make_shared<tavrix::MediaSeams>(installedMediaSeams());
        forLists->mediaSeams = seams;
        tavrix::MediaLibraries &libraries = tavrix::MediaLibraries::make(forLists);
        seams->imageCache = &libraries.imageCache;
        seams->albumList = &libraries.albumList;
        seams->cameraList = &libraries.cameraList;
        made = {installed, &libraries};
    }
    return *made.libraries;
}

/// Gives `context` its media seams: its own, or the installed ones; each of the cache and lists
/// they leave unnamed is the current one.
inline void fillMediaPart(const std::shared_ptr<tavrix::AppContext> &context)
{
    auto seams = std::make_shared<tavrix::MediaSeams>(context->mediaSeams ? *context->mediaSeams
                                                                          : installedMediaSeams());
    if (!seams->imageCache || !seams->albumList || !seams->cameraList) {
        tavrix::MediaLibraries &current = libraries(*context);
        if (!seams->imageCache)
            seams->imageCache = &current.imageCache;
        if (!seams->albumList)
            seams->albumList = &current.albumList;
        if (!seams->cameraList)
            seams->cameraList = &current.cameraList;
    }
    context->mediaSeams = std::move(seams);
}

/// What the media layer's class operations (sharedLibrary, sharedImageCache) hand out in a test:
/// the libraries a context made now would name.
inline tavrix::MediaLibraries &installedLibraries()
{
    return libraries(*tavrix::completedContext(tavrix::AppContext{}));
}

inline const bool mediaPartFilled = (mediaPartFiller() = fillMediaPart,
                                     tavrix::MediaLibraries::setTestSource(installedLibraries), true);

}  // namespace tavrix_test
