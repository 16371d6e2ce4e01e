// The application settings screen (clearing the thumbnail caches) and the about screen.
#include <settings/app_setting_controller.h>

#include "app/app_fixture.h"
#include "app/overlay_texts.h"

#include <platform/queues.h>
#include <platform/ui/widgets.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

using namespace tavrix;
using namespace platform::ui;
namespace fs = std::filesystem;

namespace {

// Holds the clearing worker in its pause until the test lets it go.
struct HeldSleeper {
    std::mutex mutex;
    std::condition_variable cv;
    bool entered = false;
    bool released = false;
    platform::Duration asked{};

    void sleep(platform::Duration d)
    {
        std::unique_lock lock(mutex);
        asked = d;
        entered = true;
        cv.notify_all();
        cv.wait(lock, [this] { return released; });
    }
    void waitEntered()
    {
        std::unique_lock lock(mutex);
        cv.wait(lock, [this] { return entered; });
    }
    void release()
    {
        std::lock_guard lock(mutex);
        released = true;
        cv.notify_all();
    }
};

struct AppSettingScreens : AppFixture {
    void SetUp() override
    {
        AppFixture::SetUp();
        window = std::make_unique<Window>(Size{320, 480});
        window->makeKeyAndVisible();
        nav = std::make_shared<VXNavigationController>("Nav", std::make_shared<Screen>("Home"));
        window->setRootScreen(nav);
        auto screen = Storyboard::instantiate("Main", "AppSetting");
        settings = std::dynamic_pointer_cast<AppSettingController>(screen);
        ASSERT_TRUE(settings);
        nav->pushScreen(settings, false);
        ASSERT_TRUE(settings->settingTable());
    }
    static void touch(const fs::path &file)
    {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "x";
    }
    std::unique_ptr<Window> window;
    std::shared_ptr<VXNavigationController> nav;
    std::shared_ptr<AppSettingController> settings;
};

}  // namespace

// Catches rows in another order, a wrong kind or a detail text on rows that show none.
TEST_F(AppSettingScreens, TwoRowsClearCacheThenAbout)
{
    auto table = settings->settingTable();
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(table->rowAt(0).title, platform::L("clear_cache"));
    EXPECT_FALSE(table->rowAt(0).disclosure);
    EXPECT_EQ(table->rowAt(1).title, platform::L("about"));
    EXPECT_TRUE(table->rowAt(1).disclosure);
    EXPECT_EQ(settings->titleLabel()->text, platform::L("app_setting"));
    EXPECT_TRUE(settings->loadingView()->hidden());
    EXPECT_EQ(settings->loadingMsg()->text, platform::L("cache_clearing"));
}

// Catches clearing that removes the cache folders themselves, misses a subfolder, touches the
// database, hides the panel before the pause (also with nothing to remove), or ends without
// telling the user what it freed.
TEST_F(AppSettingScreens, ClearCacheEmptiesBothFoldersKeepsThemAndTheDatabase)
{
    const fs::path tmp = platform::Paths::tmp();
    const fs::path db = platform::Paths::documents() / "DB" / "media.db";
    touch(db);
    for (bool withFiles : {true, false}) {
        SCOPED_TRACE(withFiles ? "with files" : "empty folders");
        fs::create_directories(tmp / "photo");
        fs::create_directories(tmp / "video");
        if (withFiles) {
            touch(tmp / "photo" / "a.jpg");
            touch(tmp / "photo" / "sub" / "b.jpg");
            touch(tmp / "video" / "c.jpg");
            std::ofstream(tmp / "video" / "d.jpg") << std::string(3000, 'v');  // 3003 bytes in all
        }
        if (withFiles) {  // the first round
            for (const std::string &text : overlayTexts(*window))
                ASSERT_EQ(text.find("Cache cleared"), std::string::npos) << "a toast before the clearing";
        }
        auto sleeper = std::make_shared<HeldSleeper>();
        settings->setSleeper([sleeper](platform::Duration d) { sleeper->sleep(d); });
        settings->settingTable()->select(0);
        EXPECT_FALSE(settings->loadingView()->hidden());
        sleeper->waitEntered();
        EXPECT_EQ(sleeper->asked, std::chrono::milliseconds(500));
        platform::MainQueue::shared()->runOnce();
        EXPECT_FALSE(settings->loadingView()->hidden()) << "hidden before the pause ended";
        sleeper->release();
        platform::GlobalQueues::shared()->waitIdle();
        platform::MainQueue::shared()->runOnce();
        EXPECT_TRUE(settings->loadingView()->hidden());
        const std::vector<std::string> shown = overlayTexts(*window);
        const std::string told = withFiles ? "Cache cleared: 2.9 KB freed." : "Cache cleared: 0 bytes freed.";
        EXPECT_NE(std::find(shown.begin(), shown.end(), told), shown.end()) << "no toast \"" << told << "\"";
        EXPECT_TRUE(fs::is_directory(tmp / "photo"));
        EXPECT_TRUE(fs::is_directory(tmp / "video"));
        EXPECT_TRUE(fs::is_empty(tmp / "photo"));
        EXPECT_TRUE(fs::is_empty(tmp / "video"));
        EXPECT_TRUE(fs::exists(db));
    }
}

// Catches the cache clearing emptying a folder the user put in place of a cache folder through a
// symbolic link (tmp/ or tmp/photo pointing at a folder of their own): its files must stay, and
// a link inside a real cache folder is not followed either.
TEST_F(AppSettingScreens, ClearCacheNeverEmptiesThroughALink)
{
    const fs::path home = platform::Paths::home();
    for (const char *link : {"tmp/photo", "tmp/video/sub", "tmp"}) {
        SCOPED_TRACE(link);
        TempDir theirs;
        touch(theirs.path / "photo" / "a.jpg");
        touch(theirs.path / "video" / "b.jpg");
        touch(theirs.path / "c.jpg");
        fs::remove_all(home / "tmp");
        fs::create_directories(home / "tmp" / "video");
        fs::remove_all(home / link);
        fs::create_directory_symlink(std::string(link) == "tmp" ? theirs.path : theirs.path / "photo", home / link);
        if (std::string(link) != "tmp")
            touch(home / "tmp" / "video" / "own.jpg");
        settings->setSleeper([](platform::Duration) {});
        settings->settingTable()->select(0);
        platform::GlobalQueues::shared()->waitIdle();
        platform::MainQueue::shared()->runOnce();
        EXPECT_TRUE(fs::exists(theirs.path / "photo" / "a.jpg"));
        EXPECT_TRUE(fs::exists(theirs.path / "video" / "b.jpg"));
        EXPECT_TRUE(fs::exists(theirs.path / "c.jpg"));
        EXPECT_TRUE(fs::is_symlink(home / link));
        EXPECT_FALSE(fs::exists(home / "tmp" / "video" / "own.jpg"));
    }
}

// Catches the about row pushing nothing, or the about screen showing another version than the
// project's.
TEST_F(AppSettingScreens, AboutShowsNameVersionAndDescription)
{
    settings->settingTable()->select(1);
    settle(0.5);
    auto about = std::dynamic_pointer_cast<AboutViewController>(nav->topScreen());
    ASSERT_TRUE(about);
    EXPECT_EQ(about->screenId(), "AboutController");
    EXPECT_EQ(about->titleLabel()->text, platform::L("app_name"));
    EXPECT_EQ(about->versionLabel()->text, TAVRIX_PROJECT_VERSION);
    EXPECT_EQ(about->appDescLabel()->text, platform::L("app_desc"));
    EXPECT_FALSE(about->companyInfolabel()->text.empty());
    about->backButton()->touchDown();
    settle(0.5);
    EXPECT_EQ(nav->topScreen(), settings);
}
