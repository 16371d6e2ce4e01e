// The application environment of the media tests: AppFixture's data folder, photo library and
// main queue on a manual clock, plus the application object with its album, the cache folders,
// and the album list and cache emptied between tests.
#pragma once

#include "media/media_context.h"
#include "album_app.h"
#include "app/app_fixture.h"

#include <media/cache/image_cache.h>
#include <media/lists/local_media_manager.h>
#include <media/media_libraries.h>
#include <media/media_seams.h>

#include <tavrix_app/shell/app_context.h>

#include <platform/image/codec.h>
#include <platform/main_queue.h>
#include <platform/queues.h>

#include <chrono>

#include <fstream>

/// A context with `seams` as its media seams and the installed services: what a test hands the
/// lists, grids and cells it makes instead of installing the seams.
inline tavrix::AppContextRef mediaContext(tavrix::MediaSeams seams)
{
    tavrix::AppContext partial;
    partial.mediaSeams = std::make_shared<const tavrix::MediaSeams>(std::move(seams));
    return tavrix::completedContext(partial);
}

struct MediaFixture : AppFixture, AlbumApp {
    void SetUp() override
    {
        tavrix::MediaLibraries::startAnew();  // nothing cached, listed or selected by an earlier test
        AppFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(startAlbumApp());
    }
    void TearDown() override
    {
        tavrix::LocalMediaManager::sharedLibrary().reset();
        app.reset();
        AppFixture::TearDown();
    }

    std::filesystem::path writeFile(const std::string &name, const std::vector<uint8_t> &bytes)
    {
        auto path = home.path / "sources" / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                    std::streamsize(bytes.size()));
        return path;
    }
    /// A plain picture of one colour as a JPEG file.
    std::filesystem::path writeJpeg(const std::string &name, int w, int h, uint8_t grey = 128)
    {
        platform::Image img(w, h);
        std::fill(img.pixels.begin(), img.pixels.end(), grey);
        return writeFile(name, platform::encodeJpeg(img, 90));
    }
    /// Asks the album list for a reload and runs the main queue until its list was handed over.
    void reloadAlbum()
    {
        tavrix::LocalMediaManager::sharedLibrary().reloadData();
        waitForAlbumList();
    }
    /// Runs the background loads and the main queue until no album reload is running.
    void waitForAlbumList()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (tavrix::LocalMediaManager::sharedLibrary().isReloading()) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline)
                << "the album reload never handed its list to the main thread";
            platform::GlobalQueues::shared()->waitIdle();
            platform::MainQueue::shared()->runOnce();
        }
    }
    /// Adds a file to the album with the given kind and local creation time.
    platform::AddedAsset add(const std::filesystem::path &file, platform::PhotoAssetKind kind, int year, int month,
                             int day, int hour, int minute)
    {
        std::tm tm{};
        tm.tm_year = year - 1900;
        tm.tm_mon = month - 1;
        tm.tm_mday = day;
        tm.tm_hour = hour;
        tm.tm_min = minute;
        tm.tm_isdst = -1;
        std::string error;
        auto added = library->addAsset(album, file, kind, static_cast<std::int64_t>(std::mktime(&tm)), &error);
        EXPECT_GT(added.id, 0) << error;
        return added;
    }
};

/// An observer that allows or refuses swaps and counts notifications.
struct RecordingObserver : tavrix::IDataSourceChange {
    bool allowed = true;
    int notified = 0;
    bool isAllowedChange() override { return allowed; }
    void notifyDataSourceChange() override { ++notified; }
};
