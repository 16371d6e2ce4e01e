// The camera library and a camera photo against a camera that misbehaves when they ask it: the
// library opened (its listing and thumbnails), a photo opened from it (its quick view), a camera
// file deleted from the library and from its browser, each against the simulator's faults
// (silent, an answer that trickles, an error response, the connection closed), with the PTP/IP
// deadline at one second. For every pair: the user is told exactly once, in the words of the
// cause, and no picture or count from a failed read is shown. Then downloads whose Nth transfer
// fails with the earlier ones served (two files from the library, the second failing; one from
// the browser): refused, its connection closed, or the whole camera falling silent there; told
// once, the loss as the loss and a refusal in the download's words. A camera call on the main
// thread stops the program (the wrappers' check).
#include "browser_stage.h"
#include "camera_fault_modes.h"
#include "operation_fixture.h"

#include "browser/camera_media_browser.h"
#include "sdk_config.h"
#include <media/grid/vx_grid_view_controller.h>
#include <media/library/media_library_controller.h>

#include <mediagen/container_writer.h>
#include <mediagen/fisheye_renderer.h>
#include <mediagen/record_builder.h>
#include <pano/warp_map.h>

#include <tavrix_app/camera_screens/camera_navigation_controller.h>

#include <platform/image/codec.h>
#include <platform/notification_center.h>
#include <platform/strings.h>

#include <cctype>
#include <functional>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

using namespace tavrix;
using namespace platform::ui;

namespace {

// What the library and the browser ask the camera: the listing, thumbnails, quick views, files.
constexpr std::initializer_list<std::uint16_t> kMediaOps = {0x9805, 0x1007, 0x1008, 0x1009, 0x100A, 0x9602};
// What a deletion asks (a silent camera answers nothing at all, whatever the row names).
constexpr std::initializer_list<std::uint16_t> kDeleteOps = {0x100B};

struct MediaFaults : OperationFixture, BrowserStage, ::testing::WithParamInterface<std::tuple<int, CameraFault>> {
    void SetUp() override
    {
        OperationFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(openBrowserStage(sourceDir));
        registerMediaScreens(installedContext());
        // A quick connection watch: a camera that stopped answering is found lost within the test.
        wcam::SDKConfig::getInstance()->setConnectionCheck(1, 1, 0.1);
        CameraEndpoint e = session().endpoint();
        e.ptpDeadlineSeconds = 1;
        session().setEndpoint(e);
        auto rgba = mediagen::renderDualFisheye(mediagen::defaultCalibration(), 320, 160, PANO_PIXEL_RGBA);
        platform::Image img(320, 160);
        std::copy(rgba.begin(), rgba.end(), img.pixels.begin());
        const auto jpeg = platform::encodeJpeg(img, 90);
        for (uint32_t h : {10u, 11u, 12u, 20u, 21u}) {
            sim.setThumbnailContent(h, jpeg);
            sim.setQuickViewContent(h, jpeg);
        }
        // The calibration file a browser reads its panorama's geometry from.
        sim.setObjectContent(31, mediagen::calibrationIni(mediagen::buildRecord()));
    }
    void TearDown() override
    {
        // The camera goes for good: calls it left unanswered end at once, not by their deadlines.
        sim.stop();
        if (nav)
            nav->deleConnectionListener();
        drain();
        platform::NotificationCenter::shared()->removeAll(nav.get());
        nav.reset();
        library.reset();
        window.reset();
        wcam::SDKConfig::getInstance()->setConnectionCheck(3, 15, 1.5);
        OperationFixture::TearDown();
    }
    // The camera side as the search screen leaves it (listening for the loss), the library on it.
    void openLibrary()
    {
        nav = std::make_shared<CameraNavigationController>(std::make_shared<Screen>("LiveView"), installedContext());
        nav->addConnectionListener();
        presenter->present(nav, false);
        settle(0.1);
        ASSERT_TRUE(pushMediaLibrary(*nav->topScreen()));
        settle(0.5);
        library = std::dynamic_pointer_cast<MediaLibraryController>(nav->topScreen());
        ASSERT_TRUE(library);
    }
    bool libraryListed()
    {
        openLibrary();
        auto &list = CameraMediaManager::sharedLibrary();
        return library && pumpUntil([&] { return list.getMediaCount() == 5 && !list.isLoading(); });
    }
    // Marks the camera files with `handles` in the library's edit mode.
    void select(std::initializer_list<int> handles)
    {
        library->enterEditMode();
        auto &list = CameraMediaManager::sharedLibrary();
        for (std::uint64_t s = 0; s < list.getGroupCount(); ++s)
            for (std::uint64_t i = 0; i < list.getMediaCountBySection(s); ++i) {
                auto item = std::static_pointer_cast<CameraMedia>(list.getMediaByPosition(i, s));
                for (int h : handles)
                    if (item->iFile()->getHandle() == h)
                        library->cameraTab->baseCollectionView->select(int(s), int(i));
            }
    }
    // Confirms the sheet on show (its first button: download or delete).
    void confirmSheet()
    {
        ASSERT_FALSE(window->sheets().empty());
        window->sheets().back()->click(0);
    }
    bool browserShown()
    {
        auto b = browser();
        return b && pumpUntil([&] { return b->isLoadFinished && b->currentImgRef != nullptr; }) &&
               window->alerts().empty();
    }
    MediaPtr photo()
    {
        for (const auto &item : CameraMediaManager::sharedLibrary().getMediaList())
            if (item->mediaType() == MarkCameraPhoto)
                return item;
        return nullptr;
    }
    std::shared_ptr<CameraMediaBrowser> browser()
    {
        return library ? std::dynamic_pointer_cast<CameraMediaBrowser>(library->presentedScreen()) : nullptr;
    }
    // The calls asked so far end (the deadline bounds each) and the connection watch has its say.
    void settleFaults()
    {
        for (int i = 0; i < 3; ++i) {
            drain();
            pumpUntil([&] { return !CameraMediaManager::sharedLibrary().isLoading(); });
            auto b = browser();
            if (b)
                pumpUntil([&] { return b->isLoadFinished; });
            settle(1.0);
        }
    }
    std::vector<std::string> alertKeysShown()
    {
        std::vector<std::string> keys;
        for (const auto &a : window->alerts()) {
            std::string key = a->message();
            for (const char *k : {"camera_disconnect", "operation_failed", "connect_camera_error", "get_quickview_failed",
                                  "quickview_not_picture", "invalid_file", "download_failed"})
                if (a->message() == platform::L(k))
                    key = k;
            keys.push_back(key);
        }
        return keys;
    }

    std::shared_ptr<CameraNavigationController> nav;
    std::shared_ptr<MediaLibraryController> library;
};

struct Row {
    const char *name;
    std::function<bool(MediaFaults &)> before;  // with the camera well; false: the set-up failed
    std::function<void(MediaFaults &)> act;     // with the fault on
    std::initializer_list<std::uint16_t> ops = kMediaOps;  // the operations the fault is put on
    bool asksPicture = false;  // the act asks for the picture the browser shows
};

const Row kRows[] = {
    {"camera library open", [](MediaFaults &t) { return t.connect(); }, [](MediaFaults &t) { t.openLibrary(); }},
    {"camera photo opened", [](MediaFaults &t) { return t.connect() && t.libraryListed() && t.photo(); },
     [](MediaFaults &t) { t.library->cameraTab->mediaClick(t.photo()); }, kMediaOps, true},
    {"camera file deleted", [](MediaFaults &t) { return t.connect() && t.libraryListed(); },
     [](MediaFaults &t) {
         t.select({11});
         t.library->deleteAction();
         t.confirmSheet();
     },
     kDeleteOps},
    {"camera photo deleted in its browser",
     [](MediaFaults &t) {
         if (!t.connect() || !t.libraryListed() || !t.photo())
             return false;
         t.library->cameraTab->mediaClick(t.photo());
         return t.browserShown();
     },
     [](MediaFaults &t) {
         t.browser()->deleteButton->tap();
         t.confirmSheet();
     },
     kDeleteOps},
};

std::string caseName(const ::testing::TestParamInfo<std::tuple<int, CameraFault>> &info)
{
    return faultCaseName(kRows[std::get<0>(info.param)].name, std::get<1>(info.param));
}

}  // namespace

// Catches, for one action against one fault: a camera call on the main thread (the window froze
// for the camera's deadline), a failure told twice (a failed delete and then the loss) or in
// another cause's words (a lost camera as a missing picture), a picture shown that the camera
// never sent, a listing that failed shown as an empty card, and a failure not told at all.
TEST_P(MediaFaults, ToldOnceInItsWordsAndNothingUnreadShown)
{
    const Row &r = kRows[std::get<0>(GetParam())];
    const CameraFault f = std::get<1>(GetParam());
    ASSERT_TRUE(r.before(*this)) << log;
    injectCameraFault(sim, f, r.ops);
    r.act(*this);
    settleFaults();
    // The cause is told: the camera's refusal, or its loss once the connection watch's poll has
    // had its own deadline. Then any second word would come too.
    pumpUntil([&] { return !window->alerts().empty(); });
    settleFaults();

    const std::vector<std::string> told = alertKeysShown();
    EXPECT_EQ(told.size(), 1u) << "told " << told.size() << " times\n" << log;
    for (const std::string &key : told) {
        const bool lost = key == "camera_disconnect";
        // A camera that answers with a refusal is not gone; one that does not answer is.
        const bool fits = f == CameraFault::Error ? key == "operation_failed" || key == "get_quickview_failed" || lost
                                                  : lost;
        EXPECT_TRUE(fits) << key << " for " << cameraFaultName(f) << "\n" << log;
    }
    if (auto b = browser(); b && r.asksPicture) {
        EXPECT_FALSE(b->currentImgRef) << "a picture shown that did not come";
    }
    if (library && library->cameraTab && library->cameraTab->isViewLoaded()) {
        EXPECT_TRUE(library->cameraTab->noFile->hidden()) << "a listing that failed shown as an empty card";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, MediaFaults,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(kRows))),
                                            ::testing::ValuesIn(kCameraFaults)),
                         caseName);

// ---- A download whose transfer fails ----

namespace {

std::vector<uint8_t> filler(std::size_t n, uint8_t seed)
{
    std::vector<uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

struct TransferRow {
    const char *name;
    std::function<bool(MediaFaults &)> before;  // with the camera well
    std::function<void(MediaFaults &)> act;     // starts the download
    uint32_t failingTransfer;                   // the transfer the fault is put on (1: the first)
    std::size_t saved;                          // the files that reach the album, those before it
    const char *refusedWords;                   // what a camera that answers says; null: the summary
};

const TransferRow kTransferRows[] = {
    {"library download second file", [](MediaFaults &t) { return t.connect() && t.libraryListed(); },
     [](MediaFaults &t) {
         t.select({11, 12});
         t.library->operationAction();
         t.confirmSheet();
     },
     2, 1, nullptr},
    {"browser download",
     [](MediaFaults &t) {
         if (!t.connect() || !t.libraryListed() || !t.photo())
             return false;
         t.library->cameraTab->mediaClick(t.photo());
         return t.browserShown();
     },
     [](MediaFaults &t) {
         t.browser()->downloadButton->tap();
         t.confirmSheet();
     },
     1, 0, "download_failed"},
};

struct TransferFaults : MediaFaults {};

std::string transferCaseName(const ::testing::TestParamInfo<std::tuple<int, CameraFault>> &info)
{
    return faultCaseName(kTransferRows[std::get<0>(info.param)].name, std::get<1>(info.param));
}

}  // namespace

// Catches, for a download whose Nth transfer fails with the ones before it served (refused, its
// connection closed, or the whole camera falling silent there): a run that ends without a word,
// one told twice (a failed file or summary beside the loss), the loss told as a failed file, a
// refusal told as the loss, and a file that came missing from the album.
TEST_P(TransferFaults, ToldOnceWithTheEarlierFilesSaved)
{
    const TransferRow &r = kTransferRows[std::get<0>(GetParam())];
    const CameraFault f = std::get<1>(GetParam());
    // Photos the album takes, each fetched whole before the next is asked for.
    sim.setObjectContent(11, filler(300000, 1));
    sim.setObjectContent(12, filler(300000, 2));
    ASSERT_TRUE(r.before(*this)) << log;
    using Fault = camsim::Simulator::TransferFault;
    sim.setFtpTransferFault(r.failingTransfer, f == CameraFault::Error    ? Fault::Refused
                                               : f == CameraFault::Closed ? Fault::Closed
                                                                          : Fault::CameraSilent);
    r.act(*this);
    auto running = [&] { return (library && library->downloadRef) || (browser() && browser()->downloadRef); };
    ASSERT_TRUE(running()) << "the download's start";
    ASSERT_TRUE(pumpUntil([&] { return !window->alerts().empty(); })) << "an alert\n" << log;
    if (f == CameraFault::Silent)
        sim.stop();  // the camera goes for good: the transfer it left unanswered ends now
    ASSERT_TRUE(pumpUntil([&] { return !running(); })) << "the download's end\n" << log;
    settleFaults();

    const std::vector<std::string> told = alertKeysShown();
    ASSERT_EQ(told.size(), 1u) << "told " << told.size() << " times\n" << log;
    if (f == CameraFault::Silent) {
        EXPECT_EQ(told[0], "camera_disconnect");
    } else if (r.refusedWords) {
        EXPECT_EQ(told[0], r.refusedWords);
    } else {
        // A camera that answers and failed one file: the summary, one of two not saved.
        EXPECT_NE(told[0].find(platform::L("failed_num") + " 1"), std::string::npos) << told[0];
        EXPECT_NE(told[0].find(platform::L("success_num") + " 1"), std::string::npos) << told[0];
    }
    EXPECT_EQ(AlbumApp::library->fetchAssets(album).size(), r.saved) << "the files that came";
}

// A trickled transfer is left out: an FTP transfer that keeps receiving has no overall bound yet,
// so the row would wait for the whole file at one byte a second.
INSTANTIATE_TEST_SUITE_P(Table, TransferFaults,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(kTransferRows))),
                                            ::testing::Values(CameraFault::Silent, CameraFault::Error,
                                                              CameraFault::Closed)),
                         transferCaseName);
