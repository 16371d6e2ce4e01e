// The program's close while a screen waits on the camera: the live view's mode switch (its card
// checks) and its stream's start, a settings choice being applied, the camera library's listing
// and a download, each against a camera that fell silent and one that trickles its answers, with
// the PTP/IP deadline at 30 s so that waiting on the camera and not waiting differ widely. The
// teardown the program runs once its window has closed (the session object's destroySession, off
// the UI thread) must end within about 2 s whatever call is in flight, and leave no camera work
// running behind it. The real screens and flows against the camera simulator in-process on
// 127.0.0.1.
#include "browser_stage.h"
#include "camera_fault_modes.h"
#include "operation_fixture.h"

#include <camera_screens/camera_setting_controller.h>
#include <camera_screens/singal_choise_controller.h>
#include <live/device_preview_controller.h>
#include <media/library/media_library_controller.h>
#include <media/grid/vx_grid_view_controller.h>

#include <tavrix_app/camera_screens/camera_navigation_controller.h>

#include <mediagen/container_writer.h>
#include <mediagen/record_builder.h>

#include <platform/notification_center.h>
#include <platform/strings.h>
#include <platform/ui/widgets.h>

#include "sdk_config.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <initializer_list>
#include <iterator>
#include <string>
#include <thread>
#include <tuple>

using namespace tavrix;
using namespace platform::ui;

namespace {

// The camera's deadline for every exchange: a teardown that waits on the camera takes about this.
constexpr int kCameraDeadlineSeconds = 30;
// What the teardown may take: the calls' grace and the goodbye's bound, with room for a loaded
// machine, and far below the camera's deadline.
constexpr double kExitBoundSeconds = 2.5;
// How long the work still queued may take to end once the teardown returned: calls left waiting
// on the camera would take its deadline.
constexpr auto kLeftWorkBound = std::chrono::seconds(10);

// What each action asks the camera (PTP/IP operation codes).
constexpr std::initializer_list<std::uint16_t> kCardCheckOps = {0x1004, 0x1005, 0x1014, 0x1015};  // storage, grade
constexpr std::initializer_list<std::uint16_t> kApplyOps = {0x1016};                      // SetDevicePropValue
constexpr std::initializer_list<std::uint16_t> kListingOps = {0x9805, 0x1007, 0x1008};
constexpr std::initializer_list<std::uint16_t> kAnyOp = {};

struct SessionExit : OperationFixture, BrowserStage, ::testing::WithParamInterface<std::tuple<int, CameraFault>> {
    void SetUp() override
    {
        OperationFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(openBrowserStage(sourceDir));
        context = installedContext();
        registerMediaScreens(context);
        registerCameraStoryboard(context);
        // The connection watch polls at the connection and then not again within a case: what the
        // camera receives after the fault is the action's own call (a poll in flight would hold
        // the camera's connection ahead of it, and its end cut the connection).
        wcam::SDKConfig::getInstance()->setConnectionCheck(3, 15, 600);
        CameraEndpoint e = session().endpoint();
        e.ptpDeadlineSeconds = kCameraDeadlineSeconds;
        session().setEndpoint(e);
        sim.setObjectContent(31, mediagen::calibrationIni(mediagen::buildRecord()));  // CONFIG.INI
        sim.setPropertyValue(0xD7AB, (704u << 19) | (352u << 8) | 50u);                // H.264 704 x 352
        sim.setObjectContent(10, std::vector<uint8_t>(400000, 0x5A));
    }
    void TearDown() override
    {
        // The camera goes for good: whatever the case left unanswered ends at once.
        sim.stop();
        if (container)
            container->deleConnectionListener();
        drain();
        platform::NotificationCenter::shared()->removeAll(container.get());
        preview.reset();
        choice.reset();
        settings.reset();
        library.reset();
        container.reset();
        window.reset();
        wcam::SDKConfig::getInstance()->setConnectionCheck(3, 15, 1.5);
        OperationFixture::TearDown();
    }

    // The camera side as the connect screen leaves it, over `root` (the live view, or a stand-in).
    void present(std::shared_ptr<Screen> root)
    {
        container = std::make_shared<CameraNavigationController>(std::move(root), context);
        container->addConnectionListener();
        presenter->present(container, false);
        settle(0.1);
    }
    void presentLiveView()
    {
        preview = std::make_shared<DevicePreviewController>(context);
        preview->setRenderType(RenderTypeVideo);
        present(preview);
    }
    bool openLiveView()
    {
        if (!connect())
            return false;
        presentLiveView();
        return mainUntil([&] { return preview->isReady() && preview->picturesShown() >= 2; });
    }
    // The white-balance list open over the settings screen, another value chosen.
    bool openChangedChoice()
    {
        if (!connect())
            return false;
        present(std::make_shared<Screen>("LiveView"));
        settings = std::dynamic_pointer_cast<CameraSettingController>(
            Storyboard::instantiate("Camera", "CameraSettingController"));
        if (!settings)
            return false;
        settings->setIsTimelapseOn(false);
        container->pushScreen(settings, false);
        if (!pumpUntil([&] { return !settings->loadingBar()->animating && settings->settingArray().at(2).strValue; }))
            return false;
        const auto &rows = settings->settingArray();
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i].paramName == platform::L("white_ballance"))
                settings->mTableView()->select(static_cast<int>(i));
        if (!pumpUntil([&] { return container->topScreen()->screenId() == "SingalChoise" && !container->isTransitioning(); }))
            return false;
        choice = std::dynamic_pointer_cast<SingalChoiseController>(container->topScreen());
        if (!choice)
            return false;
        for (int row = 0; row < choice->mTableView()->rowCount(); ++row)
            if (choice->mTableView()->rowAt(row).title == platform::L("wb_cloudy"))
                choice->mTableView()->select(row);
        return choice->currentChoise() == platform::L("wb_cloudy");
    }
    void openLibrary()
    {
        if (!container)
            present(std::make_shared<Screen>("LiveView"));
        if (!pushMediaLibrary(*container->topScreen()))
            return;
        settle(0.5);
        library = std::dynamic_pointer_cast<MediaLibraryController>(container->topScreen());
    }
    bool libraryListed()
    {
        if (!connect())
            return false;
        openLibrary();
        auto &list = CameraMediaManager::sharedLibrary();
        return library && pumpUntil([&] { return list.getMediaCount() == 5 && !list.isLoading(); });
    }
    // Selects the camera file `handle` and confirms the download.
    void download(int handle)
    {
        library->enterEditMode();
        auto &list = CameraMediaManager::sharedLibrary();
        for (std::uint64_t s = 0; s < list.getGroupCount(); ++s)
            for (std::uint64_t i = 0; i < list.getMediaCountBySection(s); ++i) {
                auto item = std::static_pointer_cast<CameraMedia>(list.getMediaByPosition(i, s));
                if (item->iFile()->getHandle() == handle)
                    library->cameraTab->baseCollectionView->select(int(s), int(i));
            }
        library->operationAction();
        if (!window->sheets().empty())
            window->sheets().back()->click(0);
        transfer = library->downloadRef;
    }
    // Whether the file being downloaded has received bytes: the transfer is under way.
    bool receiving()
    {
        if (!transfer)
            return false;
        const std::string path = transfer->downloadFilePath();
        std::error_code ec;
        return !path.empty() && std::filesystem::file_size(path, ec) > 0 && !ec;
    }
    // Whether the camera received one of `ops` (none: any operation) since the records were cleared.
    bool asked(std::initializer_list<std::uint16_t> ops)
    {
        for (const auto &op : sim.receivedOperations()) {
            if (ops.size() == 0)
                return true;
            for (std::uint16_t code : ops)
                if (op.code == code)
                    return true;
        }
        return false;
    }
    // Runs the main queue (the clock still) until `pred` holds, in real time and bounded.
    bool until(const std::function<bool()> &pred)
    {
        return platform::MainQueue::shared()->runUntil(pred, std::chrono::seconds(60));
    }

    AppContextRef context;
    std::shared_ptr<CameraNavigationController> container;
    std::shared_ptr<DevicePreviewController> preview;
    std::shared_ptr<CameraSettingController> settings;
    std::shared_ptr<SingalChoiseController> choice;
    std::shared_ptr<MediaLibraryController> library;
    std::shared_ptr<DownloadOperation> transfer;
};

struct Row {
    const char *name;
    std::function<bool(SessionExit &)> before;              // with the camera well
    std::initializer_list<std::uint16_t> ops;               // what the action asks (a trickle slows them)
    std::function<void(SessionExit &, CameraFault)> fault;  // null: injectCameraFault for `ops`
    std::function<void(SessionExit &)> act;                 // the user's action
    std::function<bool(SessionExit &)> busy;                // the action shows that it waits
};

const Row kRows[] = {
    {"mode switch", [](SessionExit &t) { return t.openLiveView(); }, kCardCheckOps, nullptr,
     [](SessionExit &t) { t.preview->takeModeSwitcher->tap(); },
     [](SessionExit &t) { return t.preview->liveViewState() == LiveViewState::SwitchingMode; }},
    {"settings apply", [](SessionExit &t) { return t.openChangedChoice(); }, kApplyOps, nullptr,
     [](SessionExit &t) { t.choice->backAction(); }, [](SessionExit &t) { return t.choice->isApplying(); }},
    {"camera listing", [](SessionExit &t) { return t.connect(); }, kListingOps, nullptr,
     [](SessionExit &t) { t.openLibrary(); },
     [](SessionExit &) { return CameraMediaManager::sharedLibrary().isLoading(); }},
    // The live view opening: its PTP/IP reads answered, its stream's RTSP requests not (or a byte
    // a second).
    {"stream start", [](SessionExit &t) { return t.connect(); }, {},
     [](SessionExit &t, CameraFault f) {
         t.sim.rtsp()->clearRequests();
         injectStreamFault(t.sim, f, {"DESCRIBE", "SETUP", "PLAY"});
     },
     [](SessionExit &t) { t.presentLiveView(); },
     [](SessionExit &t) {
         return t.preview->liveViewState() == LiveViewState::Starting && t.sim.rtsp()->methodCount("DESCRIBE") > 0;
     }},
    // The transfer itself is FTP: it stalls after its first bytes, or comes a few bytes a second.
    {"download", [](SessionExit &t) { return t.libraryListed(); }, kListingOps,
     [](SessionExit &t, CameraFault f) {
         injectCameraFault(t.sim, f, kListingOps);
         if (f == CameraFault::Silent)
             t.sim.setFtpStallAfterBytes(4096);
         else
             t.sim.setFtpThrottleBytesPerSec(64);
     },
     [](SessionExit &t) { t.download(10); }, [](SessionExit &t) { return t.receiving(); }},
};

constexpr CameraFault kExitFaults[] = {CameraFault::Silent, CameraFault::Trickle};

std::string caseName(const ::testing::TestParamInfo<std::tuple<int, CameraFault>> &info)
{
    return faultCaseName(kRows[std::get<0>(info.param)].name, std::get<1>(info.param));
}

}  // namespace

// Catches a close that waits on the camera: the releases waiting for the calls inside the
// wrappers, a playback that never streamed stopped (asking the camera for a mode change behind
// the call that holds its connection), the goodbye's bound started only after them; and a call
// left running after the teardown.
TEST_P(SessionExit, TeardownEndsFarBelowTheCamerasDeadline)
{
    const int index = std::get<0>(GetParam());
    const Row &r = kRows[index];
    const CameraFault f = std::get<1>(GetParam());
    ASSERT_TRUE(r.before(*this)) << log;
    sim.clearRecords();
    if (r.fault)
        r.fault(*this, f);
    else
        injectCameraFault(sim, f, r.ops);
    r.act(*this);
    // The action waits, and the camera has its question: the action's own, or (silent) one that
    // holds the camera's connection ahead of it. The stream start and the FTP transfer show
    // by their own requests and bytes.
    ASSERT_TRUE(until([&] { return r.busy(*this) && (r.fault || asked(f == CameraFault::Silent ? kAnyOp : r.ops)); }))
        << "the action's call on the camera\n" << log;

    // As the program after its window closed: the teardown off the UI thread, nothing pumped.
    const auto start = std::chrono::steady_clock::now();
    auto teardown = std::async(std::launch::async, [] { return session().destroySession(); });
    ASSERT_EQ(teardown.wait_for(std::chrono::seconds(3 * kCameraDeadlineSeconds)), std::future_status::ready)
        << "the teardown never ended";
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("[  exit    ] %s, %s camera: teardown %.2f s (camera deadline %d s)\n", r.name, cameraFaultName(f),
                seconds, kCameraDeadlineSeconds);
    EXPECT_TRUE(teardown.get());
    EXPECT_LT(seconds, kExitBoundSeconds) << "the teardown waited on the camera\n" << log;

    // No call is left waiting on the camera: the queued work and the transfer end at once.
    auto idle = std::async(std::launch::async, [] { platform::GlobalQueues::shared()->waitIdle(); });
    EXPECT_EQ(idle.wait_for(kLeftWorkBound), std::future_status::ready) << "work still waiting on the camera";
    if (transfer) {
        EXPECT_TRUE(platform::MainQueue::shared()->runUntil([&] { return transfer->downloadFilePath().empty(); },
                                                            kLeftWorkBound))
            << "the transfer still running";
    }
    idle.wait();
}

INSTANTIATE_TEST_SUITE_P(Table, SessionExit,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(kRows))),
                                            ::testing::ValuesIn(kExitFaults)),
                         caseName);
