// Media items and day groups: types, sizes, keys and the order of days and items, for album
// assets and camera records.
#include "installed_media_seams.h"
#include "media_fixture.h"

#include <media/items/common_media.h>
#include <media/media_libraries.h>

#include <stdexcept>

using namespace tavrix;

namespace {

platform::PhotoAsset assetOf(platform::PhotoAssetKind kind, int w, int h, double duration = 0)
{
    platform::PhotoAsset a;
    a.kind = kind;
    a.pixelWidth = w;
    a.pixelHeight = h;
    a.duration = duration;
    a.name = "x";
    return a;
}

std::vector<std::string> datesOf(const DateMediaSetBean &bean)
{
    std::vector<std::string> out;
    for (const auto &m : bean.mediaSet)
        out.push_back(m->mDate());
    return out;
}

}  // namespace

// Catches a camera type mapped to the wrong media type, and record-less items reporting data.
TEST(MediaItems, CameraTypesAndMissingRecord)
{
    struct Case {
        int type;
        std::uint64_t expected;
    };
    const Case kCases[] = {{1, MarkCameraPhoto}, {2, MarkCameraVideo}, {4, MarkOther}, {8, MarkOther}, {16, MarkOther}};
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.type);
        CameraMedia item(WcamFile(7, c.type, "/DCIM/100MEDIA/F.JPG", 10, "20160503101500", 0, 0, 0));
        EXPECT_EQ(item.mediaType(), c.expected);
        EXPECT_EQ(item.mName(), "F.JPG");
        EXPECT_FALSE(item.isLocalFile);
    }
    CameraMedia empty;
    EXPECT_EQ(empty.mediaType(), MarkOther);
    EXPECT_EQ(empty.mName(), "");
    EXPECT_EQ(empty.mPath(), "");
    EXPECT_EQ(empty.mDate(), "");
    EXPECT_FALSE(empty.deleteSelf());
    EXPECT_EQ(empty.thumbnailSize().width, 320);
    EXPECT_EQ(empty.thumbnailSize().height, 160);
}

// Catches a camera deletion without a file-operation wrapper reported as done, or keeping the
// cached thumbnail.
TEST(MediaItems, CameraDeletionWithoutWrapperDropsTheThumbnail)
{
    auto &cache = ImageCache::sharedImageCache();
    auto item = std::make_shared<CameraMedia>(WcamFile(9, 1, "/a/B.JPG", 1), CameraFileDeleter{}, &cache);  // no deleter
    cache.storeImageForFileKey(std::make_shared<platform::Image>(2, 1), item->iFile());
    ASSERT_TRUE(cache.imageFromFileKey(item->iFile()));
    EXPECT_FALSE(item->deleteSelf());
    EXPECT_FALSE(cache.imageFromFileKey(item->iFile()));
}

// Catches a camera deletion not going through the deleter the camera list handed its items, or
// its result reported otherwise than the deleter gave it.
TEST(MediaItems, CameraDeletionGoesThroughTheListsDeleter)
{
    for (const bool deleted : {true, false}) {
        std::vector<int> asked;
        const CameraFileDeleter deleter = [&](const WcamFile &file) {
            asked.push_back(file.getHandle());
            return deleted;
        };
        std::uint64_t count = 0;
        const auto groups = CameraMediaManager::groupFiles({WcamFile(9, 1, "/a/B.JPG", 1, "20160503093000", 0, 0, 0)},
                                                           &count, deleter);
        ASSERT_EQ(count, 1u);
        EXPECT_EQ(groups.at(0)->mediaSet.at(0)->deleteSelf(), deleted);
        EXPECT_EQ(asked, std::vector<int>{9});
    }
}

// Catches seams replaced while others are current (a worker of the earlier ones may be using
// them), and a reader's value destroyed under it by the uninstall.
TEST(MediaItems, MediaSeamsAreInstalledOnceAndOutliveTheirReaders)
{
    auto source = std::make_shared<int>(0);
    std::weak_ptr<const MediaSeams> held;
    {
        MediaSeams seams;
        seams.operationSleeper = [source](platform::Duration) {};
        InstalledMediaSeams installed{std::move(seams)};
        EXPECT_THROW(MediaSeams::install(MediaSeams{}), std::logic_error);
        std::shared_ptr<const MediaSeams> reader = MediaSeams::current();
        held = reader;
        ASSERT_TRUE(reader->operationSleeper);
        MediaSeams::uninstall();
        EXPECT_FALSE(MediaSeams::current()->operationSleeper);  // nothing current: every seam empty
        EXPECT_TRUE(reader->operationSleeper);
        EXPECT_EQ(source.use_count(), 2);
    }
    EXPECT_TRUE(held.expired());
    EXPECT_EQ(source.use_count(), 1);
}

// Catches album types, durations or the 2048 scaling rule going wrong.
TEST(MediaItems, AlbumTypesAndSizes)
{
    using K = platform::PhotoAssetKind;
    struct Case {
        const char *name;
        platform::PhotoAsset asset;
        std::uint64_t type;
        double w, h;
        float duration;
    };
    const Case kCases[] = {
        {"4000x3000 photo", assetOf(K::Image, 4000, 3000), MarkLocalPhoto, 2048, 1536, 0},
        {"2048x1024 photo", assetOf(K::Image, 2048, 1024), MarkLocalPhoto, 2048, 1024, 0},
        {"2049x1000 photo", assetOf(K::Image, 2049, 1000), MarkLocalPhoto, 2048, 1000.0f / (2049.0f / 2048.0f), 0},
        {"3840x1920 video", assetOf(K::Video, 3840, 1920, 75.9), MarkLocalVideo, 3840, 1920, 75.9f},
        {"other", assetOf(K::Other, 10, 10, 3), MarkOther, 10, 10, 0},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        LocalMedia item(c.asset);
        EXPECT_TRUE(item.isLocalFile);
        EXPECT_EQ(item.mediaType(), c.type);
        EXPECT_FLOAT_EQ(float(item.mSize().width), float(c.w));
        EXPECT_FLOAT_EQ(float(item.mSize().height), float(c.h));
        EXPECT_FLOAT_EQ(item.duration(), c.duration);
        EXPECT_EQ(item.fileSize, 0);
    }
}

// Catches the 12-hour clock (13:05 sorting before 09:30) and day names in UTC instead of local.
TEST(MediaItems, AlbumDateKeysAreLocal24Hour)
{
    setenv("TZ", "Asia/Tokyo", 1);
    tzset();
    platform::PhotoAsset a = assetOf(platform::PhotoAssetKind::Image, 1, 1);
    a.created = 1462286700;  // 2016-05-03 14:45:00 UTC = 2016-05-03 23:45 in Tokyo
    LocalMedia item(a);
    EXPECT_EQ(item.mDate(), "20160503234500");
    EXPECT_EQ(item.groupName(), "2016-05-03");
    a.created += 3600;  // past midnight in Tokyo
    EXPECT_EQ(LocalMedia(a).groupName(), "2016-05-04");
    unsetenv("TZ");
    tzset();
}

// Catches the digit-aware order comparing digits as text, and the directions of album and
// camera days.
TEST(MediaItems, OrderOfDaysAndItems)
{
    struct Case {
        const char *a, *b;
        int sign;
    };
    const Case kCases[] = {{"2016-05-03", "2016-05-02", 1}, {"img9", "img10", -1}, {"a007", "a7", 0},
                           {"abc", "abd", -1},             {"x", "x1", -1},      {"\xff", "a", 1}};
    for (const Case &c : kCases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        const int r = compareDigitAware(c.a, c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
    }

    DateMediaSetBean camera;
    camera.addMedia(std::make_shared<CameraMedia>(WcamFile(1, 1, "/a", 1, "20160503093000", 0, 0, 0)));
    camera.addMedia(std::make_shared<CameraMedia>(WcamFile(2, 1, "/b", 1, "20160503101500", 0, 0, 0)));
    camera.sortByDate();
    EXPECT_EQ(datesOf(camera), (std::vector<std::string>{"20160503101500", "20160503093000"}));

    DateMediaSetBean album;
    auto at = [](const char *date) {
        auto m = std::make_shared<CommonMedia>();
        m->isLocalFile = true;
        m->setMDate(date);
        return m;
    };
    album.addMedia(at("20160503130500"));
    album.addMedia(at("20160503093000"));
    album.sortByDate();
    EXPECT_EQ(datesOf(album), (std::vector<std::string>{"20160503093000", "20160503130500"}));

    std::vector<DateGroupPtr> days;
    for (const char *d : {"2016-05-02", "2016-05-03", "2015-12-31"}) {
        days.push_back(std::make_shared<DateMediaSetBean>());
        days.back()->dateString = d;
    }
    sortGroupsNewestFirst(days);
    EXPECT_EQ(days[0]->dateString, "2016-05-03");
    EXPECT_EQ(days[2]->dateString, "2015-12-31");

    album.selectAll(true);
    for (const auto &m : album.mediaSet)
        EXPECT_TRUE(m->isSelected);
    album.selectAll(false);
    for (const auto &m : album.mediaSet)
        EXPECT_FALSE(m->isSelected);
}

// Catches a fresh start still handing out the earlier test's cache and lists (a thumbnail or a
// selection of one test seen by the next), or destroying objects an earlier test's screens or
// workers still hold.
TEST(MediaItems, StartingTheLibrariesAnewKeepsTheEarlierOnesUsable)
{
    ImageCache &cache = ImageCache::sharedImageCache();
    CameraMediaManager &cameraList = CameraMediaManager::sharedLibrary();
    LocalMediaManager &albumList = LocalMediaManager::sharedLibrary();
    auto item = std::make_shared<CameraMedia>(WcamFile(9, 1, "/a/B.JPG", 1));
    cache.storeImageForFileKey(std::make_shared<platform::Image>(2, 1), item->iFile());
    cameraList.setSelected(item);
    ASSERT_EQ(&ImageCache::sharedImageCache(), &cache);  // one object until the next start

    MediaLibraries::startAnew();
    EXPECT_NE(&ImageCache::sharedImageCache(), &cache);
    EXPECT_NE(&CameraMediaManager::sharedLibrary(), &cameraList);
    EXPECT_NE(&LocalMediaManager::sharedLibrary(), &albumList);
    EXPECT_FALSE(ImageCache::sharedImageCache().imageFromFileKey(item->iFile()));
    EXPECT_FALSE(CameraMediaManager::sharedLibrary().getSelected());
    EXPECT_EQ(cameraList.getSelected(), item);  // the earlier list is still whole
    cameraList.setSelected(nullptr);
}
