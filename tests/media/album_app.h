// The application object the media tests start from: its cache folders, and the album in the
// shared photo library as the application's own, with the album list emptied.
#pragma once

#include "media/media_context.h"
#include <media/lists/local_media_manager.h>

#include <tavrix_app/shell/app_delegate.h>

#include <platform/photo_library.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

struct AlbumApp {
    // Call from SetUp through ASSERT_NO_FATAL_FAILURE, after the photo library is set up.
    void startAlbumApp()
    {
        app = std::make_unique<tavrix::AppDelegate>(tavrix::installedContext());
        app->createCacheDir();
        std::string error;
        library = platform::PhotoLibrary::shared();
        ASSERT_TRUE(library);
        album = library->createCollection(tavrix::kAlbumTitle, &error);
        ASSERT_GT(album, 0) << error;
        app->setAlbumCollection(platform::PhotoCollection{album, tavrix::kAlbumTitle});
        tavrix::LocalMediaManager::sharedLibrary().reset();
    }

    std::unique_ptr<tavrix::AppDelegate> app;
    std::shared_ptr<platform::PhotoLibrary> library;
    std::int64_t album = 0;
};
