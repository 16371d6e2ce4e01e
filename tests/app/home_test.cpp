// The home screen over the application's album: edit mode, delete, share and the ways out.
#include "media/media_context.h"
#include <home/main_view_controller.h>
#include <media/cache/image_cache.h>
#include <media/media_seams.h>
#include <media/operations/delete_operation.h>

#include "media/media_fixture.h"
#include "app/overlay_texts.h"

#include <tavrix_app/shell/navigation.h>
#include <tavrix_app/shell/screen_targets.h>
#include <tavrix_app/shell/seams.h>

#include <platform/ui/window.h>

#include <nlohmann/json.hpp>

#include "operations/operation_support.h"

#include <condition_variable>
#include <mutex>

using namespace tavrix;
using namespace platform::ui;

namespace {

// A viewer that records what it was told before loading.
struct RecordingBrowser : Screen, RenderTypeTarget {
    RecordingBrowser() : Screen("LocalMediaBrowser") {}
    void setRenderType(int type) override { renderType = type; }
    int renderType = -1;
};

struct Home : MediaFixture {
    void SetUp() override
    {
        MediaFixture::SetUp();
        // The program's delete job; the share sheet is `share`, which a test sets.
        auto made = std::make_shared<AppSeams>();
        made->deleteOperationMaker = mediaDeleteOperationMaker();
        made->shareSheetPresenter = [this](const std::vector<std::string> &urls, std::function<void()> completion,
                                           std::shared_ptr<View> anchor) {
            if (share)
                share(urls, std::move(completion), std::move(anchor));
            else if (completion)
                completion();
        };
        seams = made;
        registerHomeScreens(installedContext(seams));
        // The delete job pauses after every item on its worker: each pause waits here until the
        // test lets it go, so the test sees the album between two items.
        MediaSeams media;
        media.operationSleeper = [this](platform::Duration) {
            std::unique_lock lock(pauseMutex);
            ++pausesReached;
            pauseChanged.notify_all();
            pauseChanged.wait_for(lock, std::chrono::seconds(30), [&] { return pausesAllowed >= pausesReached; });
        };
        MediaSeams::install(std::move(media));
        window = std::make_unique<Window>(Size{375, 667});
        window->makeKeyAndVisible();
    }
    void TearDown() override
    {
        {
            std::lock_guard lock(pauseMutex);
            pausesAllowed = 1 << 30;
        }
        pauseChanged.notify_all();
        platform::GlobalQueues::shared()->waitIdle();
        MediaSeams::uninstall();
        share = nullptr;
        window.reset();
        MediaFixture::TearDown();
    }
    /// Runs the main queue until the delete job's worker is in its `n`-th pause (after its n-th item).
    void waitForPause(int n)
    {
        ASSERT_TRUE(platform::MainQueue::shared()->runUntil(
            [&] {
                std::lock_guard lock(pauseMutex);
                return pausesReached >= n;
            },
            std::chrono::seconds(30)))
            << "the delete job's pause after item " << n;
    }
    /// Lets the worker go on from its pauses up to the `n`-th.
    void allowPauses(int n)
    {
        {
            std::lock_guard lock(pauseMutex);
            pausesAllowed = n;
        }
        pauseChanged.notify_all();
    }
    /// Runs the main queue until the delete job has ended and the home screen has left edit mode.
    void waitForDeleteEnd()
    {
        ASSERT_TRUE(platform::MainQueue::shared()->runUntil([&] { return !mainScreen->isEditModeOn; },
                                                           std::chrono::seconds(30)))
            << "the delete job's end";
        ASSERT_NO_FATAL_FAILURE(waitForAlbumList());  // the reload after the job reads on a worker
    }
    /// Chooses the cells and confirms the delete sheet.
    void deleteCells(std::initializer_list<std::pair<int, int>> cells)
    {
        mainScreen->onStartEditMode();
        for (auto [section, item] : cells)
            mainScreen->baseCollectionView->select(section, item);
        mainScreen->onEditDeleteAction();
        ASSERT_TRUE(mainScreen->actionSheet());
        mainScreen->actionSheet()->click(mainScreen->actionSheet()->destructiveIndex());
    }
    /// Three photos: two on one day, one on the day before.
    void addThree()
    {
        for (int i = 0; i < 3; ++i) {
            auto file = writeJpeg("p" + std::to_string(i) + ".jpg", 64, 32, std::uint8_t(60 + 60 * i));
            add(file, platform::PhotoAssetKind::Image, 2026, 5, i == 0 ? 3 : 4, 10, i);
        }
    }
    void open()
    {
        auto root = Storyboard::instantiateInitial("Main");
        nav = std::dynamic_pointer_cast<VXNavigationController>(root);
        ASSERT_TRUE(nav);
        window->setRootScreen(nav);
        mainScreen = std::dynamic_pointer_cast<MainViewController>(nav->topScreen());
        ASSERT_TRUE(mainScreen);
        settle(0.5);
        ASSERT_NO_FATAL_FAILURE(waitForAlbumList());
    }
    std::size_t albumSize() { return library->fetchAssets(album).size(); }
    EditPool &pool() { return LocalMediaManager::sharedLibrary().getEditPool(); }
    /// The texts of the toasts on screen.
    std::vector<std::string> toasts()
    {
        return overlayTexts(*window);
    }

    std::unique_ptr<Window> window;
    std::shared_ptr<VXNavigationController> nav;
    std::shared_ptr<MainViewController> mainScreen;
    AppSeamsRef seams;
    ShareSheetPresenter share;
    std::mutex pauseMutex;  // guards pausesReached and pausesAllowed
    std::condition_variable pauseChanged;
    int pausesReached = 0;
    int pausesAllowed = 0;
};

}  // namespace

// Catches a home that is not the album grid (no day sections, wrong cell size) or a camera
// button that is gone.
TEST_F(Home, ShowsTheAlbumInDaySections)
{
    addThree();
    open();
    EXPECT_EQ(mainScreen->screenId(), "Home");
    EXPECT_EQ(mainScreen->mDataSource, &LocalMediaManager::sharedLibrary());
    EXPECT_EQ(mainScreen->baseCollectionView->numberOfSections(), 2);
    EXPECT_EQ(mainScreen->baseCollectionView->cellSize, (Size{186, 93}));
    EXPECT_EQ(mainScreen->mTitlelabel->text, platform::L("app_name"));
    EXPECT_FALSE(mainScreen->cameraBtn->hidden());
}

// Catches a count label or select-all state that does not follow the pool, and select-all
// twice leaving items in the pool.
TEST_F(Home, SelectionCountsAndSelectAll)
{
    addThree();
    open();
    mainScreen->onStartEditMode();
    ASSERT_TRUE(mainScreen->isEditModeOn);
    EXPECT_FALSE(mainScreen->topToolBar->hidden());
    EXPECT_TRUE(mainScreen->toplayout->hidden());
    EXPECT_EQ(mainScreen->chooseCountLabel->text, "0/3");
    const std::pair<int, int> cells[] = {{0, 0}, {0, 1}, {1, 0}};
    int n = 0;
    for (auto [section, item] : cells) {
        mainScreen->baseCollectionView->select(section, item);
        ++n;
        EXPECT_EQ(mainScreen->chooseCountLabel->text, std::to_string(n) + "/3");
        EXPECT_EQ(mainScreen->selectAllBtn->selected, n == 3);
    }
    mainScreen->baseCollectionView->select(0, 1);
    EXPECT_EQ(mainScreen->chooseCountLabel->text, "2/3");
    EXPECT_FALSE(mainScreen->selectAllBtn->selected);

    mainScreen->onAllToggle();
    EXPECT_EQ(mainScreen->chooseCountLabel->text, "3/3");
    EXPECT_TRUE(mainScreen->selectAllBtn->selected);
    mainScreen->onAllToggle();
    EXPECT_EQ(mainScreen->chooseCountLabel->text, "0/3");
    EXPECT_TRUE(pool().empty());
}

// Catches edit mode entered on an empty album, and delete or share going on with nothing chosen.
TEST_F(Home, EmptyAlbumAndEmptyPoolOnlyToast)
{
    open();
    mainScreen->onStartEditMode();
    EXPECT_FALSE(mainScreen->isEditModeOn);
    auto shown = toasts();
    EXPECT_NE(std::find(shown.begin(), shown.end(), platform::L("no_file_to_edit")), shown.end());

    addThree();
    reloadAlbum();
    mainScreen->onStartEditMode();
    ASSERT_TRUE(mainScreen->isEditModeOn);
    int shares = 0;
    share = [&](const std::vector<std::string> &, std::function<void()>, std::shared_ptr<View>) { ++shares; };
    mainScreen->onEditDeleteAction();
    EXPECT_FALSE(mainScreen->actionSheet());
    shown = toasts();
    EXPECT_EQ(std::count(shown.begin(), shown.end(), platform::L("please_choose_files")), 1);
    settle(3.1);  // that toast's hide starts
    settle(0.5);  // and it has gone: the next one is the share's own
    shown = toasts();
    EXPECT_EQ(std::count(shown.begin(), shown.end(), platform::L("please_choose_files")), 0);
    mainScreen->onEditShareAction();
    EXPECT_EQ(shares, 0);
    shown = toasts();
    EXPECT_EQ(std::count(shown.begin(), shown.end(), platform::L("please_choose_files")), 1);
}

// Catches "%d" formatted once (or as a format string) instead of replaced everywhere, and a
// cancelled sheet that deletes or leaves edit mode.
TEST_F(Home, DeleteSheetTextAndCancel)
{
    auto table = nlohmann::json::parse(std::ifstream(sourceDir / "resources/strings/en.json"));
    table["confirm_delete_format_str"] = "Remove %d? All %d go.";
    std::ofstream(home.path / "strings.json") << table.dump();
    ASSERT_TRUE(platform::loadStrings(home.path / "strings.json"));
    addThree();
    open();
    mainScreen->onStartEditMode();
    mainScreen->onAllToggle();
    mainScreen->onEditDeleteAction();
    auto sheet = mainScreen->actionSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->title(), "Remove 3? All 3 go.");
    EXPECT_EQ(sheet->tag, 0);
    EXPECT_EQ(sheet->buttons(), (std::vector<std::string>{platform::L("start_delete"), platform::L("cancel_string")}));
    sheet->click(sheet->cancelIndex());
    settle(1);
    EXPECT_FALSE(mainScreen->actionSheet());
    EXPECT_EQ(albumSize(), 3u);
    EXPECT_TRUE(mainScreen->isEditModeOn);
    EXPECT_EQ(pool().size(), 3u);
}

// Catches "Delete the 1 selected files?" on the album's delete sheet.
TEST_F(Home, OneFileDeleteSheetInTheSingular)
{
    addThree();
    open();
    mainScreen->onStartEditMode();
    mainScreen->onAllToggle();
    mainScreen->onEditDeleteAction();
    ASSERT_TRUE(mainScreen->actionSheet());
    EXPECT_EQ(mainScreen->actionSheet()->title(), "Delete the 3 selected files?");
    mainScreen->actionSheet()->click(mainScreen->actionSheet()->cancelIndex());
    settle(1);
    auto items = pool().snapshot();
    ASSERT_EQ(items.size(), 3u);
    for (std::size_t i = 1; i < items.size(); ++i)
        pool().toggle(items[i]);
    mainScreen->onEditDeleteAction();
    ASSERT_TRUE(mainScreen->actionSheet());
    EXPECT_EQ(mainScreen->actionSheet()->title(), "Delete the 1 selected file?");
}

// Catches a delete that leaves files or index rows, stays in edit mode or keeps the old list;
// a cancel that does not stop before the next item; and a home screen whose delete is not the
// application's one delete job (the media library's operation, paused on its worker).
TEST_F(Home, DeleteAllAndCancelMidway)
{
    for (bool cancelSecond : {false, true}) {
        SCOPED_TRACE(cancelSecond ? "cancel during the second" : "delete all");
        {
            std::lock_guard lock(pauseMutex);
            pausesReached = pausesAllowed = 0;
        }
        addThree();
        open();
        auto assets = library->fetchAssets(album);
        ASSERT_EQ(assets.size(), 3u);
        EditPool probe;
        EXPECT_TRUE(std::dynamic_pointer_cast<DeleteOperation>(seams->makeDeleteOperation(probe, mainScreen, installedContext())));
        mainScreen->onStartEditMode();
        for (auto [section, item] : {std::pair{0, 0}, std::pair{0, 1}, std::pair{1, 0}})
            mainScreen->baseCollectionView->select(section, item);
        const MediaPtr first = pool().snapshot().front();
        mainScreen->onEditDeleteAction();
        ASSERT_TRUE(mainScreen->actionSheet());
        mainScreen->actionSheet()->click(mainScreen->actionSheet()->destructiveIndex());
        ASSERT_NO_FATAL_FAILURE(waitForPause(1));
        EXPECT_EQ(albumSize(), 2u);  // the last chosen goes first
        allowPauses(1);
        ASSERT_NO_FATAL_FAILURE(waitForPause(2));
        EXPECT_EQ(albumSize(), 1u);
        if (cancelSecond) {
            // The box over the screen is the job's: cancel it through its button.
            std::shared_ptr<CustomProgressView> shown;
            for (const auto &child : mainScreen->view()->subviews())
                if (auto p = std::dynamic_pointer_cast<CustomProgressView>(child))
                    shown = p;
            ASSERT_TRUE(shown);
            shown->cancelAction();
        }
        allowPauses(3);
        ASSERT_NO_FATAL_FAILURE(waitForDeleteEnd());
        platform::GlobalQueues::shared()->waitIdle();  // a cancelled worker has stopped
        EXPECT_FALSE(mainScreen->isEditModeOn);
        EXPECT_TRUE(mainScreen->topToolBar->hidden());
        auto left = library->fetchAssets(album);
        if (cancelSecond) {
            ASSERT_EQ(left.size(), 1u);
            EXPECT_EQ(left[0].name, std::dynamic_pointer_cast<LocalMedia>(first)->asset().name);
            EXPECT_TRUE(std::filesystem::exists(left[0].path));
            EXPECT_EQ(mainScreen->mDataSource->getMediaCount(), 1u);
        } else {
            EXPECT_TRUE(left.empty());
            EXPECT_EQ(mainScreen->mDataSource->getMediaCount(), 0u);
        }
        for (const auto &asset : assets) {
            if (left.empty() || asset.name != left[0].name) {
                EXPECT_FALSE(std::filesystem::exists(asset.path)) << asset.path;
            }
        }
        window->setRootScreen(std::make_shared<Screen>("Other"));
        for (const auto &asset : library->fetchAssets(album)) {
            std::string error;
            library->removeAssets(album, {asset.id}, &error);
        }
        mainScreen.reset();
        nav.reset();
        LocalMediaManager::sharedLibrary().reset();
    }
}

// Catches a home delete that leaves the deleted items' thumbnails in the cache (in memory and on
// disk), where a later item of the same name would show the old picture; the kept item's stays.
TEST_F(Home, DeleteRemovesTheItemsCachedThumbnails)
{
    addThree();
    open();
    auto assets = library->fetchAssets(album);
    ASSERT_EQ(assets.size(), 3u);
    platform::GlobalQueues::shared()->waitIdle();  // the grid's own thumbnail loads are done
    ImageCache &cache = ImageCache::sharedImageCache();
    std::vector<std::filesystem::path> thumbnails;
    for (const auto &asset : assets) {
        auto path = ImageCache::diskPath(asset.name, platform::Paths::tmp());
        ASSERT_TRUE(path);
        std::filesystem::create_directories(path->parent_path());
        auto image = std::make_shared<platform::Image>();
        image->width = image->height = 8;
        image->pixels.assign(8 * 8 * 4, 200);
        cache.storeImageForKey(image, asset.name);
        ASSERT_TRUE(std::filesystem::exists(*path)) << *path;
        thumbnails.push_back(*path);
    }
    // Two of the three: the newest day's section.
    ASSERT_NO_FATAL_FAILURE(deleteCells({{0, 0}, {0, 1}}));
    allowPauses(3);
    ASSERT_NO_FATAL_FAILURE(waitForDeleteEnd());
    const auto left = library->fetchAssets(album);
    ASSERT_EQ(left.size(), 1u);
    for (std::size_t i = 0; i < assets.size(); ++i) {
        SCOPED_TRACE(assets[i].name);
        const bool kept = assets[i].name == left[0].name;
        EXPECT_EQ(std::filesystem::exists(thumbnails[i]), kept);
        EXPECT_EQ(cache.imageFromKey(assets[i].name) != nullptr, kept);
    }
}

// Catches share URLs out of pool order or not the asset files, and a share that leaves edit mode
// on or the pool full.
TEST_F(Home, ShareSendsTheFilesAndEndsEditMode)
{
    addThree();
    open();
    mainScreen->onStartEditMode();
    mainScreen->baseCollectionView->select(1, 0);
    mainScreen->baseCollectionView->select(0, 0);
    std::vector<std::string> want;
    for (const auto &item : pool().snapshot())
        want.push_back("file://" + std::dynamic_pointer_cast<LocalMedia>(item)->asset().path.string());
    std::vector<std::string> got;
    std::function<void()> done;
    share = [&](const std::vector<std::string> &urls, std::function<void()> completion, std::shared_ptr<View>) {
        got = urls;
        done = std::move(completion);
    };
    mainScreen->onEditShareAction();
    EXPECT_EQ(got, want);
    ASSERT_TRUE(done);
    EXPECT_TRUE(mainScreen->isEditModeOn);
    done();
    EXPECT_FALSE(mainScreen->isEditModeOn);
    EXPECT_TRUE(pool().empty());
}

// Catches a tap that opens the viewer without the tapped item selected or with the wrong render
// type, and ways out that go elsewhere.
TEST_F(Home, TapCameraAndSettingsLeadWhereTheyShould)
{
    std::shared_ptr<RecordingBrowser> browser;
    Storyboard::registerScreen("Main", "LocalMediaBrowser", [&] {
        browser = std::make_shared<RecordingBrowser>();
        return browser;
    });
    Storyboard::registerScreen("Camera", "CameraNav", [] { return std::make_shared<Screen>("CameraNav"); });
    Storyboard::setInitial("Camera", "CameraNav");
    addThree();
    open();
    mainScreen->baseCollectionView->select(1, 0);
    ASSERT_TRUE(browser);
    EXPECT_EQ(browser->renderType, RenderTypeImage);
    EXPECT_EQ(mainScreen->presentedScreen(), browser);
    EXPECT_EQ(mainScreen->mDataSource->getSelected(), mainScreen->mDataSource->getMediaByPosition(0, 1));
    mainScreen->dismiss(false);
    settle(0.5);

    mainScreen->cameraBtn->tap();
    settle(0.5);
    ASSERT_TRUE(mainScreen->presentedScreen());
    EXPECT_EQ(mainScreen->presentedScreen()->screenId(), "CameraNav");
    mainScreen->dismiss(false);
    settle(0.5);

    mainScreen->settingBtn->tap();
    settle(0.5);
    EXPECT_EQ(nav->topScreen()->screenId(), "AppSetting");
}
