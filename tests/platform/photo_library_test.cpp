// Photo library: collections, assets, crash safety, authorisation.
#include <platform/photo_library.h>
#include <platform/fileio.h>

#include "platform/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sqlite3.h>
#include <fstream>
#include <map>
#include <future>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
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

fs::path makePicture(const fs::path &dir, const std::string &name, int w, int h);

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

    auto id1 = lib->addAsset(b, makePicture(dir.path, "one.jpg", 8, 4), &error);
    const fs::path second = makePicture(dir.path, "two.png", 6, 6);
    auto id2 = lib->addAsset(b, second, &error);
    ASSERT_GT(id1, 0) << error;
    ASSERT_GT(id2, 0) << error;
    EXPECT_EQ(lib->addAsset(b, dir.path / "missing.jpg", &error), 0);
    EXPECT_FALSE(error.empty());
    auto assets = lib->fetchAssets(b);
    ASSERT_EQ(assets.size(), 2u);
    EXPECT_EQ(assets[0].name, "one.jpg");
    EXPECT_EQ(assets[1].name, "two.png");
    auto contentOfFile = [](const fs::path &f) {
        std::ifstream in(f, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    EXPECT_EQ(contentOfFile(assets[1].path), contentOfFile(second));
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
        ASSERT_GT(lib->addAsset(album, makePicture(dir.path, "kept.jpg", 8, 8), &error), 0) << error;
    }
    fs::path source = makePicture(dir.path, "lost.jpg", 300, 300);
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
    makeFile(dir.path / "lib" / "files", "0123456789abcdef_half.jpg.part", "half");
    auto lib = PhotoLibrary::open(dir.path / "lib", &error);
    ASSERT_TRUE(lib) << error;
    auto assets = lib->fetchAssets(album);
    ASSERT_EQ(assets.size(), 1u);
    EXPECT_EQ(assets[0].name, "kept.jpg");
    auto files = filesIn(dir.path / "lib" / "files");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(fs::path(files[0]), assets[0].path.filename());
}

// Catches the program's own file (a download, an export) copied into the album where it could be
// renamed or linked, a source left behind by a move or taken by a kept add, a symbolic link put
// where the program's file was taken into the album (or the file it points at moved), and an
// album file that goes with the kept source's removal.
TEST(PhotoLibrary, OwnFilesAreMovedOrLinkedInNotCopied)
{
    TempDir dir;
    std::string error;
    auto lib = PhotoLibrary::open(dir.path / "lib", &error);
    ASSERT_TRUE(lib) << error;
    const std::int64_t album = lib->createCollection("Tavrix 360", &error);
    auto inode = [](const fs::path &f) {
        struct stat st {};
        return ::lstat(f.c_str(), &st) == 0 ? st.st_ino : ino_t(0);
    };

    const fs::path download = makePicture(dir.path, "download.jpg", 8, 4);
    const ino_t downloaded = inode(download);
    const AddedAsset moved = lib->addAsset(album, download, PhotoAssetKind::Image, 100, &error, AddSource::OwnFile);
    ASSERT_GT(moved.id, 0) << error;
    EXPECT_FALSE(fs::exists(download)) << "a move leaves no source";
    EXPECT_EQ(inode(moved.path), downloaded) << "the same file, not a copy";
    EXPECT_EQ(moved.path.parent_path(), dir.path / "lib" / "files");

    const fs::path exported = makePicture(dir.path, "export.png", 6, 6);
    const AddedAsset kept = lib->addAsset(album, exported, PhotoAssetKind::Image, 200, &error, AddSource::OwnKeptFile);
    ASSERT_GT(kept.id, 0) << error;
    EXPECT_EQ(inode(kept.path), inode(exported));
    ASSERT_TRUE(removeRegularFile(exported));  // the export screen removes its output when it leaves
    EXPECT_TRUE(fs::is_regular_file(kept.path)) << "the album file stays";

    const fs::path user = makePicture(dir.path, "user.jpg", 8, 8);
    fs::create_symlink(user, dir.path / "swapped.jpg");
    const AddedAsset refused =
        lib->addAsset(album, dir.path / "swapped.jpg", PhotoAssetKind::Image, 300, &error, AddSource::OwnFile);
    EXPECT_EQ(refused.id, 0);
    EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_symlink(dir.path / "swapped.jpg"));
    EXPECT_TRUE(fs::is_regular_file(user));

    const auto assets = lib->fetchAssets(album);
    ASSERT_EQ(assets.size(), 2u);
    EXPECT_EQ(assets[0].path, moved.path);
    EXPECT_EQ(assets[1].path, kept.path);
    EXPECT_EQ(filesIn(dir.path / "lib" / "files").size(), 2u);
    EXPECT_TRUE(filesIn(dir.path / "lib" / "journal").empty()) << "every add's journal entry is gone";
}

// Catches an album index (and its -wal and -shm files, which SQLite makes with the index's own
// permissions) readable by every user of the machine: made 0644 under the usual umask, or kept
// 0644 where an older version made it so.
TEST(PhotoLibrary, IndexFilesAreTheUsersAlone)
{
    const mode_t mask = ::umask(022);
    for (const bool older : {false, true}) {
        SCOPED_TRACE(older ? "made 0644 by an older version" : "new");
        TempDir dir;
        const fs::path folder = dir.path / "lib";
        const fs::path index = folder / "index.sqlite";
        if (older) {
            std::string error;
            ASSERT_TRUE(PhotoLibrary::open(folder, &error)) << error;
            for (const char *suffix : {"", "-wal", "-shm"})
                if (fs::exists(index.string() + suffix))
                    ::chmod((index.string() + suffix).c_str(), 0644);
        }
        std::string error;
        auto lib = PhotoLibrary::open(folder, &error);
        ASSERT_TRUE(lib) << error;
        ASSERT_GT(lib->createCollection("Tavrix 360", &error), 0) << error;  // the log and its index are in use
        for (const char *suffix : {"", "-wal", "-shm"}) {
            SCOPED_TRACE(suffix);
            struct stat st {};
            ASSERT_EQ(::stat((index.string() + suffix).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        }
    }
    ::umask(mask);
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
    auto id2 = lib->addAsset(album, makePicture(dir.path, "a\x01" "b.jpg", 4, 4), &error);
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

// Catches an album that passes the moment of an add for the moment a picture was taken: a date
// given at the add (a camera's, at a download) is kept as the capture date, an import dated now
// has none, and both stay so when the library is opened again.
TEST(PhotoLibrary, OnlyAGivenDateIsACaptureDate)
{
    TempDir dir;
    std::string error;
    auto lib = PhotoLibrary::open(dir.path / "lib", &error);
    ASSERT_TRUE(lib) << error;
    auto album = lib->createCollection("Tavrix 360", &error);
    auto downloaded = lib->addAsset(album, makePicture(dir.path, "cam.png", 8, 4), PhotoAssetKind::Image, 1614834367,
                                    &error);
    ASSERT_GT(downloaded.id, 0) << error;
    auto imported = lib->addAsset(album, makePicture(dir.path, "mine.png", 8, 4), &error);
    ASSERT_GT(imported, 0) << error;
    for (int open = 0; open < 2; ++open) {
        SCOPED_TRACE(open);
        auto assets = lib->fetchAssets(album);
        ASSERT_EQ(assets.size(), 2u);
        EXPECT_EQ(assets[0].created, 1614834367);
        EXPECT_EQ(assets[0].captured, std::optional<std::int64_t>(1614834367));
        EXPECT_GT(assets[1].created, 1614834367) << "an import is dated when it is added";
        EXPECT_EQ(assets[1].captured, std::nullopt);
        lib.reset();
        lib = PhotoLibrary::open(dir.path / "lib", &error);
        ASSERT_TRUE(lib) << error;
    }
}

// Catches a refused removal reported as done or taking the row or file anyway.
TEST(PhotoLibrary, RefusedRemovalKeepsEverything)
{
    TempDir dir;
    std::string error;
    auto lib = PhotoLibrary::open(dir.path / "lib", &error);
    ASSERT_TRUE(lib);
    auto album = lib->createCollection("Tavrix 360", &error);
    auto id = lib->addAsset(album, makePicture(dir.path, "a.jpg", 4, 4), &error);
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
    EXPECT_EQ(assets[0].captured, std::nullopt) << "an older row's date may be only when it was added";
    EXPECT_EQ(assets[0].kind, PhotoAssetKind::Image);
    EXPECT_EQ(assets[0].pixelWidth, 64);
    auto added = lib->addAsset(1, makeFile(dir.path, "old.png", "x"), PhotoAssetKind::Image, std::nullopt, &error);
    EXPECT_EQ(added.name, "old-1.png");
}

namespace {

std::string contentOf(const fs::path &file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A small MP4 made once per run (ffmpeg's test source), with a creation time in its header.
const fs::path &sampleVideo()
{
    static TempDir keep;
    static const fs::path video = [] {
        const fs::path p = keep.path / "sample.mp4";
        const int rc = std::system(("ffmpeg -loglevel error -y -f lavfi -i color=c=blue:s=64x32:d=1:r=10 -c:v libx264 "
                                    "-pix_fmt yuv420p -metadata creation_time=2021-03-04T05:06:07Z " + p.string())
                                       .c_str());
        EXPECT_EQ(rc, 0) << "ffmpeg could not make the sample video";
        return p;
    }();
    return video;
}

// A JPEG whose Exif block says it was taken at `taken` ("YYYY:MM:DD HH:MM:SS", local time).
std::string jpegTakenAt(const std::string &taken)
{
    Image img(32, 16);
    for (auto &b : img.pixels)
        b = 120;
    const auto jpeg = encodeJpeg(img, 80);
    // TIFF (little endian): header, IFD0 with the Exif pointer, the Exif IFD with 0x9003, the text.
    std::string tiff = std::string("II*\0\x08\0\0\0", 8);
    auto u16 = [](std::string &s, unsigned v) { s += char(v & 0xFF), s += char(v >> 8 & 0xFF); };
    auto u32 = [&](std::string &s, unsigned v) { u16(s, v & 0xFFFF), u16(s, v >> 16); };
    u16(tiff, 1);                       // IFD0 at 8: one entry
    u16(tiff, 0x8769), u16(tiff, 4), u32(tiff, 1), u32(tiff, 26);
    u32(tiff, 0);                       // no next IFD; the Exif IFD at 26
    u16(tiff, 1);
    u16(tiff, 0x9003), u16(tiff, 2), u32(tiff, 20), u32(tiff, 44);
    u32(tiff, 0);                       // the text at 44
    tiff += taken + std::string(1, '\0');
    const std::string body = std::string("Exif\0\0", 6) + tiff;
    std::string out(reinterpret_cast<const char *>(jpeg.data()), 2);  // SOI
    out += "\xFF\xE1";
    out += char((body.size() + 2) >> 8), out += char((body.size() + 2) & 0xFF);
    out += body;
    out.append(reinterpret_cast<const char *>(jpeg.data()) + 2, jpeg.size() - 2);
    return out;
}

// What one recovery case leaves for the check: the media files that must all be in the album,
// files of others that must be untouched, and the library's own leftovers that must be gone.
struct Recovery {
    fs::path lib;
    std::set<fs::path> media;
    std::map<fs::path, std::string> foreign;
    std::vector<fs::path> gone;
};

// The files in the album folder that are not yet among the case's media.
std::vector<fs::path> newFiles(const Recovery &r)
{
    std::vector<fs::path> out;
    for (const auto &e : fs::directory_iterator(r.lib / "files"))
        if (!r.media.count(e.path()) && !r.foreign.count(e.path()))
            out.push_back(e.path());
    return out;
}

// Runs `add` in a child process that the commit hook of its last add kills.
void addAndDie(const fs::path &lib, const std::vector<fs::path> &committed, const fs::path &killed)
{
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string e;
        auto library = PhotoLibrary::open(lib, &e);
        if (!library)
            _exit(2);
        const auto album = library->collections().at(0).id;
        for (const auto &file : committed)
            if (library->addAsset(album, file, &e) == 0)
                _exit(3);
        library->setCommitHook([] { ::kill(::getpid(), SIGKILL); });
        library->addAsset(album, killed, &e);
        _exit(4);  // not reached
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended with " << WEXITSTATUS(status);
}

pid_t deadPid()
{
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return child;
}

}  // namespace

// Catches an index that is lost, emptied, unreadable, reset by a lost log, replaced while the
// library runs, or a folder reached through a link, costing the user album files (or foreign
// files) at the next open, and own leftovers (a temporary copy, a file placed by an add that
// a kill stopped before its row) staying behind.
TEST(PhotoLibrary, RecoveryKeepsEveryMediaFileAndRemovesOnlyItsOwnLeftovers)
{
    struct Case {
        const char *name;
        std::function<void(Recovery &)> act;
    };
    const fs::path video = sampleVideo();
    const std::vector<Case> cases = {
        {"index deleted",
         [](Recovery &r) {
             fs::remove(r.lib / "index.sqlite");
             r.foreign[makeFile(r.lib / "files", "notes.txt", "the user's own notes")] = "the user's own notes";
         }},
        {"index emptied", [](Recovery &r) { fs::resize_file(r.lib / "index.sqlite", 0); }},
        {"index unreadable",
         [](Recovery &r) {
             std::ofstream(r.lib / "index.sqlite", std::ios::binary | std::ios::trunc) << std::string(8192, 'z');
         }},
        {"log lost after a kill",
         [&](Recovery &r) {
             TempDir src;
             addAndDie(r.lib, {makePicture(src.path, "later.png", 8, 8)}, makeFile(src.path, "cut.mp4", contentOf(video)));
             fs::remove(r.lib / "index.sqlite-wal");
             fs::remove(r.lib / "index.sqlite-shm");
             for (const auto &f : newFiles(r))
                 r.media.insert(f);  // both the committed add and the one cut short are media now
             ASSERT_EQ(r.media.size(), 4u);
         }},
        {"index replaced while running",
         [&](Recovery &r) {
             std::string e;
             auto library = PhotoLibrary::open(r.lib, &e);
             ASSERT_TRUE(library) << e;
             const auto album = library->collections().at(0).id;
             sqlite3 *db = nullptr;
             ASSERT_EQ(sqlite3_open((r.lib / "index.sqlite").c_str(), &db), SQLITE_OK);
             const std::string copy = "VACUUM INTO '" + (r.lib.parent_path() / "older.sqlite").string() + "'";
             ASSERT_EQ(sqlite3_exec(db, copy.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
             sqlite3_close(db);
             TempDir src;
             ASSERT_GT(library->addAsset(album, makePicture(src.path, "before.png", 8, 8), &e), 0) << e;
             fs::rename(r.lib.parent_path() / "older.sqlite", r.lib / "index.sqlite");
             ASSERT_GT(library->addAsset(album, makeFile(src.path, "after.mp4", contentOf(video)), &e), 0) << e;
             library.reset();
             for (const auto &f : newFiles(r))
                 r.media.insert(f);
             ASSERT_EQ(r.media.size(), 4u);
         }},
        {"files folder is a link to a folder with foreign files",
         [](Recovery &r) {
             const fs::path elsewhere = r.lib.parent_path() / "bigger-disk";
             fs::create_directories(elsewhere);
             std::set<fs::path> moved;
             for (const auto &f : r.media) {
                 fs::rename(f, elsewhere / f.filename());
                 moved.insert(r.lib / "files" / f.filename());
             }
             r.media = moved;
             fs::remove(r.lib / "files");
             fs::create_directory_symlink(elsewhere, r.lib / "files");
             const std::string holiday = contentOf(makePicture(elsewhere, "holiday.jpg", 12, 6));
             r.foreign[r.lib / "files" / "holiday.jpg"] = holiday;
             r.media.insert(r.lib / "files" / "holiday.jpg");
             r.foreign[r.lib / "files" / "precious.txt"] = "precious";
             makeFile(elsewhere, "precious.txt", "precious");
             // A temporary name in a folder reached through a link is not removed either.
             r.foreign[r.lib / "files" / "0123456789abcdef_x.jpg.tmp.1.1"] = "not ours to remove";
             makeFile(elsewhere, "0123456789abcdef_x.jpg.tmp.1.1", "not ours to remove");
             fs::remove(r.lib / "index.sqlite");
         }},
        {"a leftover temporary copy",
         [](Recovery &r) {
             const std::string name = "0123456789abcdef_half.png.tmp." + std::to_string(deadPid()) + ".7";
             r.gone.push_back(makeFile(r.lib / "files", name, "half a picture"));
         }},
        {"a file placed before its row was committed",
         [](Recovery &r) {
             TempDir src;
             addAndDie(r.lib, {}, makePicture(src.path, "never.png", 8, 8));
             const auto placed = newFiles(r);
             ASSERT_EQ(placed.size(), 1u);
             r.gone.push_back(placed[0]);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Recovery r;
        r.lib = dir.path / "lib";
        {
            std::string error;
            auto library = PhotoLibrary::open(r.lib, &error);
            ASSERT_TRUE(library) << error;
            const auto album = library->createCollection("Tavrix 360", &error);
            for (const auto &source : {makePicture(dir.path, "photo.png", 40, 20), makeFile(dir.path, "clip.mp4", contentOf(video))}) {
                ASSERT_GT(library->addAsset(album, source, &error), 0) << error;
            }
            for (const auto &a : library->fetchAssets(album))
                r.media.insert(a.path);
        }
        c.act(r);
        if (testing::Test::HasFatalFailure())
            return;

        std::string error;
        auto library = PhotoLibrary::open(r.lib, &error);
        ASSERT_TRUE(library) << error;
        ASSERT_FALSE(library->collections().empty());
        std::set<fs::path> listed;
        for (const auto &a : library->fetchAssets(library->collections()[0].id)) {
            listed.insert(a.path);
            EXPECT_NE(a.kind, PhotoAssetKind::Other) << a.path;
        }
        EXPECT_EQ(listed, r.media);
        for (const auto &f : r.media)
            EXPECT_TRUE(fs::is_regular_file(f)) << f << " was lost";
        for (const auto &[path, content] : r.foreign)
            EXPECT_EQ(contentOf(path), content) << path << " was touched";
        for (const auto &f : r.gone)
            EXPECT_FALSE(fs::exists(f)) << f << " was left behind";
        EXPECT_TRUE(fs::is_empty(r.lib / "journal"));
        if (std::string(c.name) == "index unreadable") {
            bool kept = false;
            for (const auto &e : fs::directory_iterator(r.lib))
                kept = kept || e.path().filename().string().rfind("index.sqlite.unreadable-", 0) == 0;
            EXPECT_TRUE(kept) << "the unreadable index was not kept aside";
        }
    }
}

// Catches adopted files dated by when they were found instead of when they were made, and a
// file of another kind (or a removed foreign file) coming back at every open.
TEST(PhotoLibrary, AdoptedFilesAreDatedByTheirHeadersAndOthersStayOut)
{
    TempDir dir;
    const fs::path lib = dir.path / "lib";
    fs::create_directories(lib / "files");
    makeFile(lib / "files", "taken.jpg", jpegTakenAt("2019:07:08 09:10:11"));
    fs::copy_file(sampleVideo(), lib / "files" / "0123456789abcdef_clip.mp4");
    makeFile(lib / "files", "readme.txt", "text");
    std::string error;
    auto library = PhotoLibrary::open(lib, &error);
    ASSERT_TRUE(library) << error;
    ASSERT_EQ(library->collections().size(), 1u);
    EXPECT_EQ(library->collections()[0].title, kDefaultAlbumTitle);
    const auto album = library->collections()[0].id;
    auto assets = library->fetchAssets(album);
    ASSERT_EQ(assets.size(), 2u);
    std::tm tm{};
    tm.tm_year = 2019 - 1900, tm.tm_mon = 6, tm.tm_mday = 8, tm.tm_hour = 9, tm.tm_min = 10, tm.tm_sec = 11;
    tm.tm_isdst = -1;
    std::map<std::string, PhotoAsset> byName;
    for (const auto &a : assets)
        byName[a.name] = a;
    ASSERT_TRUE(byName.count("taken.jpg") && byName.count("clip.mp4"));
    EXPECT_EQ(byName["taken.jpg"].created, std::mktime(&tm));
    EXPECT_EQ(byName["taken.jpg"].captured, std::optional<std::int64_t>(std::mktime(&tm)));
    EXPECT_EQ(byName["taken.jpg"].kind, PhotoAssetKind::Image);
    EXPECT_EQ(byName["clip.mp4"].created, 1614834367);  // 2021-03-04T05:06:07Z
    EXPECT_EQ(byName["clip.mp4"].captured, std::optional<std::int64_t>(1614834367));
    EXPECT_EQ(byName["clip.mp4"].kind, PhotoAssetKind::Video);

    // The user removes the adopted picture: the row goes, the file the library did not write stays
    // and does not come back into the album.
    ASSERT_TRUE(library->removeAssets(album, {byName["taken.jpg"].id}, &error)) << error;
    EXPECT_TRUE(fs::exists(lib / "files" / "taken.jpg"));
    EXPECT_TRUE(library->removeAssets(album, {byName["clip.mp4"].id}, &error)) << error;
    EXPECT_FALSE(fs::exists(lib / "files" / "0123456789abcdef_clip.mp4"));
    library.reset();
    library = PhotoLibrary::open(lib, &error);
    ASSERT_TRUE(library) << error;
    EXPECT_TRUE(library->fetchAssets(album).empty());
    EXPECT_EQ(contentOf(lib / "files" / "readme.txt"), "text");
}

// Catches a kill between a removal's commit and its unlinks bringing the removed item back (or
// leaving its file for ever).
TEST(PhotoLibrary, KillAfterARemovalCommitsRemovesItsFilesAtOpen)
{
    TempDir dir;
    const fs::path lib = dir.path / "lib";
    std::string error;
    std::int64_t album = 0;
    fs::path file;
    {
        auto library = PhotoLibrary::open(lib, &error);
        ASSERT_TRUE(library) << error;
        album = library->createCollection("Tavrix 360", &error);
        ASSERT_GT(library->addAsset(album, makePicture(dir.path, "a.png", 8, 8), &error), 0);
        ASSERT_GT(library->addAsset(album, makePicture(dir.path, "b.png", 8, 8), &error), 0);
        file = library->fetchAssets(album).at(0).path;
    }
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string e;
        auto library = PhotoLibrary::open(lib, &e);
        library->setRemovedHook([] { ::kill(::getpid(), SIGKILL); });
        library->removeAssets(album, {library->fetchAssets(album).at(0).id}, &e);
        _exit(0);  // not reached
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_TRUE(fs::exists(file));  // the kill came before the unlink
    auto library = PhotoLibrary::open(lib, &error);
    ASSERT_TRUE(library) << error;
    const auto assets = library->fetchAssets(album);
    ASSERT_EQ(assets.size(), 1u);
    EXPECT_EQ(assets[0].name, "b.png");
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(fs::is_empty(lib / "journal"));
}

// Catches a reader of album files opening a FIFO (or a device) and waiting in the open for a
// writer for ever: a worker of the shared pool was lost to it, and waiting for the pool to go
// idle never ended.
TEST(PhotoLibrary, AlbumReadersRefuseAFifoWithoutWaiting)
{
    TempDir dir;
    const fs::path fifo = dir.path / "gate.mp4";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    PhotoAsset video;
    video.path = fifo;
    video.kind = PhotoAssetKind::Video;
    PhotoAsset picture = video;
    picture.kind = PhotoAssetKind::Image;
    const std::vector<std::pair<const char *, std::function<bool()>>> readers = {
        {"probeVideo", [&] { VideoInfo info; return probeVideo(fifo, &info); }},
        {"videoFrameAt", [&] { return videoFrameAt(fifo, 0) != nullptr; }},
        {"videoFrameAt later", [&] { return videoFrameAt(fifo, 1.0) != nullptr; }},
        {"readImageFileSize", [&] { int w = 0, h = 0; return readImageFileSize(fifo, &w, &h); }},
        {"decodeImageFileCovering", [&] { return decodeImageFileCovering(fifo, 10, 10) != nullptr; }},
        {"requestImage video", [&] { return PhotoLibrary::requestImage(video, 10, 10, ImageFit::AspectFit) != nullptr; }},
        {"requestImage picture", [&] { return PhotoLibrary::requestImage(picture, 10, 10, ImageFit::AspectFit) != nullptr; }},
        {"readFileHead", [&] { return readFileHead(fifo, 100).ok(); }},
    };
    for (const auto &[name, read] : readers) {
        SCOPED_TRACE(name);
        auto result = std::async(std::launch::async, read);
        if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            // Lets the stuck open go (a writer that closes at once) so the test itself ends.
            for (int i = 0; i < 1000 && result.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready; ++i) {
                const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0)
                    ::close(fd);
            }
            ADD_FAILURE() << name << " waited in the FIFO's open";
            continue;
        }
        EXPECT_FALSE(result.get());
    }
}

// Catches an import that reads its facts from the source (a FIFO there blocked the add for
// ever), that adds what no album screen can show (an empty file, a text named .mp4, a sound-only
// MP4, a picture or video cut short) as an item, or that says no reason, or leaves a copy behind.
TEST(PhotoLibrary, ImportRefusesWhatIsNoUsablePictureOrVideo)
{
    TempDir dir;
    const fs::path src = dir.path / "src";
    fs::create_directories(src / "folder.jpg");
    const std::string video = contentOf(sampleVideo());
    Image img(256, 256);
    std::uint32_t noise = 1;
    for (auto &b : img.pixels)
        b = static_cast<std::uint8_t>((noise = noise * 1664525u + 1013904223u) >> 24);
    const auto jpeg = encodeJpeg(img, 90);
    const fs::path sound = src / "sound.mp4";
    ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i sine=d=1 -c:a aac -f mp4 " + sound.string()).c_str()), 0);
    const fs::path fifo = src / "pipe.mp4";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<std::pair<fs::path, std::string>> refused = {
        {makeFile(src, "empty.jpg", ""), "empty"},
        {makeFile(src, "text.mp4", "this is a text, not a video"), "not a picture or a video"},
        {sound, "not a picture or a video"},
        {makeFile(src, "cut.jpg", std::string(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(jpeg.size() * 6 / 10))),
         "cut short"},
        {makeFile(src, "cut.mp4", video.substr(0, video.size() / 2)), "not a picture or a video"},
        {fifo, "not a regular file"},
        {"/dev/zero", "not a regular file"},
        {src / "folder.jpg", "folder"},
    };
    std::string error;
    auto lib = PhotoLibrary::open(dir.path / "lib", &error);
    ASSERT_TRUE(lib) << error;
    const auto album = lib->createCollection("Tavrix 360", &error);
    for (const auto &[source, why] : refused) {
        SCOPED_TRACE(source.string());
        error.clear();
        auto added = std::async(std::launch::async, [&, path = source] { return lib->addAsset(album, path, &error); });
        if (added.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // lets the stuck read end
            if (fd >= 0)
                ::close(fd);
            ADD_FAILURE() << "the import waited on its source";
            added.wait();
            continue;
        }
        EXPECT_EQ(added.get(), 0);
        EXPECT_NE(error.find(why), std::string::npos) << error;
    }
    EXPECT_TRUE(lib->fetchAssets(album).empty());
    EXPECT_TRUE(filesIn(dir.path / "lib" / "files").empty());
    EXPECT_TRUE(fs::is_empty(dir.path / "lib" / "journal"));
    // What an album shows still comes in.
    EXPECT_GT(lib->addAsset(album, makeFile(src, "whole.jpg", std::string(jpeg.begin(), jpeg.end())), &error), 0) << error;
    EXPECT_GT(lib->addAsset(album, makeFile(src, "whole.mp4", video), &error), 0) << error;
    const auto assets = lib->fetchAssets(album);
    ASSERT_EQ(assets.size(), 2u);
    EXPECT_EQ(assets[0].kind, PhotoAssetKind::Image);
    EXPECT_EQ(assets[1].kind, PhotoAssetKind::Video);
}

// Catches an album held by another program failing at once with a message that names no cause
// (or taken for a damaged index and moved aside).
TEST(PhotoLibrary, AnIndexLockedByAnotherProgramIsSaidToBeLocked)
{
    TempDir dir;
    const fs::path lib = dir.path / "lib";
    fs::create_directories(lib);
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open((lib / "index.sqlite").c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "CREATE TABLE t(x); BEGIN EXCLUSIVE; INSERT INTO t VALUES(1);", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    std::string error;
    PhotoLibraryProblem problem = PhotoLibraryProblem::None;
    auto library = PhotoLibrary::open(lib, &error, &problem);
    EXPECT_FALSE(library);
    EXPECT_EQ(problem, PhotoLibraryProblem::Locked);
    EXPECT_NE(error.find("locked by another program"), std::string::npos) << error;
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    for (const auto &e : fs::directory_iterator(lib))
        EXPECT_EQ(e.path().filename().string().find("unreadable"), std::string::npos) << "a locked index was moved aside";
    library = PhotoLibrary::open(lib, &error, &problem);
    ASSERT_TRUE(library) << error;
    EXPECT_EQ(problem, PhotoLibraryProblem::None);
}
