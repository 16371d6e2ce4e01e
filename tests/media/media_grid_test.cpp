// The media grid: cell sizes per orientation, edit-mode taps, the observer's answers, camera
// thumbnail fetches held back while a long list scrolls, stopUpdate, and the empty-list label.
#include "media_fixture.h"

#include "grid/media_cell.h"
#include <media/grid/vx_grid_view_controller.h>
#include <media/media_seams.h>

#include <platform/queues.h>
#include <platform/ui/window.h>

#include <atomic>

using namespace tavrix;
using namespace platform::ui;

namespace {

// A list of camera items in one day, shown when the observer allows.
struct FakeCameraList : GroupedMediaList {
    int items = 0;
    int reloads = 0;
    void reloadData() override
    {
        ++reloads;
        std::vector<std::pair<std::string, MediaPtr>> list;
        for (int i = 0; i < items; ++i)
            list.emplace_back("2016-05-03", std::make_shared<CameraMedia>(WcamFile(
                                                 i + 1, 1, "/DCIM/P" + std::to_string(i) + ".JPG", 10, "20160503101500", 0, 0, 0)));
        offer(groupByDay(list), std::uint64_t(items));
    }
};

struct CountingCamera : CameraPictureSource {
    std::atomic<int> requests{0};
    std::unique_ptr<CameraPictureBytes> getThumbnail(const WcamFile &) override
    {
        ++requests;
        return nullptr;
    }
    std::unique_ptr<CameraPictureBytes> getQuickview(const WcamFile &) override
    {
        ++requests;
        return nullptr;
    }
};

struct TestGrid : VXGridViewController {
    explicit TestGrid(AppContextRef context) : VXGridViewController("TestGrid", std::move(context)) {}
    std::vector<std::uint64_t> feedback;
    std::vector<MediaPtr> clicked;
    void selectFeedback(std::uint64_t count) override { feedback.push_back(count); }
    void mediaClick(const MediaPtr &item) override
    {
        VXGridViewController::mediaClick(item);
        clicked.push_back(item);
    }
};

struct GridFixture : MediaFixture {
    void SetUp() override
    {
        MediaFixture::SetUp();
        window = std::make_unique<Window>(Size{375, 667});
        window->makeKeyAndVisible();
        camera = std::make_shared<CountingCamera>();
        MediaSeams seams;
        seams.cameraPictureSource = camera;
        context = mediaContext(std::move(seams));
        registerMediaScreens(context);
    }
    void TearDown() override
    {
        if (grid)
            grid->sendLifecycle(LifecycleEvent::DidDisappear, false);
        platform::GlobalQueues::shared()->waitIdle();
        platform::MainQueue::shared()->runOnce();
        grid.reset();
        window.reset();
        MediaFixture::TearDown();
    }
    // A grid on a list of `items` camera items, appeared (its list handed over as it appears),
    // without a layout pass of its own.
    void appear(int items)
    {
        list.items = items;
        grid = std::make_shared<TestGrid>(context);
        grid->mDataSource = &list;
        grid->setReUpdate(true);
        grid->view();
        grid->sendLifecycle(LifecycleEvent::WillAppear, false);
        grid->sendLifecycle(LifecycleEvent::DidAppear, false);
    }
    // The grid appeared and laid out, as a frame shows it.
    void show(int items)
    {
        appear(items);
        grid->baseCollectionView->layoutVisible();
    }
    // The album page appeared with the album's list read (the list comes from a worker through
    // the main queue).
    std::shared_ptr<LocalGridController> showAlbumPage()
    {
        auto page = std::static_pointer_cast<LocalGridController>(Storyboard::instantiate("Main", "LocalGrid"));
        if (!page) {
            ADD_FAILURE() << "no LocalGrid in the Main storyboard";
            return nullptr;
        }
        page->sendLifecycle(LifecycleEvent::WillAppear, false);
        page->sendLifecycle(LifecycleEvent::DidAppear, false);
        waitForAlbumList();
        return page;
    }
    int fetched()
    {
        platform::GlobalQueues::shared()->waitIdle();
        platform::MainQueue::shared()->runOnce();
        return camera->requests;
    }

    std::unique_ptr<Window> window;
    std::shared_ptr<CountingCamera> camera;
    AppContextRef context;  // the grids': the counting camera as their cells' picture source
    FakeCameraList list;
    std::shared_ptr<TestGrid> grid;
};

}  // namespace

// Catches the cell size formula per orientation, and upside down taken as portrait.
TEST_F(GridFixture, CellSizeFollowsTheOrientation)
{
    show(3);
    EXPECT_DOUBLE_EQ(grid->cellSize.width, 186);
    EXPECT_DOUBLE_EQ(grid->cellSize.height, 93);
    grid->screenOrientationChanged(true);
    EXPECT_NEAR(grid->cellSize.width, 220.67, 0.005);
    EXPECT_NEAR(grid->cellSize.height, 110.33, 0.005);

    // Loading while the window is upside down gives the landscape size.
    auto upside = std::make_shared<TestGrid>(context);
    window->setRootScreen(grid);
    ASSERT_TRUE(window->rotate(kOrientationPortraitUpsideDown));
    upside->mDataSource = &list;
    upside->view();
    EXPECT_NEAR(upside->cellSize.width, 220.67, 0.005);

    // The flow layout puts two columns in portrait, with 1 point between them.
    grid->screenOrientationChanged(false);
    auto all = grid->baseCollectionView->layoutAll();
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(all[0].item, -1);
    EXPECT_DOUBLE_EQ(all[0].frame.height(), 30);
    EXPECT_DOUBLE_EQ(all[1].frame.x(), 1);
    EXPECT_DOUBLE_EQ(all[2].frame.x(), 188);
    EXPECT_DOUBLE_EQ(all[1].frame.y(), 32);
}

// Catches edit-mode taps opening the viewer, or the feedback count wrong.
TEST_F(GridFixture, EditModeTapsToggleThePool)
{
    show(3);
    EXPECT_EQ(grid->baseCollectionView->visibleCells().size(), 3u);
    grid->isEditModeOn = true;
    grid->baseCollectionView->select(0, 1);
    grid->baseCollectionView->select(0, 1);
    EXPECT_EQ(grid->feedback, (std::vector<std::uint64_t>{1, 0}));
    EXPECT_TRUE(grid->clicked.empty());
    EXPECT_TRUE(grid->isSelectedEmpty());
    grid->isEditModeOn = false;
    EXPECT_TRUE(grid->baseCollectionView->tapAt({200, 40}));  // the second cell
    ASSERT_EQ(grid->clicked.size(), 1u);
    EXPECT_EQ(list.getSelected(), list.getMediaByPosition(1, 0));
}

// Catches thumbnails fetched for every cell a fast drag over a long list passes, or never
// fetched once it stops; and short lists held back.
TEST_F(GridFixture, LongListsFetchOnlyWhenScrollingStops)
{
    struct Case {
        int items;
        bool heldBack;
    };
    for (const Case c : {Case{101, true}, Case{100, false}}) {
        SCOPED_TRACE(c.items);
        camera->requests = 0;
        show(c.items);
        const int first = fetched();
        EXPECT_GT(first, 0);
        Grid &g = *grid->baseCollectionView;
        g.beginDrag();
        EXPECT_EQ(grid->isScrolling, c.heldBack);
        g.dragBy(1500);
        g.layoutVisible();
        const int during = fetched() - first;
        if (c.heldBack) {
            EXPECT_EQ(during, 0);
        } else {
            EXPECT_GT(during, 0);
        }
        g.endDrag(0);  // no deceleration
        g.layoutVisible();
        EXPECT_FALSE(grid->isScrolling);
        if (c.heldBack) {
            EXPECT_GT(fetched() - first, 0);
        }
        grid->sendLifecycle(LifecycleEvent::DidDisappear, false);
    }
}

// Catches a drag with deceleration releasing the fetches before the deceleration ends.
TEST_F(GridFixture, DecelerationEndsTheScroll)
{
    show(150);
    Grid &g = *grid->baseCollectionView;
    g.beginDrag();
    g.dragBy(300);
    g.endDrag(900);
    EXPECT_TRUE(grid->isScrolling);
    g.decelerationEnded();
    EXPECT_FALSE(grid->isScrolling);
}

// Catches stopUpdate ignored (cells and headers filled after the grid left the screen).
TEST_F(GridFixture, StopUpdateLeavesCellsUnfilled)
{
    show(4);
    for (const auto &item : list.getMediaList())
        item->fileSize = 10485760;  // what a configured cell would now show
    grid->stopUpdate = true;
    const int reloads = grid->baseCollectionView->reloads;
    grid->notifyDataSourceChange();
    EXPECT_EQ(grid->baseCollectionView->reloads, reloads);
    grid->baseCollectionView->reloadData();
    grid->baseCollectionView->layoutVisible();
    for (const auto &view : grid->baseCollectionView->visibleCells()) {
        auto cell = std::static_pointer_cast<MediaCell>(view);
        EXPECT_EQ(cell->cellTextLabel->text, "0.0M");
    }
    for (const auto &view : grid->baseCollectionView->subviews()) {
        if (auto header = std::dynamic_pointer_cast<SectionTitleView>(view)) {
            EXPECT_EQ(header->sectionName->text, "");
        }
    }
}

// Catches an emptied list keeping its cells, hiding the label or not asking again next time;
// and a swap allowed in edit mode or off screen.
TEST_F(GridFixture, EmptiedListShowsNoFileAndRefetches)
{
    show(2);
    EXPECT_TRUE(grid->noFile->hidden());
    EXPECT_FALSE(grid->reUpdate());
    EXPECT_FALSE(grid->baseLoadingBar->animating);
    grid->isEditModeOn = true;
    EXPECT_FALSE(grid->isAllowedChange());
    grid->isEditModeOn = false;
    EXPECT_TRUE(grid->isAllowedChange());
    list.items = 0;
    list.reloadData();
    EXPECT_FALSE(grid->noFile->hidden());
    EXPECT_EQ(grid->noFile->text, platform::L("no_file"));
    EXPECT_TRUE(grid->reUpdate());
    grid->baseCollectionView->layoutVisible();
    EXPECT_TRUE(grid->baseCollectionView->visibleCells().empty());
    const int reloads = list.reloads;
    grid->sendLifecycle(LifecycleEvent::DidDisappear, false);
    EXPECT_FALSE(grid->isAllowedChange());
    grid->sendLifecycle(LifecycleEvent::DidAppear, false);
    EXPECT_EQ(list.reloads, reloads + 1);
}

// Catches the album page not reaching its list or the viewer's storyboard name.
TEST_F(GridFixture, AlbumPageShowsTheAlbum)
{
    add(writeJpeg("a.jpg", 8, 4), platform::PhotoAssetKind::Image, 2016, 5, 2, 10, 0);
    std::shared_ptr<LocalGridController> page;
    ASSERT_NO_FATAL_FAILURE(page = showAlbumPage());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->mDataSource->getGroupCount(), 1u);
    page->baseCollectionView->layoutVisible();
    EXPECT_EQ(page->baseCollectionView->visibleCells().size(), 1u);
    page->sendLifecycle(LifecycleEvent::DidDisappear, false);
    platform::GlobalQueues::shared()->waitIdle();
}

// Catches the cells of a list that came being made only by the next frame's layout: every
// thumbnail load of the first screen would start a frame late.
TEST_F(GridFixture, ArrivingListMakesItsVisibleCellsAtOnce)
{
    // A camera list, handed over while the page appears: its fetches start with no layout.
    appear(3);
    EXPECT_EQ(grid->baseCollectionView->visibleCells().size(), 3u);
    EXPECT_GT(fetched(), 0);

    // The album's list, which comes from a worker through the main queue.
    add(writeJpeg("a.jpg", 8, 4), platform::PhotoAssetKind::Image, 2016, 5, 2, 10, 0);
    add(writeJpeg("b.jpg", 8, 4), platform::PhotoAssetKind::Image, 2016, 5, 2, 11, 0);
    std::shared_ptr<LocalGridController> page;
    ASSERT_NO_FATAL_FAILURE(page = showAlbumPage());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->baseCollectionView->visibleCells().size(), 2u);
    page->sendLifecycle(LifecycleEvent::DidDisappear, false);
    platform::GlobalQueues::shared()->waitIdle();
}

// Catches a library page showing the process's list instead of the one its context's media seams
// name (a screen made with its own lists would show and select in others).
TEST_F(GridFixture, LibraryPagesShowTheListsTheirContextNames)
{
    CameraMediaManager cameraList(installedContext());
    LocalMediaManager albumList(installedContext());
    MediaSeams seams;
    seams.cameraList = &cameraList;
    seams.albumList = &albumList;
    registerMediaScreens(mediaContext(std::move(seams)));
    {
        auto camera = std::dynamic_pointer_cast<CameraGridController>(Storyboard::instantiate("Camera", "CameraGrid"));
        auto album = std::dynamic_pointer_cast<LocalGridController>(Storyboard::instantiate("Main", "LocalGrid"));
        ASSERT_TRUE(camera && album);
        camera->view();
        album->view();
        EXPECT_EQ(camera->mDataSource, &cameraList);
        EXPECT_EQ(album->mDataSource, &albumList);
    }
    registerMediaScreens(context);  // the factories hold no pointer to this test's lists
}
