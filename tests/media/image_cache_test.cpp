// Thumbnail cache and side files: the disk naming rule, memory then disk, eviction, keys that
// must stay inside the folders, concurrent stores of one key; side-file paths and contents.
#include "media_fixture.h"

#include <media/cache/mark_data_files.h>

#include <platform/paths.h>

#include <latch>
#include <thread>

using namespace tavrix;
namespace fs = std::filesystem;

namespace {

ImagePtr solid(int w, int h, uint8_t v)
{
    auto img = std::make_shared<platform::Image>(w, h);
    std::fill(img->pixels.begin(), img->pixels.end(), v);
    return img;
}

bool inside(const fs::path &path, const fs::path &folder)
{
    auto rel = fs::weakly_canonical(path).lexically_relative(fs::weakly_canonical(folder));
    return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

// Catches the folder or file name rule going wrong, and a second store overwriting the disk file.
TEST_F(MediaFixture, CacheDiskNamesAndFirstWriteWins)
{
    auto &cache = ImageCache::sharedImageCache();
    const fs::path tmp = platform::Paths::tmp();
    struct Case {
        const char *key;
        fs::path file;
    };
    const Case kCases[] = {{"VID_0001.MP4", tmp / "video/VID_0001.jpg"},
                           {"clip.mov", tmp / "video/clip.jpg"},
                           {"IMG_0001.JPG", tmp / "photo/IMG_0001.jpg"},
                           {"README", tmp / "photo/README.jpg"}};
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.key);
        cache.storeImageForKey(solid(16, 8, 50), c.key);
        EXPECT_TRUE(fs::exists(c.file));
    }

    cache.storeImageForKey(solid(16, 8, 30), "A.JPG");
    cache.storeImageForKey(solid(16, 8, 220), "A.PNG");
    EXPECT_EQ(cache.imageFromKey("A.PNG")->pixels[0], 220);  // memory holds each key's own
    cache.clearMemory();
    auto fromDisk = cache.imageFromKey("A.PNG");
    ASSERT_TRUE(fromDisk);
    EXPECT_NEAR(fromDisk->pixels[0], 30, 2);  // the first store is the one on disk

    cache.storeImageForKey(solid(16, 8, 100), "IMG_0001.JPG");  // replaces memory only
    cache.clearMemory();
    EXPECT_NEAR(cache.imageFromKey("IMG_0001.JPG")->pixels[0], 50, 2);
    cache.removeImageForKey("IMG_0001.JPG");
    EXPECT_FALSE(fs::exists(tmp / "photo/IMG_0001.jpg"));
    EXPECT_FALSE(cache.imageFromKey("IMG_0001.JPG"));
    EXPECT_FALSE(cache.imageFromKey("never stored"));
    EXPECT_FALSE(cache.imageFromKey(""));
    cache.storeImageForKey(nullptr, "x.jpg");
    EXPECT_FALSE(cache.imageFromKey("x.jpg"));
}

// Catches a thumbnail made in the background for an item removed meanwhile coming back as its
// cache file (written after the screen's loads) or memory entry: an item added again under the
// name would show the removed one's picture. Made after the removal, it is cached as usual.
TEST_F(MediaFixture, CacheKeepsNothingOfAnItemRemovedWhileItsPictureWasMade)
{
    auto &cache = ImageCache::sharedImageCache();
    const std::string key = "IMG_0002.JPG";
    const fs::path file = platform::Paths::tmp() / "photo/IMG_0002.jpg";
    const struct {
        const char *what;
        bool removedWhileMade;
        bool cached;
    } cases[] = {
        {"removed while made", true, false},
        {"made after the removal", false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        cache.removeImageForKey(key);
        const std::uint64_t stamp = cache.keyStamp(key);  // when the load is queued
        if (c.removedWhileMade)
            cache.removeImageForKey(key);
        cache.storeImageInMemory(solid(16, 8, 90), key, stamp);
        cache.writeImageFile(solid(16, 8, 90), key, stamp);
        EXPECT_EQ(fs::exists(file), c.cached);
        EXPECT_EQ(cache.imageFromKey(key) != nullptr, c.cached);
    }
}

// Catches a path or URL key writing or deleting outside "photo" and "video".
TEST_F(MediaFixture, CacheKeysStayInsideTheFolders)
{
    auto &cache = ImageCache::sharedImageCache();
    const fs::path tmp = platform::Paths::tmp();
    fs::create_directories(tmp / "victim");
    std::ofstream(tmp / "x.jpg") << "keep";
    for (const char *key : {"../x.jpg", "a/b.mp4", "http://127.0.0.1:1/pic.png", "..", "/etc/passwd", "a\nb.jpg"}) {
        SCOPED_TRACE(key);
        auto path = ImageCache::diskPath(key, tmp);
        ASSERT_TRUE(path);
        EXPECT_TRUE(inside(*path, tmp / "photo") || inside(*path, tmp / "video"));
        cache.storeImageForKey(solid(8, 4, 9), key);
        EXPECT_TRUE(fs::exists(*path));
        cache.removeImageForKey(key);
        EXPECT_FALSE(fs::exists(*path));
    }
    EXPECT_EQ(ImageCache::diskPath("a/b.mp4", tmp)->parent_path(), tmp / "video");
    EXPECT_TRUE(fs::exists(tmp / "x.jpg"));
}

// Catches an unbounded memory part, or eviction of the recently used entry.
TEST_F(MediaFixture, CacheEvictsTheLeastRecent)
{
    auto &cache = ImageCache::sharedImageCache();
    for (int i = 0; i < 200; ++i)
        cache.storeImageForFileKey(solid(2, 1, 1), std::make_unique<WcamFile>(i).get());
    WcamFile first(0), second(1);
    EXPECT_TRUE(cache.imageFromFileKey(&first));  // now the most recent
    WcamFile extra(500);
    cache.storeImageForFileKey(solid(2, 1, 1), &extra);
    EXPECT_EQ(cache.remoteCount(), 200u);
    EXPECT_TRUE(cache.imageFromFileKey(&first));
    EXPECT_FALSE(cache.imageFromFileKey(&second));
    cache.clearRemoteMemory();
    EXPECT_FALSE(cache.imageFromFileKey(&extra));
}

// Catches two stores of one key at once leaving a torn or half-written disk file.
TEST_F(MediaFixture, CacheConcurrentStoresLeaveACompleteFile)
{
    auto &cache = ImageCache::sharedImageCache();
    constexpr int kThreads = 8;
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            auto img = solid(256, 128, uint8_t(20 * t + 10));
            start.arrive_and_wait();
            cache.storeImageForKey(img, "SAME.JPG");
            cache.imageFromKey("SAME.JPG");
        });
    for (auto &t : threads)
        t.join();
    const fs::path file = platform::Paths::tmp() / "photo/SAME.jpg";
    std::string error;
    auto decoded = platform::decodeImageFile(file, &error);
    ASSERT_TRUE(decoded) << error;
    EXPECT_EQ(decoded->width, 256);
    const int v = decoded->pixels[0];
    EXPECT_EQ((v - 10 + 2) % 20 <= 4, true) << v;  // one of the stored pictures, whole
    for (const auto &entry : fs::directory_iterator(platform::Paths::tmp() / "photo"))
        EXPECT_EQ(entry.path().filename(), "SAME.jpg");  // no scratch files left
}

// Catches a cache file that does not decode (empty or cut, as a crash can leave an unsynced one)
// being kept for ever: every later store would leave it in place and each start make the
// thumbnail again.
TEST_F(MediaFixture, CacheFileThatDoesNotDecodeIsMadeAgain)
{
    auto &cache = ImageCache::sharedImageCache();
    const fs::path file = *ImageCache::diskPath("BROKEN.JPG", platform::Paths::tmp());
    for (const std::string &bytes : {std::string(), std::string("\xFF\xD8\xFF", 3)}) {
        SCOPED_TRACE(bytes.size());
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << bytes;
        cache.clearMemory();
        EXPECT_FALSE(cache.imageFromKey("BROKEN.JPG"));
        cache.storeImageForKey(solid(16, 8, 70), "BROKEN.JPG");
        cache.clearMemory();
        auto fromDisk = cache.imageFromKey("BROKEN.JPG");
        ASSERT_TRUE(fromDisk);
        EXPECT_NEAR(fromDisk->pixels[0], 70, 2);
        cache.removeImageForKey("BROKEN.JPG");
    }
}

// Catches side files at the wrong path, of the wrong length, not replaced, a missing DB folder
// failing the write, and a name with "/" reaching outside DB.
TEST_F(MediaFixture, SideFilesPathContentAndNames)
{
    const fs::path db = platform::Paths::documents() / "DB";
    EXPECT_EQ(sideFilePath("VID_0001.MP4"), db / "VID_0001.QZ");
    fs::remove_all(db);
    std::vector<uint8_t> video(20000);
    for (size_t i = 0; i < video.size(); ++i)
        video[i] = uint8_t(i * 7);
    auto source = writeFile("VID_0001.MP4", video);
    ASSERT_TRUE(writeSideFileFromVideo("VID_0001.MP4", source));
    auto bytes = readSideFile("VID_0001.MP4");
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, std::vector<uint8_t>(video.end() - 8000, video.end()));
    std::vector<uint8_t> other(8000, 5);
    ASSERT_TRUE(writeSideFile("VID_0001.MP4", other.data(), other.size()));
    EXPECT_EQ(readSideFile("VID_0001.MP4"), other);

    for (const char *name : {"../evil.mp4", "a/b.mp4", "..", "", "x\x01.mp4"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(sideFilePath(name));
        EXPECT_FALSE(writeSideFile(name, other.data(), other.size()));
        EXPECT_FALSE(readSideFile(name));
    }
    EXPECT_FALSE(fs::exists(platform::Paths::documents() / "evil.QZ"));
    EXPECT_FALSE(readSideFile("none.mp4"));
    EXPECT_TRUE(removeSideFile("VID_0001.MP4"));
    EXPECT_FALSE(readSideFile("VID_0001.MP4"));
}

// Catches a short video's side file written shorter than a record: downloads always stored a
// whole 8000-byte record (the video's bytes, then zeros).
TEST_F(MediaFixture, SideFileOfAShortVideoIsAWholeRecord)
{
    std::vector<uint8_t> video(100);
    for (size_t i = 0; i < video.size(); ++i)
        video[i] = uint8_t(i + 1);
    auto source = writeFile("SHORT.MP4", video);
    ASSERT_TRUE(writeSideFileFromVideo("SHORT.MP4", source));
    std::vector<uint8_t> want = video;
    want.resize(8000, 0);
    EXPECT_EQ(readSideFile("SHORT.MP4"), want);
    EXPECT_FALSE(writeSideFileFromVideo("SHORT.MP4", platform::Paths::tmp() / "missing.mp4"));
    EXPECT_EQ(readSideFile("SHORT.MP4"), want);  // a failed write leaves the record as it was
}
