// The camera library and a camera photo against a camera that misbehaves when they ask it: the
// library opened (its listing and thumbnails) and a photo opened from it (its quick view), each
// against the simulator's faults (silent, an answer that trickles, an error response, the
// connection closed), with the PTP/IP deadline at one second. For every pair: the user is told at
// most once, in the words of the cause, and no picture or count from a failed read is shown. A
// camera call on the main thread stops the program (the wrappers' check).
#include "browser_stage.h"
#include "camera_fault_modes.h"
#include "operation_fixture.h"

#include "browser/camera_media_browser.h"
#include "sdk_config.h"
#include <media/grid/vx_grid_view_controller.h>
#include <media/library/media_library_controller.h>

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
                                  "quickview_not_picture", "invalid_file"})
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
};

const Row kRows[] = {
    {"camera library open", [](MediaFaults &t) { return t.connect(); }, [](MediaFaults &t) { t.openLibrary(); }},
    {"camera photo opened", [](MediaFaults &t) { return t.connect() && t.libraryListed() && t.photo(); },
     [](MediaFaults &t) { t.library->cameraTab->mediaClick(t.photo()); }},
};

std::string caseName(const ::testing::TestParamInfo<std::tuple<int, CameraFault>> &info)
{
    return faultCaseName(kRows[std::get<0>(info.param)].name, std::get<1>(info.param));
}

}  // namespace

// Catches, for one action against one fault: a camera call on the main thread (the window froze
// for the camera's deadline), a failure told twice or in another cause's words (a lost camera as
// a missing picture), a picture shown that the camera never sent, and a listing that failed shown
// as an empty card or not told at all.
TEST_P(MediaFaults, ToldOnceInItsWordsAndNothingUnreadShown)
{
    const Row &r = kRows[std::get<0>(GetParam())];
    const CameraFault f = std::get<1>(GetParam());
    ASSERT_TRUE(r.before(*this)) << log;
    injectCameraFault(sim, f, kMediaOps);
    r.act(*this);
    settleFaults();
    if (std::get<0>(GetParam()) == 0) {
        // A library that could not be listed is told: the camera's refusal here, its loss when the
        // connection watch's poll has had its own deadline. Then any second word would come too.
        pumpUntil([&] { return !window->alerts().empty(); });
        settleFaults();
    }

    const std::vector<std::string> told = alertKeysShown();
    EXPECT_LE(told.size(), 1u) << "told more than once\n" << log;
    for (const std::string &key : told) {
        const bool lost = key == "camera_disconnect";
        // A camera that answers with a refusal is not gone; one that does not answer is.
        const bool fits = f == CameraFault::Error ? key == "operation_failed" || key == "get_quickview_failed" || lost
                                                  : lost;
        EXPECT_TRUE(fits) << key << " for " << cameraFaultName(f) << "\n" << log;
    }
    if (auto b = browser()) {
        EXPECT_FALSE(b->currentImgRef) << "a picture shown that did not come";
    }
    if (library && library->cameraTab && library->cameraTab->isViewLoaded()) {
        EXPECT_TRUE(library->cameraTab->noFile->hidden()) << "a listing that failed shown as an empty card";
    }
    if (std::get<0>(GetParam()) == 0) {
        EXPECT_EQ(told.size(), 1u) << "a library that could not be listed, and nothing said\n" << log;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, MediaFaults,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(kRows))),
                                            ::testing::ValuesIn(kCameraFaults)),
                         caseName);
