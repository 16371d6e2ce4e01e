// The download and delete operations' environment: the camera simulator on 127.0.0.1 as the
// session's camera (camera_fixture.h), the application object with its album and cache folders,
// the session's media sources, and the operations' pauses counted at the sleeper.
#pragma once

#include "album_app.h"
#include "app/camera_fixture.h"

#include <media/cache/image_cache.h>
#include "grid/media_cell.h"
#include <media/items/common_media.h>
#include <media/lists/camera_media_manager.h>
#include <media/lists/edit_pool.h>
#include <media/lists/local_media_manager.h>
#include <media/lists/session_sources.h>
#include <media/media_libraries.h>
#include <media/media_seams.h>
#include "operations/operation_support.h"

#include <tavrix_app/shell/app_delegate.h>

#include <atomic>
#include <fstream>
#include <thread>

struct OperationFixture : CameraFixture, AlbumApp {
    void SetUp() override
    {
        tavrix::MediaLibraries::startAnew();  // nothing cached, listed or selected by an earlier test
        CameraFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(startAlbumApp());
        tavrix::MediaSeams seams = tavrix::sessionMediaSeams(session());
        seams.operationSleeper = [this](platform::Duration d) {
            {
                std::lock_guard lock(pauseMutex);
                pauses.push_back(d);
            }
            if (onPause)
                onPause(d);
            // Paces the poller; nothing waits for it.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        };
        seams.cameraTransferStarts = [this](const std::string &name) {
            if (onTransferStarts)
                onTransferStarts(name);
        };
        tavrix::MediaSeams::install(std::move(seams));
    }
    void TearDown() override
    {
        platform::GlobalQueues::shared()->waitIdle();
        platform::MainQueue::shared()->runOnce();
        tavrix::MediaSeams::uninstall();
        tavrix::CameraMediaManager::sharedLibrary().reset();
        tavrix::LocalMediaManager::sharedLibrary().reset();
        app.reset();
        CameraFixture::TearDown();
    }

    /// The camera's record of a file, as the session lists it.
    std::shared_ptr<tavrix::CameraMedia> cameraItem(int handle)
    {
        const auto files = offMain([] { return session().mFileOperation()->getFileList(15); });
        for (const WcamFile &file : files.value_or(std::vector<WcamFile>{}))
            if (file.getHandle() == handle)
                return std::make_shared<tavrix::CameraMedia>(file,
                                                             tavrix::sessionMediaSeams(session()).cameraFileDeleter);
        ADD_FAILURE() << "no camera file " << handle;
        return nullptr;
    }
    static std::shared_ptr<tavrix::EditPool> poolOf(const std::vector<tavrix::MediaPtr> &items)
    {
        auto pool = std::make_shared<tavrix::EditPool>();
        for (const auto &item : items)
            pool->toggle(item);
        return pool;
    }
    std::size_t pauseCount(platform::Duration d)
    {
        std::lock_guard lock(pauseMutex);
        return static_cast<std::size_t>(std::count(pauses.begin(), pauses.end(), d));
    }
    /// Lets the released queues join and the last reports run.
    void drain()
    {
        platform::GlobalQueues::shared()->waitIdle();
        platform::MainQueue::shared()->runOnce();
    }
    static std::vector<uint8_t> bytesOf(const std::filesystem::path &file)
    {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    /// Every regular file under `folder` but those under its "Downloads", with its bytes.
    static std::map<std::string, std::vector<uint8_t>> treeOf(const std::filesystem::path &folder)
    {
        std::map<std::string, std::vector<uint8_t>> out;
        for (auto it = std::filesystem::recursive_directory_iterator(folder); it != std::filesystem::recursive_directory_iterator(); ++it) {
            const auto rel = it->path().lexically_relative(folder);
            if (*rel.begin() == "Downloads")
                continue;
            out[rel.string()] = it->is_regular_file() ? bytesOf(it->path()) : std::vector<uint8_t>{};
        }
        return out;
    }
    std::mutex pauseMutex;  // guards pauses
    std::vector<platform::Duration> pauses;
    std::function<void(platform::Duration)> onPause;  // set before the operation starts
    std::function<void(const std::string &)> onTransferStarts;  // set before the operation starts
};
