// Photo library: collections, assets, crash safety, authorisation.
#include <platform/photo_library.h>

#include "platform/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sqlite3.h>
#include <fstream>
#include <future>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace platform;
namespace fs = std::filesystem;

namespace {

fs::path makeFile(const fs::path &dir, const std::string &name, const std::string &content)
{
    fs::path p = dir / name;
    std::ofstream(p, std::ios::binary) << content;
    return p;
}

std::vector<std::string> filesIn(const fs::path &dir)
{
    std::vector<std::string> out;
    for (const auto &e : fs::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    return out;
}

}  // namespace

// Catches collections out of creation order, lost assets and files left after removal.
TEST(PhotoLibrary, CollectionsAndAssetsRoundTrip)
{
    TempDir dir;
    std::string error;
    auto lib = PhotoLibrary::open(dir.path / "lib", &error);
    ASSERT_TRUE(lib) << error;
    auto b = lib->createCollection("B", &error);
    auto a = lib->createCollection("A", &error);
    ASSERT_GT(a, 0);
    auto cols = lib->collections();
    ASSERT_EQ(cols.size(), 2u);
    EXPECT_EQ(cols[0].title, "B");
    EXPECT_EQ(cols[1].title, "A");

    auto id1 = lib->addAsset(b, makeFile(dir.path, "one.jpg", "first"), &error);
    auto id2 = lib->addAsset(b, makeFile(dir.path, "two.mp4", "second"), &error);
    ASSERT_GT(id1, 0) << error;
    ASSERT_GT(id2, 0) << error;
    EXPECT_EQ(lib->addAsset(b, dir.path / "missing.jpg", &error), 0);
    EXPECT_FALSE(error.empty());
    auto assets = lib->fetchAssets(b);
    ASSERT_EQ(assets.size(), 2u);
    EXPECT_EQ(assets[0].name, "one.jpg");
    EXPECT_EQ(assets[1].name, "two.mp4");
    std::ifstream in(assets[1].path);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "second");
    EXPECT_TRUE(lib->fetchAssets(a).empty());

    EXPECT_TRUE(lib->removeAssets(a, {id1}, &error));  // other collection: nothing happens
    EXPECT_EQ(lib->fetchAssets(b).size(), 2u);
    EXPECT_TRUE(lib->removeAssets(b, {id1}, &error));
    EXPECT_EQ(lib->fetchAssets(b).size(), 1u);
    EXPECT_FALSE(fs::exists(assets[0].path));
    EXPECT_EQ(filesIn(dir.path / "lib" / "files").size(), 1u);
}

// Catches a crash between the file write and the commit leaving a row, a .part or an orphan file.
TEST(PhotoLibrary, KillBetweenWriteAndCommitLeavesNothing)
{
    TempDir dir;
    std::string error;
    std::int64_t album = 0;
    {
        auto lib = PhotoLibrary::open(dir.path / "lib", &error);
        ASSERT_TRUE(lib) << error;
        album = lib->createCollection("Tavrix 360", &error);
        ASSERT_GT(lib->addAsset(album, makeFile(dir.path, "kept.jpg", "kept"), &error), 0);
    }
    fs::path source = makeFile(dir.path, "lost.jpg", std::string(100000, 'x'));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string e;
        auto lib = PhotoLibrary::open(dir.path / "lib", &e);
        lib->setCommitHook([] { ::kill(::getpid(), SIGKILL); });
        lib->addAsset(album, source, &e);
        _exit(0);  // not reached
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(filesIn(dir.path / "lib" / "files").size(), 2u);  // the orphan is there before reopening

    // A stray .part from an even earlier crash is cleaned up too.
    makeFile(dir.path / "lib" / "files", "abc_half.jpg.part", "half");
    auto lib = PhotoLibrary::open(dir.path / "lib", &error);
    ASSERT_TRUE(lib) << error;
    auto assets = lib->fetchAssets(album);
    ASSERT_EQ(assets.size(), 1u);
    EXPECT_EQ(assets[0].name, "kept.jpg");
    auto files = filesIn(dir.path / "lib" / "files");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(fs::path(files[0]), assets[0].path.filename());
}

// Catches a name from outside escaping the library's folder.
TEST(PhotoLibrary, OutsideNamesStayInsideTheFolder)
{
    TempDir dir;
    std::string error;
    auto lib = PhotoLibrary::open(dir.path / "lib", &error);
    ASSERT_TRUE(lib);
    auto album = lib->createCollection("x", &error);
    fs::create_directories(dir.path / "src");
    auto id = lib->addAsset(album, makeFile(dir.path / "src", "..", ""), &error);  // a folder, cannot copy
    EXPECT_EQ(id, 0);
    auto id2 = lib->addAsset(album, makeFile(dir.path, "a\x01" "b.jpg", "x"), &error);
    ASSERT_GT(id2, 0);
    EXPECT_EQ(lib->fetchAssets(album)[0].path.parent_path(), dir.path / "lib" / "files");
}

namespace {

// Answers a request on a worker thread, as the phone's platform does.
class ThreadedAuthoriser : public PhotoAuthoriser {
public:
    int status() override { return current; }
    void request(std::function<void(int)> done) override
    {
        worker = std::thread([this, done] {
            current = kPhotoAuthorized;
            done(current);
        });
    }
    ~ThreadedAuthoriser() override
    {
        if (worker.joinable())
            worker.join();
    }
    std::atomic<int> current{kPhotoNotDetermined};
    std::thread worker;
};

}  // namespace

// Catches the request answer being lost or the status not following the authoriser.
TEST(PhotoLibrary, AuthorisationComesFromTheAuthoriser)
{
    TempDir dir;
    std::string error;
    auto lib = PhotoLibrary::open(dir.path / "lib", &error);
    ASSERT_TRUE(lib);
    EXPECT_EQ(lib->authorizationStatus(), kPhotoAuthorized);
    auto authoriser = std::make_shared<ThreadedAuthoriser>();
    lib->setAuthoriser(authoriser);
    EXPECT_EQ(lib->authorizationStatus(), kPhotoNotDetermined);
    std::promise<int> answer;
    lib->requestAuthorization([&](int s) { answer.set_value(s); });
    auto future = answer.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(future.get(), kPhotoAuthorized);
    EXPECT_EQ(lib->authorizationStatus(), kPhotoAuthorized);
}

namespace {

fs::path makePicture(const fs::path &dir, const std::string &name, int w, int h)
{
    Image img(w, h);
    for (auto &b : img.pixels)
        b = 200;
    auto bytes = encodePng(img);
    fs::path p = dir / name;
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    return p;
}

}  // namespace

// Catches two imports sharing one name (their side files would collide), and the numbering
// landing after the extension.
TEST(PhotoLibrary, NamesAreUniqueInTheLibrary)
{
    TempDir dir;
    std::string error;
    auto lib = PhotoLibrary::open(dir.path / "lib", &error);
    ASSERT_TRUE(lib);
    auto album = lib->createCollection("Tavrix 360", &error);
    fs::path source = makeFile(dir.path, "clip.mp4", "video bytes");
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
        auto added = lib->addAsset(album, source, PhotoAssetKind::Video, std::nullopt, &error);
        ASSERT_GT(added.id, 0) << error;
        names.push_back(added.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"clip.mp4", "clip-1.mp4", "clip-2.mp4"}));
    auto otherExtension = lib->addAsset(album, makeFile(dir.path, "clip.mov", "x"), PhotoAssetKind::Video, 5, &error);
    EXPECT_EQ(otherExtension.name, "clip-3.mov");  // its side file would be clip.QZ too
    auto noExtension = lib->addAsset(album, makeFile(dir.path, "README", "x"), PhotoAssetKind::Other, 5, &error);
    auto again = lib->addAsset(album, dir.path / "README", PhotoAssetKind::Other, 5, &error);
    EXPECT_EQ(noExtension.name, "README");
    EXPECT_EQ(again.name, "README-1");
    auto assets = lib->fetchAssets(album);
    ASSERT_EQ(assets.size(), 6u);
    EXPECT_EQ(assets[1].name, "clip-1.mp4");
}

// Catches kind, creation date, pixel size or duration not kept, and the newest-first order
// following the add order instead of the creation date.
TEST(PhotoLibrary, AssetsCarryKindDateSizeAndDuration)
{
    TempDir dir;
    std::string error;
    auto lib = PhotoLibrary::open(dir.path / "lib", &error);
    ASSERT_TRUE(lib);
    auto album = lib->createCollection("Tavrix 360", &error);
    const fs::path video = dir.path / "v.mp4";
    ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i color=c=green:s=96x48:d=3:r=10 -c:v libx264 "
                           "-pix_fmt yuv420p " + video.string()).c_str()), 0);
    auto photo = lib->addAsset(album, makePicture(dir.path, "p.png", 40, 20), PhotoAssetKind::Image, 2000, &error);
    auto clip = lib->addAsset(album, video, PhotoAssetKind::Video, 3000, &error);
    auto other = lib->addAsset(album, makeFile(dir.path, "n.txt", "x"), PhotoAssetKind::Other, 1000, &error);
    ASSERT_GT(other.id, 0);

    auto album_order = lib->fetchAssets(album);
    ASSERT_EQ(album_order.size(), 3u);
    EXPECT_EQ(album_order[0].id, photo.id);
    EXPECT_EQ(album_order[0].kind, PhotoAssetKind::Image);
    EXPECT_EQ(album_order[0].pixelWidth, 40);
    EXPECT_EQ(album_order[0].pixelHeight, 20);
    EXPECT_EQ(album_order[0].created, 2000);
    EXPECT_EQ(album_order[1].kind, PhotoAssetKind::Video);
    EXPECT_EQ(album_order[1].pixelWidth, 96);
    EXPECT_NEAR(album_order[1].duration, 3.0, 0.2);
    EXPECT_EQ(album_order[2].kind, PhotoAssetKind::Other);

    auto newest = lib->fetchAssets(album, AssetOrder::NewestFirst);
    ASSERT_EQ(newest.size(), 3u);
    EXPECT_EQ(newest[0].id, clip.id);
    EXPECT_EQ(newest[2].id, other.id);

    auto poster = PhotoLibrary::requestImage(album_order[1], 320, 160, ImageFit::AspectFit);
    ASSERT_TRUE(poster);
    EXPECT_EQ(poster->width, 320);
    EXPECT_EQ(poster->height, 160);
    EXPECT_GT(poster->row(80)[1], 90);  // green
    auto picture = PhotoLibrary::requestImage(album_order[0], 320, 160, ImageFit::AspectFill);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 320);

    EXPECT_TRUE(PhotoLibrary::hasResources(album_order[0]));
    fs::remove(album_order[0].path);
    EXPECT_FALSE(PhotoLibrary::hasResources(album_order[0]));
}

// Catches a refused removal reported as done or taking the row or file anyway.
TEST(PhotoLibrary, RefusedRemovalKeepsEverything)
{
    TempDir dir;
    std::string error;
    auto lib = PhotoLibrary::open(dir.path / "lib", &error);
    ASSERT_TRUE(lib);
    auto album = lib->createCollection("Tavrix 360", &error);
    auto id = lib->addAsset(album, makeFile(dir.path, "a.jpg", "a"), &error);
    lib->setRemoveHook([] { return false; });
    EXPECT_FALSE(lib->removeAssets(album, {id}, &error));
    EXPECT_FALSE(error.empty());
    lib->setRemoveHook(nullptr);
    auto assets = lib->fetchAssets(album);
    ASSERT_EQ(assets.size(), 1u);
    EXPECT_TRUE(fs::exists(assets[0].path));
    EXPECT_TRUE(lib->removeAssets(album, {id}, &error));
    EXPECT_TRUE(lib->fetchAssets(album).empty());
}

// Catches an index written before kinds and sizes existing failing to open or losing assets.
TEST(PhotoLibrary, OlderIndexOpensWithItsAssets)
{
    TempDir dir;
    const fs::path folder = dir.path / "lib";
    fs::create_directories(folder / "files");
    makePicture(folder / "files", "0123_old.png", 64, 32);
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open((folder / "index.sqlite").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE collections(id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL);"
                           "CREATE TABLE assets(id INTEGER PRIMARY KEY AUTOINCREMENT,"
                           " collection INTEGER NOT NULL REFERENCES collections(id),"
                           " name TEXT NOT NULL, file TEXT NOT NULL UNIQUE, created INTEGER NOT NULL);"
                           "INSERT INTO collections(title) VALUES('Tavrix 360');"
                           "INSERT INTO assets(collection, name, file, created) VALUES(1, 'old.png', '0123_old.png', 77);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);

    std::string error;
    auto lib = PhotoLibrary::open(folder, &error);
    ASSERT_TRUE(lib) << error;
    auto assets = lib->fetchAssets(1);
    ASSERT_EQ(assets.size(), 1u);
    EXPECT_EQ(assets[0].name, "old.png");
    EXPECT_EQ(assets[0].created, 77);
    EXPECT_EQ(assets[0].kind, PhotoAssetKind::Image);
    EXPECT_EQ(assets[0].pixelWidth, 64);
    auto added = lib->addAsset(1, makeFile(dir.path, "old.png", "x"), PhotoAssetKind::Image, std::nullopt, &error);
    EXPECT_EQ(added.name, "old-1.png");
}
