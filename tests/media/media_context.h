// The media part of the tests' contexts (see "app/test_context.h"), in test programs that link the
// media layer: a context's media seams are those the test gave, or else those it installed, and
// name the thumbnail cache and the album and camera lists.
//
// The cache and lists are made with a context over the installed services and media seams, and
// made anew whenever the test installed others since (or started them anew): a test never sees
// the lists of services an earlier test of the program had.
#pragma once

#include "app/test_context.h"

#include <media/media_libraries.h>
#include <media/media_seams.h>

#include <memory>

namespace tavrix_test {

/// The current media libraries, made anew when the installed services or media seams changed
/// since they were made (or a test started them anew).
inline tavrix::MediaLibraries &libraries(const tavrix::AppContext &like)
{
    struct Made {
        const void *services = nullptr;
        const void *seams = nullptr;
        tavrix::MediaLibraries *libraries = nullptr;
    };
    static Made made;
    const auto services = completedServices();  // every installed service made: the value stays current
    const void *installed = platform::Services::current().get();
    const auto installedSeams = tavrix::MediaSeams::current();
    if (!made.libraries || tavrix::MediaLibraries::current() != made.libraries || made.services != installed ||
        made.seams != installedSeams.get()) {
        auto forLists = std::make_shared<tavrix::AppContext>(like);
        forLists->services = services;
        auto seams = std::make_shared<tavrix::MediaSeams>(*installedSeams);
        forLists->mediaSeams = seams;
        tavrix::MediaLibraries &libraries = tavrix::MediaLibraries::make(forLists);
        seams->imageCache = &libraries.imageCache;
        seams->albumList = &libraries.albumList;
        seams->cameraList = &libraries.cameraList;
        made = {installed, installedSeams.get(), &libraries};
    }
    return *made.libraries;
}

/// Gives `context` its media seams: its own, or the installed ones; each of the cache and lists
/// they leave unnamed is the current one.
inline void fillMediaPart(const std::shared_ptr<tavrix::AppContext> &context)
{
    auto seams = std::make_shared<tavrix::MediaSeams>(context->mediaSeams ? *context->mediaSeams
                                                                          : *tavrix::MediaSeams::current());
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

inline const bool mediaPartFilled = (mediaPartFiller() = fillMediaPart, true);

}  // namespace tavrix_test
