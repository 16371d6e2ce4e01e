// CameraMediaBrowser against the camera simulator on 127.0.0.1 in a headless GL context: paging
// and its count, a photo by its quick view and a video by its thumbnail (the operations the
// camera received), the play button and the player, delete and a refused delete, download with
// and without an album, the background's cancel without restart, and a failed first load.
#include "browser_stage.h"
#include "operation_fixture.h"

#include "browser/camera_media_browser.h"
#include "sdk_config.h"
#include <media/library/media_library_controller.h>

#include <mediagen/container_writer.h>
#include <mediagen/fisheye_renderer.h>
#include <mediagen/record_builder.h>

#include <pano/warp_map.h>
#include <tavrix_app/shell/screen_targets.h>

#include <platform/fault_points.h>
#include <platform/gl/gl_context.h>
#include <platform/image/codec.h>
#include <platform/notification_center.h>
#include <platform/strings.h>
#include <platform/ui/window.h>

using namespace tavrix;
using namespace platform::ui;

namespace {

struct AllowingObserver : IDataSourceChange {
    bool isAllowedChange() override { return true; }
    void notifyDataSourceChange() override {}
};

struct PlayerStandIn : Screen, RenderTypeTarget {
    PlayerStandIn() : Screen("RemoteVideoPlayer") {}
    void setRenderType(int t) override { renderType = t; }
    int renderType = -1;
};

std::vector<uint8_t> fisheyeJpeg(int w, int h)
{
    auto rgba = mediagen::renderDualFisheye(mediagen::defaultCalibration(), w, h, PANO_PIXEL_RGBA);
    platform::Image img(w, h);
    std::copy(rgba.begin(), rgba.end(), img.pixels.begin());
    return platform::encodeJpeg(img, 90);
}

struct CameraBrowser : OperationFixture, BrowserStage {
    void SetUp() override
    {
        OperationFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(openBrowserStage(sourceDir));
        Storyboard::registerScreen("Camera", "RemoteVideoPlayer", [this] {
            player = std::make_shared<PlayerStandIn>();
            return player;
        });
        const auto jpeg = fisheyeJpeg(320, 160);
        sim.setObjectContent(31, mediagen::calibrationIni(mediagen::buildRecord()));
        for (uint32_t h : {10u, 11u, 12u, 20u, 21u}) {
            sim.setThumbnailContent(h, jpeg);
            sim.setQuickViewContent(h, jpeg);
        }
        ASSERT_TRUE(connect());
        auto &list = CameraMediaManager::sharedLibrary();
        list.setOnDataSourceChange(observer);
        list.reloadData();
        ASSERT_TRUE(mainUntil([&] { return list.getMediaCount() == 5 && !list.isLoading(); }));
    }
    void TearDown() override
    {
        drain();
        browser.reset();
        window.reset();
        OperationFixture::TearDown();
    }
    MediaPtr itemWithHandle(int handle)
    {
        for (const auto &item : CameraMediaManager::sharedLibrary().getMediaList())
            if (std::static_pointer_cast<CameraMedia>(item)->iFile()->getHandle() == handle)
                return item;
        return nullptr;
    }
    void open(const MediaPtr &item)
    {
        CameraMediaManager::sharedLibrary().setSelected(item);
        browser = std::dynamic_pointer_cast<CameraMediaBrowser>(Storyboard::instantiate("Camera", "CameraMediaBrowser"));
        ASSERT_TRUE(browser);
        presenter->present(browser, false);
        waitLoaded();
    }
    void waitLoaded() { ASSERT_TRUE(mainUntil([&] { return browser->isLoadFinished; })); }
    /// Presses the sheet's confirm button (above cancel). A download is no destructive choice:
    /// drawn red it read as one; a delete is.
    void confirm()
    {
        ASSERT_FALSE(window->sheets().empty());
        auto sheet = window->sheets().back();
        ASSERT_GE(sheet->buttons().size(), 2u);
        const bool download = sheet->buttons()[0] == platform::L("download_confirm");
        EXPECT_EQ(sheet->destructiveIndex(), download ? -1 : 0) << sheet->buttons()[0];
        sheet->click(0);
    }

    std::shared_ptr<CameraMediaBrowser> browser;
    std::shared_ptr<PlayerStandIn> player;
    std::shared_ptr<AllowingObserver> observer = std::make_shared<AllowingObserver>();
};

}  // namespace

// Catches paging that does not wrap or miscounts, a photo fetched as a thumbnail or a video as
// a quick view, and a play button on a photo or a player not told which file.
TEST_F(CameraBrowser, PagingPicturesAndPlay)
{
    const auto list = CameraMediaManager::sharedLibrary().getMediaList();
    sim.clearRecords();
    open(list[1]);
    EXPECT_EQ(browser->indexLabel->text, "2/5");
    const bool video = list[1]->mediaType() == MarkCameraVideo;
    EXPECT_EQ(opsWithCode(0x100A), video ? 1u : 0u);
    EXPECT_EQ(opsWithCode(0x9602), video ? 0u : 1u);
    EXPECT_EQ(browser->playButton->hidden(), !video);
    browser->currentIndex = 0;
    browser->lastPageAction();
    EXPECT_EQ(browser->indexLabel->text, "5/5");
    waitLoaded();
    browser->nextPageAction();
    EXPECT_EQ(browser->indexLabel->text, "1/5");
    waitLoaded();

    sim.clearRecords();
    auto photo = itemWithHandle(10), clip = itemWithHandle(20);
    presenter->dismiss(false);
    open(photo);
    EXPECT_EQ(opsWithCode(0x9602), 1u);
    EXPECT_EQ(opsWithCode(0x100A), 0u);
    EXPECT_TRUE(browser->playButton->hidden());
    presenter->dismiss(false);
    sim.clearRecords();
    open(clip);
    EXPECT_EQ(opsWithCode(0x100A), 1u);
    EXPECT_EQ(opsWithCode(0x9602), 0u);
    EXPECT_FALSE(browser->playButton->hidden());
    browser->playButton->tap();
    ASSERT_TRUE(player);
    EXPECT_EQ(player->renderType, RenderTypeImage);
    EXPECT_EQ(CameraMediaManager::sharedLibrary().getSelected(), clip);
}

// Catches "Download" touching its border in the toolbar's fixed width: upright and turned, the
// camera browser's titles have room inside their borders and its buttons stay apart.
TEST_F(CameraBrowser, BarTitlesHaveRoomUprightAndTurned)
{
    window->setSize({375, 667});
    open(itemWithHandle(10));
    ASSERT_TRUE(browser->downloadButton);
    {
        SCOPED_TRACE("upright");
        expectTitlesHaveRoom({browser->barLayoutA, browser->barLayoutB}, 4);
    }
    ASSERT_TRUE(window->rotate(kOrientationLandscapeLeft));
    {
        SCOPED_TRACE("turned");
        expectTitlesHaveRoom({browser->barLayoutA, browser->barLayoutB}, 4);
    }
}

// Catches a delete that leaves the file's thumbnail cached or stays on the screen.
TEST_F(CameraBrowser, DeleteLeaves)
{
    auto photo = itemWithHandle(11);
    open(photo);
    sim.clearRecords();
    const WcamFile *file = std::static_pointer_cast<CameraMedia>(photo)->iFile();
    ImageCache::sharedImageCache().storeImageForFileKey(std::make_shared<platform::Image>(4, 2), file);
    browser->deleteButton->tap();
    confirm();
    ASSERT_TRUE(mainUntil([&] { return browser->willQuit(); })) << ::testing::PrintToString(alertTexts());
    EXPECT_EQ(opsWithCode(0x100B), 1u);
    EXPECT_FALSE(ImageCache::sharedImageCache().imageFromFileKey(file));
    EXPECT_TRUE(alertTexts().empty());
}

// Catches a refused delete that leaves silently.
TEST_F(CameraBrowser, RefusedDeleteStays)
{
    open(itemWithHandle(11));
    sim.setResponse(0x100B, 0x2019);  // DeleteObject refused: device busy
    browser->deleteButton->tap();
    confirm();
    ASSERT_TRUE(mainUntil([&] { return !window->alerts().empty(); }));
    EXPECT_EQ(alertTexts(), std::vector<std::string>{platform::L("operation_failed")});
    EXPECT_FALSE(browser->willQuit());
    EXPECT_FALSE(browser->deleteRef);
}

// Catches a download without an album, and a download whose end is said twice or not at all.
TEST_F(CameraBrowser, DownloadEnds)
{
    open(itemWithHandle(12));
    browser->selfCollection.reset();
    browser->downloadButton->tap();
    confirm();
    EXPECT_FALSE(browser->downloadRef);
    EXPECT_EQ(alertTexts(), std::vector<std::string>{platform::L("ablum_authorized_denied")});
    window->alerts().back()->click(0);

    browser->selfCollection = platform::PhotoCollection{album, kAlbumTitle};
    browser->downloadButton->tap();
    confirm();
    ASSERT_TRUE(mainUntil([&] { return !browser->downloadRef; }));
    drain();
    EXPECT_EQ(alertTexts(), std::vector<std::string>{platform::L("download_success")});
    window->alerts().back()->click(0);

    sim.setFtpCloseAfterBytes(1000);
    browser->downloadButton->tap();
    confirm();
    ASSERT_TRUE(mainUntil([&] { return !browser->downloadRef; }));
    drain();
    EXPECT_EQ(alertTexts(), std::vector<std::string>{platform::L("download_failed")});
}

// Catches a download that fails on a full disk told only as "The download failed." (the cause
// the user can act on left in the log), and a failure of another cause told as a full disk.
TEST_F(CameraBrowser, DownloadOnAFullDiskSaysSo)
{
    struct Case {
        const char *name;
        platform::FaultKind fault;
        const char *words;
    };
    const Case kCases[] = {
        {"disk full", platform::FaultKind::NoSpace, "download_disk_full"},
        {"disk failing", platform::FaultKind::IoError, "download_failed"},
    };
    open(itemWithHandle(12));
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        // Every write, sync and rename of the file layer fails from the first on: the download's
        // move into the album among them.
        services.faultPoints = std::make_shared<platform::FaultPoints>(c.fault, 1, /*persistent=*/true);
        reinstallServices();
        browser->downloadButton->tap();
        confirm();
        ASSERT_TRUE(mainUntil([&] { return !browser->downloadRef; }));
        drain();
        services.faultPoints = nullptr;
        reinstallServices();
        EXPECT_EQ(alertTexts(), std::vector<std::string>{platform::L(c.words)});
        window->alerts().back()->click(0);
    }
}

// Catches a download that goes on in the background or starts again on return.
TEST_F(CameraBrowser, BackgroundCancelsWithoutRestart)
{
    // As long as the listing says: a file that grew since would be refused before any byte.
    const auto item = itemWithHandle(12);
    ASSERT_TRUE(item);
    sim.setObjectContent(12, std::vector<uint8_t>(std::static_pointer_cast<CameraMedia>(item)->iFile()->getSize(), 7));
    sim.setFtpThrottleBytesPerSec(100000);
    open(item);
    browser->downloadButton->tap();
    confirm();
    auto op = browser->downloadRef;
    ASSERT_TRUE(op);
    // Under way: the camera has answered the file's request and bytes are on disk, so every
    // command of this session has reached the camera before the records are cleared below.
    ASSERT_TRUE(mainUntil([&] {
        const std::string path = op->downloadFilePath();
        std::error_code ec;
        return !path.empty() && std::filesystem::file_size(path, ec) > 0 && !ec;
    }));
    platform::NotificationCenter::shared()->post(platform::kWillResignActiveNotification);
    ASSERT_TRUE(mainUntil([&] { return !browser->downloadRef; }));
    drain();
    EXPECT_EQ(alertTexts(), std::vector<std::string>{platform::L("download_failed")});
    sim.clearRecords();
    platform::NotificationCenter::shared()->post(platform::kDidBecomeActiveNotification);
    drain();
    EXPECT_FALSE(browser->downloadRef);
    // The closed session may still say goodbye; a new session or a new request is a restart.
    for (const std::string &command : sim.ftpCommands()) {
        EXPECT_NE(command.rfind("USER", 0), 0u) << command;
        EXPECT_NE(command.rfind("RETR", 0), 0u) << command;
    }
    EXPECT_TRUE(library->fetchAssets(album).empty());
}

// Catches bytes that are no picture reported as a picture that never came: the camera did send
// them, so the text says what went wrong instead.
TEST_F(CameraBrowser, UndecodableQuickViewSaysSo)
{
    std::vector<uint8_t> notAPicture(300000, 0x5A);
    notAPicture[0] = 0xFF;
    notAPicture[1] = 0xD8;
    notAPicture[notAPicture.size() - 2] = 0xFF;
    notAPicture[notAPicture.size() - 1] = 0xD9;
    sim.setQuickViewContent(10, notAPicture);
    open(itemWithHandle(10));
    ASSERT_EQ(alertTexts(), std::vector<std::string>{platform::L("quickview_not_picture")});
    EXPECT_NE(platform::L("quickview_not_picture"), platform::L("get_quickview_failed"));
    window->alerts().back()->click(0);
    settle(1.0);
    EXPECT_FALSE(presenter->presentedScreen());
}

// Catches a first load without a picture that neither says so nor leaves.
TEST_F(CameraBrowser, FailedFirstLoadLeaves)
{
    sim.setResponse(0x9602, 0x2009);  // the quick view refused: invalid object
    open(itemWithHandle(10));
    ASSERT_EQ(alertTexts(), std::vector<std::string>{platform::L("get_quickview_failed")});
    window->alerts().back()->click(0);
    settle(1.0);
    EXPECT_FALSE(presenter->presentedScreen());
}

// Catches a camera gone silent reported as a picture that did not come, and the loss said a
// second time when the connection watch notices it: a camera that answers nothing is lost, said
// once, whether the browser asks it first (a slow watch) or the watch noticed first (a fast one).
TEST_F(CameraBrowser, SilentCameraIsLostNotAMissingPicture)
{
    struct WatchPace {
        int maxPollFailures;
        double pollInterval;
    };
    for (const WatchPace pace : {WatchPace{100, 30.0}, WatchPace{1, 0.1}}) {
        SCOPED_TRACE(pace.maxPollFailures);
        // The watch reads its pace at each step.
        auto *config = wcam::SDKConfig::getInstance();
        config->setConnectionCheck(pace.maxPollFailures, config->getRtpWatchSeconds(), pace.pollInterval);
        sim.setSilent(true);
        open(itemWithHandle(10));
        ASSERT_EQ(alertTexts(), std::vector<std::string>{platform::L("camera_disconnect")});
        window->alerts().back()->click(0);
        settle(1.0);
        EXPECT_FALSE(presenter->presentedScreen());
        drain();
        sim.setSilent(false);
    }
    wcam::SDKConfig::getInstance()->setConnectionCheck(3, 15, 1.5);
}
