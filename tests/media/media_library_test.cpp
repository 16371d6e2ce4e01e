// The media-library screen in a camera container on a test window, against the camera
// simulator on 127.0.0.1: edit mode and its count, the confirmation texts, download with its
// summary (a cut transfer, a one-file failure, a background pause and resume), the lost camera
// on resume, leaving once, no swiping while editing, and the delete's ends.
#include "media/media_context.h"
#include "operation_fixture.h"
#include "app/overlay_texts.h"

#include <media/grid/vx_grid_view_controller.h>
#include <media/library/media_library_controller.h>

#include <tavrix_app/camera_screens/camera_navigation_controller.h>

#include "sdk_config.h"

#include <platform/notification_center.h>
#include <platform/strings.h>
#include <platform/ui/window.h>

#include <cstdio>
#include <fstream>

using namespace tavrix;
using namespace platform::ui;

namespace {

constexpr std::uint16_t kOpGetObjectPropList = 0x9805;  // the listing's one request

std::vector<uint8_t> pattern(std::size_t n, uint8_t seed)
{
    std::vector<uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 13);
    return bytes;
}

struct Library : OperationFixture {
    void SetUp() override
    {
        OperationFixture::SetUp();
        platform::MainQueue::shared()->bindToCurrentThread();
        registerMediaScreens(installedContext());
        registerMediaLibraryScreens(installedContext());
        window = std::make_unique<Window>(Size{375, 667});
        window->makeKeyAndVisible();
        homeScreen = std::make_shared<Screen>("Home");
        window->setRootScreen(homeScreen);
    }
    void TearDown() override
    {
        if (nav)
            nav->deleConnectionListener();
        drain();
        window.reset();
        platform::NotificationCenter::shared()->removeAll(nav.get());
        OperationFixture::TearDown();
    }
    /// The camera container over home with a stand-in live view and the library pushed on it.
    void open(bool connected = true)
    {
        if (connected) {
            ASSERT_TRUE(connect());
        }
        nav = std::make_shared<CameraNavigationController>(std::make_shared<Screen>("LiveView"), installedContext());
        homeScreen->present(nav, false);
        settle(0.1);
        ASSERT_TRUE(pushMediaLibrary(*nav->topScreen()));
        settle(0.5);
        library = std::dynamic_pointer_cast<MediaLibraryController>(nav->topScreen());
        ASSERT_TRUE(library);
        auto &list = CameraMediaManager::sharedLibrary();
        if (connected) {
            ASSERT_TRUE(mainUntil([&] { return list.getMediaCount() == 5 && !list.isLoading(); }));
        } else {
            // The empty card's fetch retries on the main queue's clock.
            for (int i = 0; i < 10 && list.isLoading(); ++i) {
                settle(0.3);
                platform::GlobalQueues::shared()->waitIdle();
                settle(0);
            }
            ASSERT_FALSE(list.isLoading());
        }
    }
    std::vector<std::string> toasts()
    {
        return overlayTexts(*window);
    }
    void select(std::initializer_list<int> handles)
    {
        auto &list = CameraMediaManager::sharedLibrary();
        for (std::uint64_t s = 0; s < list.getGroupCount(); ++s)
            for (std::uint64_t i = 0; i < list.getMediaCountBySection(s); ++i) {
                auto item = std::static_pointer_cast<CameraMedia>(list.getMediaByPosition(i, s));
                for (int h : handles)
                    if (item->iFile()->getHandle() == h)
                        library->cameraTab->baseCollectionView->select(int(s), int(i));
            }
    }
    /// Selects, confirms the download sheet and runs until the operation ended.
    void download(std::initializer_list<int> handles)
    {
        library->enterEditMode();
        select(handles);
        library->operationAction();
        ASSERT_FALSE(window->sheets().empty());
        auto sheet = window->sheets().back();
        // A download is no destructive choice: drawn red it read as one.
        ASSERT_GE(sheet->buttons().size(), 2u);
        EXPECT_EQ(sheet->buttons()[0], platform::L("download_confirm"));
        EXPECT_EQ(sheet->destructiveIndex(), -1);
        sheet->click(0);
        ASSERT_TRUE(library->downloadRef);
        ASSERT_TRUE(mainUntil([&] { return !library->downloadRef; }));
        drain();
    }
    std::vector<std::string> alertTexts()
    {
        std::vector<std::string> out;
        for (const auto &a : window->alerts())
            out.push_back(a->message());
        return out;
    }
    std::string summary(int total, int success)
    {
        return platform::L("total_num") + " " + std::to_string(total) + "\n" + platform::L("success_num") + " " +
               std::to_string(success) + "\n" + platform::L("failed_num") + " " + std::to_string(total - success);
    }

    std::unique_ptr<Window> window;
    std::shared_ptr<Screen> homeScreen;
    std::shared_ptr<CameraNavigationController> nav;
    std::shared_ptr<MediaLibraryController> library;
};

}  // namespace

// Catches edit mode entered on an empty list, and a count or select-all state that does not
// follow the selection.
TEST_F(Library, EditModeCounts)
{
    open(false);
    library->enterEditMode();
    EXPECT_FALSE(library->cameraTab->isEditModeOn);
    auto shown = toasts();
    EXPECT_NE(std::find(shown.begin(), shown.end(), platform::L("no_file_to_edit")), shown.end());

    ASSERT_TRUE(connect());
    CameraMediaManager::sharedLibrary().reloadData();
    ASSERT_TRUE(mainUntil([&] { return CameraMediaManager::sharedLibrary().getMediaCount() == 5; }));
    library->enterEditMode();
    ASSERT_TRUE(library->cameraTab->isEditModeOn);
    EXPECT_EQ(library->countLabel->text, "0/5");
    select({10, 20});
    EXPECT_EQ(library->countLabel->text, "2/5");
    EXPECT_FALSE(library->chooseAllBtn->selected);
    library->chooseAllAction();
    EXPECT_EQ(library->countLabel->text, "5/5");
    EXPECT_TRUE(library->chooseAllBtn->selected);
    library->chooseAllAction();
    EXPECT_EQ(library->countLabel->text, "0/5");
    EXPECT_FALSE(library->chooseAllBtn->selected);
    // No swiping between the pages while editing.
    EXPECT_FALSE(library->pageView->swipe(PageContainer::Direction::Forward));
    library->cancelEditMode();
    EXPECT_TRUE(library->pageView->swipe(PageContainer::Direction::Forward));
    EXPECT_TRUE(library->localTabBtn->selected);
}

// Catches a translation's "%d" filled only once (or read as a printf format).
TEST_F(Library, EveryCountInTheSheetTitle)
{
    const auto strings = home.path / "strings.json";
    std::ofstream(strings) << R"j({"confirm_download_format_str": "Fetch %d files? (%d in all, 100%)"})j";
    ASSERT_TRUE(platform::loadStrings(strings));
    open();
    library->enterEditMode();
    select({10, 11, 20});
    library->operationAction();
    ASSERT_FALSE(window->sheets().empty());
    EXPECT_EQ(window->sheets().back()->title(), "Fetch 3 files? (3 in all, 100%)");
    EXPECT_EQ(window->sheets().back()->tag, 0);
    ASSERT_TRUE(platform::loadStrings(sourceDir / "resources/strings/en.json"));
}

// Catches "Delete the 1 selected files?": one file reads in the singular, two in the plural,
// on both of the camera page's sheets.
TEST_F(Library, OneFileSheetTitleInTheSingular)
{
    open();
    struct Case {
        std::initializer_list<int> handles;
        bool remove;
        const char *title;
    };
    const Case cases[] = {
        {{10}, true, "Delete the 1 selected file?"},
        {{10, 11}, true, "Delete the 2 selected files?"},
        {{10}, false, "Download the 1 selected file into the album?"},
        {{10, 11}, false, "Download the 2 selected files into the album?"},
    };
    for (const Case &c : cases) {
        library->enterEditMode();
        select(c.handles);
        if (c.remove)
            library->deleteAction();
        else
            library->operationAction();
        ASSERT_FALSE(window->sheets().empty());
        EXPECT_EQ(window->sheets().back()->title(), c.title);
        auto sheet = window->sheets().back();
        sheet->click(sheet->cancelIndex());
        library->cancelEditMode();
    }
}

// Catches a download started without an album.
TEST_F(Library, NoAlbumNoJob)
{
    open();
    app->setAlbumCollection(std::nullopt);
    library->enterEditMode();
    select({10});
    library->operationAction();
    auto sheet = window->sheets().back();
    sheet->click(0);
    EXPECT_FALSE(library->downloadRef);
    EXPECT_EQ(alertTexts(), std::vector<std::string>{platform::L("ablum_authorized_denied")});
}

// Catches a cut transfer that stops the run or is counted as a success, and a one-file failure
// that shows its summary twice or stays in edit mode.
TEST_F(Library, DownloadSummaries)
{
    sim.setObjectContent(10, pattern(3000, 1));
    sim.setObjectContent(11, pattern(400000, 2));
    sim.setObjectContent(12, pattern(3000, 3));
    sim.setFtpCloseAfterBytes(100000);
    open();
    download({10, 11, 12});
    EXPECT_FALSE(library->cameraTab->isEditModeOn);
    EXPECT_EQ(alertTexts(), std::vector<std::string>{summary(3, 2)});
    EXPECT_EQ(library->localTab->reUpdate(), true);
    window->alerts().back()->click(0);

    download({11});
    EXPECT_FALSE(library->cameraTab->isEditModeOn);
    EXPECT_EQ(alertTexts(), std::vector<std::string>{summary(1, 0)});
}

// Catches a background pause that is not resumed, or that retries the interrupted file.
TEST_F(Library, BackgroundPausesAndResumes)
{
    sim.setObjectContent(10, pattern(3000, 1));
    sim.setObjectContent(11, pattern(400000, 2));
    sim.setObjectContent(12, pattern(3000, 3));
    sim.setFtpThrottleBytesPerSec(100000);
    open();
    library->enterEditMode();
    select({10, 11, 12});
    library->operationAction();
    auto sheet = window->sheets().back();
    sheet->click(0);
    auto op = library->downloadRef;
    ASSERT_TRUE(op);
    ASSERT_TRUE(mainUntil([&] { return op->currentIndex() == 2 && !op->downloadFilePath().empty(); }));
    platform::NotificationCenter::shared()->post(platform::kWillResignActiveNotification);
    drain();
    EXPECT_FALSE(op->isFinished());
    EXPECT_FALSE(nav->hasConnectionListener());
    platform::NotificationCenter::shared()->post(platform::kDidBecomeActiveNotification);
    ASSERT_TRUE(mainUntil([&] { return !library->downloadRef; }));
    EXPECT_TRUE(nav->hasConnectionListener());
    // A run with a failure is summed up once the camera has answered (a lost one is the loss's to say).
    mainUntil([&] { return !alertTexts().empty(); });
    EXPECT_EQ(alertTexts(), std::vector<std::string>{summary(3, 2)});
}

// Catches a resume without a camera that neither says so nor lets the user leave the camera side.
TEST_F(Library, CameraGoneOnResume)
{
    open();
    library->applicationEnterBack();  // the connection watch goes with the background
    sim.stop();
    ASSERT_TRUE(mainUntil([&] { return !session().checkWifiConnection(); }));
    library->applicationBecomeActive();
    ASSERT_TRUE(mainUntil([&] { return !window->alerts().empty(); }));
    auto alert = window->alerts().back();
    EXPECT_EQ(alert->message(), platform::L("connect_camera_error"));
    EXPECT_EQ(alert->tag, 2);
    alert->click(0);
    settle(1.0);
    EXPECT_FALSE(homeScreen->presentedScreen());
}

// Catches a second back tap popping a second screen, and a library left with its camera list
// and remote thumbnails.
TEST_F(Library, BackLeavesOnce)
{
    open();
    const std::size_t transitions = nav->transitionLog().size();
    library->turnToPreview();
    library->turnToPreview();
    settle(1.0);
    ASSERT_EQ(nav->transitionLog().size(), transitions + 1);
    EXPECT_EQ(nav->transitionLog().back().type, Transition::Push);
    EXPECT_EQ(nav->transitionLog().back().subtype, Transition::FromRight);
    EXPECT_EQ(nav->screens().size(), 1u);
    EXPECT_EQ(CameraMediaManager::sharedLibrary().getGroupCount(), 0u);
}

// Catches a finished delete that stays in edit mode or leaves the list stale, and a refused
// one-item delete that stays silent in edit mode.
TEST_F(Library, DeleteEnds)
{
    open();
    auto remove = [&](std::initializer_list<int> handles) {
        library->enterEditMode();
        select(handles);
        library->deleteAction();
        auto sheet = window->sheets().back();
        EXPECT_EQ(sheet->tag, 1);
        EXPECT_EQ(sheet->destructiveIndex(), 0) << "a delete is drawn as destructive";
        sheet->click(sheet->destructiveIndex());
        ASSERT_TRUE(library->deleteRef);
        ASSERT_TRUE(mainUntil([&] { return !library->deleteRef; }));
    };
    remove({12});
    EXPECT_FALSE(library->cameraTab->isEditModeOn);
    ASSERT_TRUE(mainUntil([&] { return CameraMediaManager::sharedLibrary().getMediaCount() == 4; }));
    EXPECT_TRUE(window->alerts().empty());

    sim.setResponse(0x100B, 0x2019);  // DeleteObject refused: device busy
    remove({11});
    EXPECT_FALSE(library->cameraTab->isEditModeOn);
    // Said once the camera has answered a small question (a refusal, not a camera gone).
    ASSERT_TRUE(mainUntil([&] { return !window->alerts().empty(); }));
    drain();
    EXPECT_EQ(alertTexts(), std::vector<std::string>{platform::L("operation_failed")});
}

// ---- A camera that stops answering for a moment ----

// Catches a camera library opened while the camera is silent for a moment staying blank (no list,
// no words) once the camera answers again, until the user leaves the page and comes back: the
// page waits with its spinner, asks again by itself and shows the list, with no alert.
TEST_F(Library, ListComesByItselfAfterAShortSilence)
{
    // The exchanges' own deadline stays long: a silent camera's listing fails at the socket's
    // time-out, which leaves the connection for the answers that come after the silence (an
    // exchange past its deadline ends the connection, which only the connection watch renews).
    // The watch's own polls fail during the silence too: it is given failures to spare, so that
    // the silence, however long a loaded machine makes it, stays a moment and not a loss.
    wcam::SDKConfig::getInstance()->setConnectionCheck(1000, 15, 1.5);
    ASSERT_TRUE(connect());
    sim.setSilent(true);
    nav = std::make_shared<CameraNavigationController>(std::make_shared<Screen>("LiveView"), installedContext());
    homeScreen->present(nav, false);
    settle(0.1);
    ASSERT_TRUE(pushMediaLibrary(*nav->topScreen()));
    settle(0.5);
    library = std::dynamic_pointer_cast<MediaLibraryController>(nav->topScreen());
    ASSERT_TRUE(library);
    auto &list = CameraMediaManager::sharedLibrary();
    auto page = library->cameraTab;
    ASSERT_TRUE(pumpUntil([&] { return !list.isLoading() && page->askingAgain(); }))
        << "the listing that failed on the silent camera, and the page waiting to ask again\n" << log;
    EXPECT_TRUE(page->baseLoadingBar->animating) << "the page shows it waits";
    EXPECT_TRUE(page->noFile->hidden()) << "a listing that failed shown as an empty card";

    // The camera answers again: no press, only time on the main queue's clock.
    sim.setSilent(false);
    const auto quiet = clock->now();
    for (int step = 0; step < 200 && list.getMediaCount() != 5; ++step) {
        platform::GlobalQueues::shared()->waitIdle();  // the question in flight has its answer
        platform::MainQueue::shared()->runOnce();
        if (list.getMediaCount() != 5)
            settle(0.25);
    }
    const double waited = std::chrono::duration<double>(clock->now() - quiet).count();
    std::printf("list shown %.2f s (main queue's clock) after the camera answered again\n", waited);
    ASSERT_EQ(list.getMediaCount(), 5u) << "the list, asked for again by itself\n" << log;
    EXPECT_LE(waited, 10.0);
    EXPECT_FALSE(page->baseLoadingBar->animating);
    EXPECT_TRUE(page->noFile->hidden());
    EXPECT_TRUE(window->alerts().empty()) << ::testing::PrintToString(alertTexts());
}

// Catches a delete on a camera that fell silent told as a failed operation (and then the loss, a
// second alert, when the connection watch notices): the camera side's loss alert, once, told
// without waiting for the watch.
TEST_F(Library, DeleteOnASilentCameraIsToldAsTheLossOnce)
{
    CameraEndpoint e = session().endpoint();
    e.ptpDeadlineSeconds = 1;
    session().setEndpoint(e);
    open();
    library->enterEditMode();
    select({11});
    library->deleteAction();
    sim.setSilent(true);
    window->sheets().back()->click(window->sheets().back()->destructiveIndex());
    ASSERT_TRUE(library->deleteRef);
    ASSERT_TRUE(mainUntil([&] { return !library->deleteRef; })) << "the delete's end";
    ASSERT_TRUE(mainUntil([&] { return !window->alerts().empty(); })) << "an alert";
    drain();
    EXPECT_EQ(alertTexts(), std::vector<std::string>{platform::L("camera_disconnect")});
    EXPECT_EQ(nav->disconnectAlert(), window->alerts().back()) << "the camera side's own alert";
}

// ---- The camera lost while the library lists its files ----

namespace {

struct ListingFault {
    const char *name;
    bool closes;  // the camera drops its connections; otherwise it stops answering anything
};

struct LibraryListingFault : Library, ::testing::WithParamInterface<ListingFault> {};

}  // namespace

// Catches a listing the camera never finishes (it closes its connections, or falls silent while
// answering it) hanging the library with its spinner, showing more than the one lost-camera alert,
// or leaving the camera side other than through that alert.
TEST_P(LibraryListingFault, OneAlertThenTheCameraSideLeaves)
{
    wcam::SDKConfig::getInstance()->setConnectionCheck(1, 1, 0.1);
    ASSERT_TRUE(connect());
    if (GetParam().closes)
        sim.setCloseOnOperation(kOpGetObjectPropList, true);
    else
        sim.setSilentOperation(kOpGetObjectPropList, true);
    auto listingAsked = [&] {
        for (const auto &op : sim.receivedOperations())
            if (op.code == kOpGetObjectPropList)
                return true;
        return false;
    };
    nav = std::make_shared<CameraNavigationController>(std::make_shared<Screen>("LiveView"), installedContext());
    nav->addConnectionListener();  // as the search screen does once connected
    homeScreen->present(nav, false);
    settle(0.1);
    ASSERT_TRUE(pushMediaLibrary(*nav->topScreen()));
    ASSERT_TRUE(pumpUntil(listingAsked)) << "the library's listing request";
    if (!GetParam().closes) {
        sim.setSilent(true);  // and then to everything else
        sim.rtsp()->setStopRtp(true);
    }
    ASSERT_TRUE(pumpUntil([&] { return !window->alerts().empty(); })) << "an alert" << log;
    ASSERT_TRUE(pumpUntil([&] { return !CameraMediaManager::sharedLibrary().isLoading(); })) << "the listing's end";
    settle(0.5);
    EXPECT_EQ(alertTexts(), std::vector<std::string>{platform::L("camera_disconnect")});
    window->alerts().back()->click(0);
    ASSERT_TRUE(pumpUntil([&] { return !homeScreen->presentedScreen(); })) << "the camera side's return";
    EXPECT_TRUE(window->alerts().empty());
    EXPECT_EQ(CameraMediaManager::sharedLibrary().getMediaCount(), 0u);
}

// Catches a download cut by a camera that fell silent summing itself up beside the lost-camera
// alert: one loss, one alert.
TEST_F(Library, DownloadCutByALostCameraIsToldOnlyAsTheLoss)
{
    wcam::SDKConfig::getInstance()->setConnectionCheck(1, 1, 0.1);
    sim.setObjectContent(10, pattern(400000, 1));
    sim.setObjectContent(11, pattern(400000, 2));
    sim.setFtpThrottleBytesPerSec(100000);
    open();
    nav->addConnectionListener();  // as the search screen does once connected
    library->enterEditMode();
    select({10, 11});
    library->operationAction();
    ASSERT_FALSE(window->sheets().empty());
    window->sheets().back()->click(0);
    auto op = library->downloadRef;
    ASSERT_TRUE(op);
    ASSERT_TRUE(mainUntil([&] { return !op->downloadFilePath().empty(); })) << "the first transfer";
    sim.setSilent(true);
    sim.setFtpSilent(true);
    ASSERT_TRUE(pumpUntil([&] { return !window->alerts().empty(); })) << "an alert" << log;
    sim.stop();  // the transfer under way ends now rather than by its own deadline
    ASSERT_TRUE(pumpUntil([&] { return !library->downloadRef; })) << "the download's end";
    drain();
    settle(0.5);
    EXPECT_EQ(alertTexts(), std::vector<std::string>{platform::L("camera_disconnect")});
}

INSTANTIATE_TEST_SUITE_P(Faults, LibraryListingFault,
                         ::testing::Values(ListingFault{"closes", true}, ListingFault{"silent", false}),
                         [](const auto &info) { return std::string(info.param.name); });
