// Launch: identifier, guide, home, album, cache folders, secrets, crash report.
#include "app/test_context.h"
#include "app/app_fixture.h"
#include "app/overlay_texts.h"

#include <platform/data_folder.h>
#include <platform/fault_points.h>
#include <platform/queues.h>
#include <platform/services.h>
#include <platform/ui/alert.h>

#include <algorithm>
#include <fstream>
#include <latch>
#include <regex>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace tavrix;
using namespace platform::ui;

namespace {

struct Launch : AppFixture {
    std::unique_ptr<AppDelegate> launch()
    {
        auto app = std::make_unique<AppDelegate>(installedContext());
        app->didFinishLaunching(LaunchEnvironment{{320, 480}, 2.0, [this] { ++idleDisabled; },
                                                  [this](bool disabled) { idleChanges.push_back(disabled); }, ""});
        return app;
    }
    std::shared_ptr<UserGuideController> guideOf(AppDelegate &app)
    {
        return std::dynamic_pointer_cast<UserGuideController>(app.window()->rootScreen());
    }
    int idleDisabled = 0;
    std::vector<bool> idleChanges;  // what the launched window's idle-timer hook heard
};

// Answers as the test says; a request is answered on a thread of its own.
struct ScriptedAuthoriser : platform::PhotoAuthoriser {
    int status() override { return current; }
    void request(std::function<void(int)> done) override
    {
        requests++;
        threads.emplace_back([this, done] { done(answer); });
    }
    ~ScriptedAuthoriser() override
    {
        for (auto &t : threads)
            t.join();
    }
    std::atomic<int> current{platform::kPhotoDenied};
    int answer = platform::kPhotoAuthorized;
    std::atomic<int> requests{0};
    std::vector<std::thread> threads;
};

int albumsNamed(const std::string &title)
{
    int n = 0;
    for (const auto &c : platform::PhotoLibrary::shared()->collections())
        n += c.title == title;
    return n;
}

}  // namespace

// Catches the launched window without the host's idle-timer hook: a player's screen would then
// dim the desktop while a video plays.
TEST_F(Launch, WindowTellsTheHostItsIdleTimer)
{
    auto app = launch();
    app->window()->setIdleTimerDisabled(true);
    app->window()->setIdleTimerDisabled(false);
    EXPECT_EQ(idleChanges, (std::vector<bool>{true, false}));
}

// Catches the guide skipping or repeating pages, swipes past its ends, and home not kept.
TEST_F(Launch, GuideLeadsHomeOnceAndForAll)
{
    auto app = launch();
    EXPECT_EQ(idleDisabled, 1);
    EXPECT_EQ(app->kScreenScale(), 2.0);
    auto guide = guideOf(*app);
    ASSERT_TRUE(guide);
    EXPECT_EQ(app->window()->topScreen()->screenId(), "UserGuide");
    auto pages = guide->pageView();
    ASSERT_TRUE(pages);
    ASSERT_EQ(guide->pagesArray().size(), 4u);
    EXPECT_EQ(guide->pagesArray()[2]->bgImage, "guide_3.png");
    EXPECT_EQ(pages->shownPage(), guide->pagesArray()[0]);
    EXPECT_FALSE(pages->swipe(PageContainer::Direction::Reverse));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        auto page = std::dynamic_pointer_cast<PageGuideController>(pages->shownPage());
        ASSERT_TRUE(page);
        EXPECT_EQ(page->index, static_cast<std::uint64_t>(i));
        EXPECT_EQ(page->mainImg->imageName, "guide_" + std::to_string(i + 1) + ".png");
        ASSERT_TRUE(app->window()->rootScreen()->view()->findById("guide_next"));
        std::static_pointer_cast<Button>(app->window()->rootScreen()->view()->findById("guide_next"))->tap();
        EXPECT_EQ(pages->shownPage(), guide->pagesArray()[i + 1]);
    }
    EXPECT_FALSE(pages->swipe(PageContainer::Direction::Forward));
    EXPECT_TRUE(pages->swipe(PageContainer::Direction::Reverse));
    EXPECT_TRUE(pages->swipe(PageContainer::Direction::Forward));
    EXPECT_FALSE(platform::UserDefaults::standard()->getBool("LoadGuide").has_value());
    guide->pagesArray()[3]->mainButton->tap();
    EXPECT_EQ(app->window()->topScreen()->screenId(), "Home");
    EXPECT_EQ(platform::UserDefaults::standard()->getBool("LoadGuide"), std::optional<bool>(true));
    auto home = app->window()->topScreen()->view();
    EXPECT_EQ(std::static_pointer_cast<ImageView>(home)->imageName, "app_main_bg");
    EXPECT_EQ(std::static_pointer_cast<Label>(home->findById("home_title"))->text, "Tavrix 360");

    // The next launch goes straight home.
    app.reset();
    openServices();
    auto again = launch();
    EXPECT_EQ(again->window()->topScreen()->screenId(), "Home");
}

// Catches a guide choice the settings file did not take (a full disk) passing in silence: the
// guide would come back at every launch with no word why. The end of the guide says it once.
TEST_F(Launch, GuideChoiceNotSavedIsSaid)
{
    auto app = launch();
    auto guide = guideOf(*app);
    ASSERT_TRUE(guide);
    platform::GlobalQueues::shared()->waitIdle();  // the launch's own work is done: no thread uses services
    services.faultPoints = std::make_shared<platform::FaultPoints>(platform::FaultKind::NoSpace, 1, /*persistent=*/true);
    reinstallServices();
    guide->onPageAction(3);  // the last page's button
    platform::GlobalQueues::shared()->waitIdle();
    services.faultPoints.reset();
    reinstallServices();
    EXPECT_EQ(app->window()->topScreen()->screenId(), "Home");
    const auto texts = overlayTexts(*app->window());
    EXPECT_EQ(std::count(texts.begin(), texts.end(), platform::L("guide_choice_not_saved")), 1);
}

// Catches the last page acting without a window to replace the root of.
TEST_F(Launch, LastPageWithoutWindowIsIgnored)
{
    auto guide = std::dynamic_pointer_cast<UserGuideController>(Storyboard::instantiate("Main", "UserGuide"));
    guide->view();
    guide->onPageAction(3);
    EXPECT_FALSE(platform::UserDefaults::standard()->getBool("LoadGuide").has_value());
    guide->onPageAction(1);
    EXPECT_EQ(guide->pageView()->shownPage(), guide->pagesArray()[2]);
}

// Catches a new identifier on every launch or one in the wrong form.
TEST_F(Launch, DeviceIdentifierCreatedOnceAndReused)
{
    auto app = launch();
    std::string id = app->deviceID();
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}"))) << id;
    EXPECT_EQ(platform::UserDefaults::standard()->getString("DeviceUUID"), std::optional<std::string>(id));
    app.reset();
    openServices();
    EXPECT_EQ(launch()->deviceID(), id);
}

// Catches a duplicate album, a look-alike title taken, and a missed album after access is granted.
TEST_F(Launch, AlbumFoundOrCreatedOnce)
{
    std::string error;
    platform::PhotoLibrary::shared()->createCollection("tavrix 360", &error);
    auto authoriser = std::make_shared<ScriptedAuthoriser>();
    platform::PhotoLibrary::shared()->setAuthoriser(authoriser);
    auto app = launch();
    EXPECT_EQ(platform::UserDefaults::standard()->getBool("AlbumAccessDenied"), std::optional<bool>(true));
    EXPECT_FALSE(app->albumCollection().has_value());
    EXPECT_EQ(albumsNamed(kAlbumTitle), 0);

    authoriser->current = platform::kPhotoAuthorized;
    app->applicationWillEnterForeground();
    EXPECT_EQ(platform::UserDefaults::standard()->getBool("AlbumAccessDenied"), std::optional<bool>(false));
    ASSERT_TRUE(app->albumCollection().has_value());
    EXPECT_EQ(app->albumCollection()->title, kAlbumTitle);
    app->applicationWillEnterForeground();
    app->checkAlbumCollection();
    EXPECT_EQ(albumsNamed(kAlbumTitle), 1);
    EXPECT_EQ(albumsNamed("tavrix 360"), 1);
}

// Catches two albums when the authorisation answer and the foreground re-check race.
TEST_F(Launch, ConcurrentChecksMakeOneAlbum)
{
    auto authoriser = std::make_shared<ScriptedAuthoriser>();
    authoriser->current = platform::kPhotoNotDetermined;
    platform::PhotoLibrary::shared()->setAuthoriser(authoriser);
    std::unique_ptr<AppDelegate> app;
    for (int round = 0; round < 20; ++round) {
        // Each round starts from a library without the album.
        std::string error;
        std::shared_ptr<platform::PhotoLibrary> lib =
            platform::PhotoLibrary::open(home.path / ("Photos" + std::to_string(round)), &error);
        lib->setAuthoriser(authoriser);
        services.photoLibrary = lib;
        reinstallServices();  // the last round's threads are joined
        app = std::make_unique<AppDelegate>(installedContext());  // over this round's library
        std::latch go(3);
        std::vector<std::thread> racers;
        racers.emplace_back([&] {
            go.arrive_and_wait();
            app->checkAlbumCollection();  // not determined: the answer comes on another thread
        });
        for (int i = 0; i < 2; ++i)
            racers.emplace_back([&] {
                go.arrive_and_wait();
                app->createAlbums();
            });
        for (auto &t : racers)
            t.join();
        for (auto &t : authoriser->threads)
            t.join();
        authoriser->threads.clear();
        ASSERT_EQ(albumsNamed(kAlbumTitle), 1) << "round " << round;
    }
    EXPECT_TRUE(app->albumCollection().has_value());
}

// Catches a file named like a cache folder stopping the launch or raising an error.
TEST_F(Launch, FileInPlaceOfCacheFolderIsLeftAlone)
{
    std::ofstream(platform::Paths::tmp() / "photo") << "not a folder";
    auto app = launch();
    EXPECT_TRUE(std::filesystem::is_regular_file(platform::Paths::tmp() / "photo"));
    EXPECT_TRUE(std::filesystem::is_directory(platform::Paths::tmp() / "video"));
    EXPECT_TRUE(std::filesystem::is_directory(platform::Paths::documents() / "DB"));
    EXPECT_NE(log.find("photo is not a folder"), std::string::npos);
}

// Catches a built-in key or secret reaching the log, and the registration losing a platform.
TEST_F(Launch, LogHoldsNoSecretValue)
{
    auto app = launch();
    platform::AppSettings::shared()->logSummary();
    app->onWechatResponse();
    EXPECT_NE(log.find("The response of wechat."), std::string::npos);
    EXPECT_EQ(app->activeSharePlatforms(), (std::vector<int>{1, 22, 24, 11}));
    ASSERT_EQ(app->sharePlatforms().size(), 4u);
    for (const auto &d : appSettingDefaults()) {
        if (d.secret && !d.value.empty()) {  // an empty secret (unset) cannot leak
            EXPECT_EQ(log.find(d.value), std::string::npos) << d.key;
        }
    }
    EXPECT_NE(log.find("hmac_key = ***"), std::string::npos);
}

// Catches a crash report shown twice, or not at all, on the next launch.
TEST_F(Launch, CrashReportShownOnce)
{
    std::ofstream(platform::Notifier::shared()->crashReportPath()) << "Tavrix 360 closed\nError:Signal 11 was raised.\n";
    auto app = launch();
    ASSERT_TRUE(app->crashReportAlert());
    EXPECT_EQ(app->window()->alerts().size(), 1u);
    EXPECT_NE(app->crashReportAlert()->message().find("Signal 11"), std::string::npos);
    EXPECT_EQ(app->crashReportAlert()->buttons(), (std::vector<std::string>{"OK"}));
    EXPECT_TRUE(platform::Notifier::shared()->pending().empty());
    app.reset();
    EXPECT_FALSE(launch()->crashReportAlert());
}

namespace {

// A folder of someone else's files, named as the launch's clean-ups name the files they remove.
struct ForeignFolder {
    explicit ForeignFolder(const std::filesystem::path &at) : path(at)
    {
        std::filesystem::create_directories(path / "17");
        for (const char *name : {"20240101120000.MP4", "20240101120001.JPG", "ALBUM_EXPORT.jpg", "keep.txt"})
            std::ofstream(path / name) << "theirs " << name;
        std::ofstream(path / "17" / "IMG_0002.JPG") << "theirs";
        ::chmod(path.c_str(), 0755);
        ::chmod((path / "17").c_str(), 0755);
    }
    // Every file still there with its content, and the folders' modes as they were.
    void expectUntouched() const
    {
        for (const char *name : {"20240101120000.MP4", "20240101120001.JPG", "ALBUM_EXPORT.jpg", "keep.txt"}) {
            std::ifstream in(path / name);
            std::string text((std::istreambuf_iterator<char>(in)), {});
            EXPECT_EQ(text, std::string("theirs ") + name) << (path / name);
        }
        EXPECT_TRUE(std::filesystem::exists(path / "17" / "IMG_0002.JPG"));
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0755u) << path;
        ASSERT_EQ(::stat((path / "17").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0755u) << (path / "17");
    }
    std::filesystem::path path;
};

}  // namespace

// Catches the launch cleaning or re-moding through a folder of the data folder that the user
// replaced by a symbolic link: tmp/ made 0700 through the link and the date-named files of the
// folder it points to removed as export leftovers; Documents/Downloads (or Documents itself, or a
// handle folder in Downloads) emptied as interrupted downloads. Each is refused and logged, and
// the program's own leftovers in real folders still go.
TEST_F(Launch, SymlinkedFoldersAreNeitherCleanedNorReModed)
{
    namespace fs = std::filesystem;
    struct Case {
        const char *name;
        const char *link;  // relative to the data folder
    };
    const Case cases[] = {
        {"tmp", "tmp"},
        {"downloads", "Documents/Downloads"},
        {"a handle folder", "Documents/Downloads/17"},
        {"documents", "Documents"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir outside;
        TempDir data;
        ForeignFolder foreign(outside.path / "theirs");
        fs::create_directories(data.path / "Documents" / "Downloads");
        fs::create_directories(data.path / "tmp");
        if (fs::path(c.link).parent_path() != "")
            fs::create_directories(data.path / fs::path(c.link).parent_path());
        fs::remove_all(data.path / c.link);
        fs::create_directory_symlink(foreign.path, data.path / c.link);
        // The program's own leftovers in the folders that stay real.
        const fs::path ownExport = data.path / "tmp" / "20240101120002.MP4";
        const fs::path ownDownload = data.path / "Documents" / "Downloads" / "18" / "IMG_0003.JPG";
        if (std::string(c.link) != "tmp")
            std::ofstream(ownExport) << "ours";
        if (std::string(c.link) == "Documents/Downloads/17") {
            fs::create_directories(ownDownload.parent_path());
            std::ofstream(ownDownload) << "ours";
        }

        ASSERT_TRUE(platform::Paths::init(data.path.string()));
        AppDelegate app(installedContext());
        app.createCacheDir();
        foreign.expectUntouched();
        EXPECT_TRUE(fs::is_symlink(data.path / c.link));
        EXPECT_NE(log.find(std::string(c.link) + " is a symbolic link"), std::string::npos) << log;
        if (std::string(c.link) != "tmp") {
            EXPECT_FALSE(fs::exists(ownExport));
        }
        if (std::string(c.link) == "Documents/Downloads/17") {
            EXPECT_FALSE(fs::exists(ownDownload.parent_path()));
        }
    }
    ASSERT_TRUE(platform::Paths::init(home.path.string()));
}

// Catches an album that cannot be opened leaving the user with silently empty album screens: the
// launch shows one alert that names the cause the host found.
TEST_F(Launch, StorageProblemIsShownOnceWithItsCause)
{
    auto app = std::make_unique<AppDelegate>(installedContext());
    LaunchEnvironment environment{{320, 480}, 2.0, {}, {}, "database is locked"};
    app->didFinishLaunching(environment);
    ASSERT_TRUE(app->storageProblemAlert());
    EXPECT_EQ(app->window()->alerts().size(), 1u);
    EXPECT_NE(app->storageProblemAlert()->message().find("database is locked"), std::string::npos);
    EXPECT_NE(log.find("storage unavailable: database is locked"), std::string::npos);
    app.reset();
    EXPECT_FALSE(launch()->storageProblemAlert());
}

// Catches the data folder, its folders and the program's own files made readable to others:
// under a umask that narrows nothing, every folder the launch makes is 0700 and every file it
// writes (settings, notifications, the lock) 0600; an older version's 0755 tmp/ and Documents/
// are made private too.
TEST_F(Launch, OwnFoldersAndFilesArePrivateWhateverTheUmask)
{
    namespace fs = std::filesystem;
    TempDir data;
    const fs::path root = data.path / "home";
    fs::create_directories(root / "tmp");
    ::chmod((root / "tmp").c_str(), 0755);
    ::chmod(root.c_str(), 0700);
    const mode_t old = ::umask(0);
    {
        platform::DataFolderLock lock(root);
        ASSERT_TRUE(platform::Paths::init(root.string()));
        services.userDefaults = std::make_shared<platform::UserDefaults>(root / "defaults.json");
        services.notifier = std::make_shared<platform::Notifier>(root / "notifications");
        reinstallServices();
        platform::UserDefaults::standard()->setString("probe", "x");
        platform::UserDefaults::standard()->flush();
        platform::Notifier::shared()->presentNow({"", "body", "", ""});
        AppDelegate app(installedContext());
        app.createCacheDir();
    }
    ::umask(old);
    for (const char *folder : {"", "Documents", "tmp", "Photos", "tmp/photo", "tmp/video", "Documents/DB", "notifications"}) {
        struct stat st {};
        ASSERT_EQ(::lstat((root / folder).c_str(), &st), 0) << folder;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << "folder " << folder;
    }
    std::vector<fs::path> files = {root / "defaults.json", root / platform::DataFolderLock::kFileName};
    for (const auto &entry : fs::directory_iterator(root / "notifications"))
        files.push_back(entry.path());
    EXPECT_GT(files.size(), 2u) << "no notification record was written";
    for (const auto &file : files) {
        struct stat st {};
        ASSERT_EQ(::lstat(file.c_str(), &st), 0) << file;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
    }
    ASSERT_TRUE(platform::Paths::init(home.path.string()));
}

// Catches the export copies and the opener's links of a run that ended during a share or an
// export staying for good: the launch removes exactly those names, and a folder of the same name
// or other files in Documents stay.
TEST_F(Launch, ExportCopiesAndOpenerLinksGoAtLaunch)
{
    namespace fs = std::filesystem;
    const fs::path documents = platform::Paths::documents();
    std::ofstream(documents / "ALBUM_EXPORT.jpg") << "copy";
    std::ofstream(documents / "ALBUM_EXPORT.mov") << "copy";
    std::ofstream(documents / "ALBUM_EXPORT.mp4") << "not ours";
    fs::create_directories(platform::Paths::tmp() / "open");
    std::ofstream(platform::Paths::tmp() / "open" / "clip.mp4") << "link";
    auto app = launch();
    EXPECT_FALSE(fs::exists(documents / "ALBUM_EXPORT.jpg"));
    EXPECT_FALSE(fs::exists(documents / "ALBUM_EXPORT.mov"));
    EXPECT_TRUE(fs::exists(documents / "ALBUM_EXPORT.mp4"));
    EXPECT_FALSE(fs::exists(platform::Paths::tmp() / "open" / "clip.mp4"));
}
