// The album list over the photo library: grouping, the observer's veto, the edit pool,
// select-all, the newest asset since a reload, and removal with side files and refusals.
#include "media_fixture.h"

#include <media/cache/mark_data_files.h>

using namespace tavrix;
namespace fs = std::filesystem;
using K = platform::PhotoAssetKind;

namespace {

LocalMediaManager &albumList() { return LocalMediaManager::sharedLibrary(); }

std::vector<std::string> namesShown()
{
    std::vector<std::string> out;
    for (const auto &m : albumList().getMediaList())
        out.push_back(m->mName());
    return out;
}

}  // namespace

// Catches days out of order, items in the wrong day and a wrong count.
TEST_F(MediaFixture, AlbumGroupsByDayNewestFirst)
{
    add(writeJpeg("a.jpg", 8, 4), K::Image, 2016, 5, 2, 13, 5);
    add(writeJpeg("b.jpg", 8, 4), K::Image, 2016, 5, 3, 13, 5);
    add(writeJpeg("c.jpg", 8, 4), K::Image, 2016, 5, 3, 9, 30);
    auto observer = std::make_shared<RecordingObserver>();
    albumList().setOnDataSourceChange(observer);
    reloadAlbum();
    ASSERT_EQ(albumList().getGroupCount(), 2u);
    EXPECT_EQ(albumList().getMediaSetDateBySection(0), "2016-05-03");
    EXPECT_EQ(albumList().getMediaSetDateBySection(1), "2016-05-02");
    EXPECT_EQ(albumList().getMediaCount(), 3u);
    EXPECT_EQ(namesShown(), (std::vector<std::string>{"c.jpg", "b.jpg", "a.jpg"}));  // 09:30 before 13:05
    EXPECT_EQ(observer->notified, 1);
    // Out-of-range reads give nothing instead of reading past the list.
    EXPECT_FALSE(albumList().getMediaByPosition(5, 0));
    EXPECT_FALSE(albumList().getMediaByPosition(0, 7));
    EXPECT_EQ(albumList().getMediaCountBySection(9), 0u);
    EXPECT_EQ(albumList().getMediaSetDateBySection(9), "");
}

// Catches a reload replacing the list while the grid is in edit mode, or touching the pool.
TEST_F(MediaFixture, AlbumReloadRefusedInEditModeChangesNothing)
{
    add(writeJpeg("a.jpg", 8, 4), K::Image, 2016, 5, 2, 10, 0);
    auto observer = std::make_shared<RecordingObserver>();
    albumList().setOnDataSourceChange(observer);
    reloadAlbum();
    auto first = albumList().getMediaByPosition(0, 0);
    EXPECT_EQ(albumList().changeEditPool(first), 1u);

    add(writeJpeg("b.jpg", 8, 4), K::Image, 2016, 5, 3, 10, 0);
    observer->allowed = false;
    reloadAlbum();
    EXPECT_EQ(albumList().getGroupCount(), 1u);
    EXPECT_EQ(albumList().getMediaCount(), 1u);
    EXPECT_EQ(albumList().getEditPool().size(), 1u);
    EXPECT_EQ(observer->notified, 1);
    observer->allowed = true;
    reloadAlbum();
    EXPECT_EQ(albumList().getMediaCount(), 2u);
    EXPECT_EQ(albumList().getEditPool().size(), 1u);  // the pool survives reloads
}

// Catches the pool toggle not undoing itself, select-all out of shown order, and missing
// notifications.
TEST_F(MediaFixture, AlbumEditPoolAndSelectAll)
{
    for (int i = 0; i < 3; ++i)
        add(writeJpeg("d1_" + std::to_string(i) + ".jpg", 8, 4), K::Image, 2016, 5, 1, 10 + i, 0);
    for (int i = 0; i < 4; ++i)
        add(writeJpeg("d2_" + std::to_string(i) + ".jpg", 8, 4), K::Image, 2016, 5, 2, 10 + i, 0);
    auto observer = std::make_shared<RecordingObserver>();
    albumList().setOnDataSourceChange(observer);
    reloadAlbum();
    auto item = albumList().getMediaByPosition(1, 1);
    EXPECT_EQ(albumList().changeEditPool(item), 1u);
    EXPECT_TRUE(item->isSelected);
    EXPECT_EQ(albumList().changeEditPool(item), 0u);
    EXPECT_FALSE(item->isSelected);

    const int before = observer->notified;
    albumList().setAllSelected(true);
    auto pool = albumList().getEditPool().snapshot();
    ASSERT_EQ(pool.size(), 7u);
    EXPECT_EQ(pool, albumList().getMediaList());
    for (const auto &m : pool)
        EXPECT_TRUE(m->isSelected);
    albumList().setAllSelected(false);
    EXPECT_TRUE(albumList().getEditPool().empty());
    for (const auto &m : albumList().getMediaList())
        EXPECT_FALSE(m->isSelected);
    EXPECT_EQ(observer->notified, before + 2);
}

// Catches the newest asset since the reload being wrong (a download would name its side file
// after another asset), and a gone video being listed.
TEST_F(MediaFixture, AlbumLatestAssetAndGoneVideos)
{
    add(writeJpeg("a.jpg", 8, 4), K::Image, 2016, 5, 2, 10, 0);
    auto video = add(writeFile("v.mp4", std::vector<uint8_t>(100, 1)), K::Video, 2016, 5, 2, 11, 0);
    auto observer = std::make_shared<RecordingObserver>();
    albumList().setOnDataSourceChange(observer);
    reloadAlbum();
    EXPECT_EQ(albumList().getMediaCount(), 2u);
    EXPECT_FALSE(albumList().albumLatestAsset());

    auto added = add(writeJpeg("new.jpg", 8, 4), K::Image, 2015, 1, 1, 0, 0);
    auto latest = albumList().albumLatestAsset();
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->id, added.id);

    for (const auto &asset : library->fetchAssets(album))
        if (asset.id == video.id)
            fs::remove(asset.path);
    reloadAlbum();
    EXPECT_EQ(namesShown(), (std::vector<std::string>{"a.jpg", "new.jpg"}));
}

// Catches a video's side file left behind (or a photo's neighbour removed), a refused removal
// reported as done, and a duplicate import sharing the first one's side file.
TEST_F(MediaFixture, AlbumDeletionSideFilesAndRefusals)
{
    auto v1 = add(writeFile("clip.mp4", std::vector<uint8_t>(9000, 1)), K::Video, 2016, 5, 2, 10, 0);
    auto v2 = add(writeFile("clip.mp4", std::vector<uint8_t>(9000, 2)), K::Video, 2016, 5, 2, 11, 0);
    EXPECT_EQ(v2.name, "clip-1.mp4");
    auto photo = add(writeJpeg("clip.jpg", 8, 4), K::Image, 2016, 5, 2, 12, 0);
    EXPECT_EQ(photo.name, "clip-2.jpg");  // "clip" is taken: no two assets share a side-file name
    const std::vector<uint8_t> first(8000, 0xA1), second(8000, 0xB2), photoNeighbour(10, 3);
    ASSERT_TRUE(writeSideFile(v1.name, first.data(), first.size()));
    ASSERT_TRUE(writeSideFile(v2.name, second.data(), second.size()));
    EXPECT_EQ(readSideFile(v1.name), first);
    EXPECT_EQ(readSideFile(v2.name), second);
    auto observer = std::make_shared<RecordingObserver>();
    albumList().setOnDataSourceChange(observer);
    reloadAlbum();
    auto items = albumList().getMediaList();
    ASSERT_EQ(items.size(), 3u);

    library->setRemoveHook([] { return false; });
    EXPECT_FALSE(items[0]->deleteSelf());
    EXPECT_TRUE(readSideFile(v1.name));
    library->setRemoveHook(nullptr);
    reloadAlbum();
    EXPECT_EQ(albumList().getMediaCount(), 3u);

    ImageCache::sharedImageCache().storeImageForKey(std::make_shared<platform::Image>(4, 2), photo.name);
    EXPECT_TRUE(items[2]->deleteSelf());
    EXPECT_FALSE(ImageCache::sharedImageCache().imageFromKey(photo.name));
    EXPECT_TRUE(readSideFile(v1.name));
    EXPECT_TRUE(items[0]->deleteSelf());
    EXPECT_FALSE(readSideFile(v1.name));
    EXPECT_EQ(readSideFile(v2.name), second);

    reloadAlbum();
    EXPECT_EQ(namesShown(), (std::vector<std::string>{"clip-1.mp4"}));
    albumList().clearData();
    EXPECT_EQ(albumList().getGroupCount(), 0u);
    EXPECT_EQ(albumList().getMediaCount(), 1u);
}

// Catches a list without an album (access refused) showing stale items or naming assets.
TEST_F(MediaFixture, AlbumWithoutCollectionIsEmpty)
{
    add(writeJpeg("a.jpg", 8, 4), K::Image, 2016, 5, 2, 10, 0);
    app->setAlbumCollection(std::nullopt);
    auto observer = std::make_shared<RecordingObserver>();
    albumList().setOnDataSourceChange(observer);
    reloadAlbum();
    EXPECT_EQ(albumList().getGroupCount(), 0u);
    EXPECT_EQ(observer->notified, 1);
    EXPECT_FALSE(albumList().albumLatestAsset());
}

// Catches a reload that reads the album on the main thread (the list changes inside the call), a
// reload asked while one runs being dropped (an added photo never shown), and a reload that was
// running when the list was reset handing its list over afterwards.
TEST_F(MediaFixture, AlbumReloadRunsOffTheMainThreadAndHandsTheListWhole)
{
    add(writeJpeg("a.jpg", 8, 4), K::Image, 2016, 5, 2, 10, 0);
    auto observer = std::make_shared<RecordingObserver>();
    albumList().setOnDataSourceChange(observer);
    albumList().reloadData();
    EXPECT_TRUE(albumList().isReloading());
    EXPECT_EQ(albumList().getMediaCount(), 0u);
    EXPECT_EQ(observer->notified, 0);
    add(writeJpeg("b.jpg", 8, 4), K::Image, 2016, 5, 3, 10, 0);
    albumList().reloadData();  // while the first runs: one more follows it
    ASSERT_NO_FATAL_FAILURE(waitForAlbumList());
    EXPECT_EQ(namesShown(), (std::vector<std::string>{"b.jpg", "a.jpg"}));
    EXPECT_EQ(albumList().lastMediaCollection().size(), 2u);
    EXPECT_GE(observer->notified, 1);

    albumList().reset();
    albumList().setOnDataSourceChange(observer);
    albumList().reloadData();
    albumList().reset();
    albumList().setOnDataSourceChange(observer);
    const int notified = observer->notified;
    for (int i = 0; i < 4; ++i) {
        platform::GlobalQueues::shared()->waitIdle();
        platform::MainQueue::shared()->runOnce();
    }
    EXPECT_EQ(albumList().getMediaCount(), 0u);
    EXPECT_TRUE(albumList().lastMediaCollection().empty());
    EXPECT_EQ(observer->notified, notified);
    EXPECT_FALSE(albumList().isReloading());
}
