// Photo library: collections, assets, crash safety, authorisation.
#include <platform/photo_library.h>

#include "platform/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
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
        PhotoLibrary::setCommitHook([] { ::kill(::getpid(), SIGKILL); });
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
