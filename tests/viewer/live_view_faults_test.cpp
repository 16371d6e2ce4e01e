// The live view against a camera that misbehaves at each step that talks to it: every action of
// the screen (opening, coming back active, a mode switch, a shot, a recording's start and stop,
// the battery and card events) against each of the simulator's faults (silent, an answer that
// trickles, an error response, the connection closed), with the PTP/IP deadline at one second.
// For every pair: the user is told at most once, in the words of the cause, and nothing on screen
// shows a value that came from a failed read (an empty battery, "0" shots left, a full, missing or
// slow card). No camera call runs on the main thread: the wrappers stop the program on one.
#include "camera_fault_modes.h"
#include "live_view_fixture.h"

#include <tavrix_app/shell/utils.h>

#include "ptp/ptp_codes.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <tuple>
#include <string>
#include <vector>

using namespace tavrix;
using liveview::LiveView;
namespace ptp = wcam::ptp;

namespace {

// The operations the live view's reads, shots and recordings send (the stream itself is RTSP).
constexpr std::initializer_list<std::uint16_t> kLiveOps = {
    ptp::kOpGetStorageIDs,      ptp::kOpGetStorageInfo,      ptp::kOpInitiateCapture, ptp::kOpGetDevicePropDesc,
    ptp::kOpGetDevicePropValue, ptp::kOpSetDevicePropValue, ptp::kOpCustom};

// Alerts no failed read may lead to: each states a fact about the card.
const char *const kCardFacts[] = {"sdcard_not_enough_space_for_photo", "sdcard_not_enough_space_for_video",
                                  "sdcard_not_support", "sdcard_missing"};

struct LiveViewFaults : LiveView, ::testing::WithParamInterface<std::tuple<int, CameraFault>> {
    void SetUp() override
    {
        LiveView::SetUp();
        CameraEndpoint e = session().endpoint();
        e.ptpDeadlineSeconds = 1;
        session().setEndpoint(e);
    }
    void TearDown() override
    {
        // The camera goes for good: calls it left unanswered end at once, not by their deadlines.
        sim.stop();
        LiveView::TearDown();
    }
    // Shows the live view without waiting for it to be ready (a fault may keep it from that).
    void present()
    {
        preview = std::make_shared<DevicePreviewController>(context);
        preview->setRenderType(RenderTypeVideo);
        container = std::make_shared<CameraNavigationController>(preview, context);
        container->addConnectionListener();
        root->present(container, false);
    }
    bool toVideo()
    {
        preview->takeModeSwitcher->tap();
        return mainUntil([&] { return preview->actionMode() == PreviewActionModeVideo && preview->isReady(); });
    }
    // The calls asked so far end (the deadline bounds each), and the live view's watches on the
    // camera run out on the main queue's clock.
    void settle()
    {
        drain();
        passAnswered(LiveViewFlow::kCameraAnswerSeconds + 0.5);
        drain();
    }
    std::vector<std::string> alertKeysShown()
    {
        // Every alert the window got, shown now or not: a second one about the same cause counts.
        std::vector<std::string> keys;
        for (const auto &a : window->alerts())
            for (const char *key : {"camera_disconnect", "operation_failed", "connect_camera_error",
                                    "sdcard_not_enough_space_for_photo", "sdcard_not_enough_space_for_video",
                                    "sdcard_not_support", "sdcard_missing", "invalid_device"})
                if (a->message() == platform::L(key))
                    keys.push_back(key);
        return keys;
    }
};

struct Row {
    const char *name;
    std::function<bool(LiveViewFaults &)> before;  // with the camera well; false: the set-up failed
    std::function<void(LiveViewFaults &)> act;     // with the fault on
};

const Row kRows[] = {
    {"live view open", [](LiveViewFaults &t) { return t.connect(); }, [](LiveViewFaults &t) { t.present(); }},
    {"become active", [](LiveViewFaults &t) { return t.open(); },
     [](LiveViewFaults &t) { t.preview->applicationBecomeActive(); }},
    {"mode switch", [](LiveViewFaults &t) { return t.open(); },
     [](LiveViewFaults &t) { t.preview->takeModeSwitcher->tap(); }},
    {"shot", [](LiveViewFaults &t) { return t.open(); }, [](LiveViewFaults &t) { t.preview->takeButton->tap(); }},
    {"recording start", [](LiveViewFaults &t) { return t.open() && t.toVideo(); },
     [](LiveViewFaults &t) { t.preview->takeButton->tap(); }},
    {"recording stop",
     [](LiveViewFaults &t) {
         if (!t.open() || !t.toVideo())
             return false;
         t.preview->takeButton->tap();
         if (!t.mainUntil([&] { return t.preview->liveViewState() == LiveViewState::Recording; }))
             return false;
         t.pass(LiveViewFlow::kMinRecordingSeconds);
         return true;
     },
     [](LiveViewFaults &t) { t.preview->takeButton->tap(); }},
    {"battery event", [](LiveViewFaults &t) { return t.open(); },
     [](LiveViewFaults &t) { t.preview->handlePreivewEvent(PreviewEventBatteryLevel, 50); }},
    {"card event", [](LiveViewFaults &t) { return t.open(); },
     [](LiveViewFaults &t) { t.preview->handlePreivewEvent(PreviewEventSDCardFull, 0); }},
};

std::string caseName(const ::testing::TestParamInfo<std::tuple<int, CameraFault>> &info)
{
    return faultCaseName(kRows[std::get<0>(info.param)].name, std::get<1>(info.param));
}

}  // namespace

// Catches, for one action against one fault: a camera call on the main thread (the window froze
// for the camera's deadline), a failed read shown as a fact ("the memory card is full", "not
// supported", "0" shots left, an empty battery), and a failure told twice or in another cause's
// words.
TEST_P(LiveViewFaults, ToldOnceInItsWordsAndNothingUnreadShown)
{
    const Row &r = kRows[std::get<0>(GetParam())];
    const CameraFault f = std::get<1>(GetParam());
    ASSERT_TRUE(r.before(*this)) << recentLog();
    const std::string batteryBefore = preview ? preview->batteryIndicator->imageName : "";
    injectCameraFault(sim, f, kLiveOps);
    r.act(*this);
    settle();

    const std::vector<std::string> told = alertKeysShown();
    EXPECT_LE(told.size(), 1u) << "told more than once\n" << recentLog();
    for (const std::string &key : told) {
        const bool lost = key == "camera_disconnect";
        // A camera that answers with a refusal is not gone; one that does not answer is.
        const bool fits = f == CameraFault::Error ? key == "operation_failed" || lost : lost;
        EXPECT_TRUE(fits) << key << " for " << cameraFaultName(f) << "\n" << recentLog();
        for (const char *fact : kCardFacts)
            EXPECT_NE(key, fact) << "a failed read told as a fact about the card";
    }
    ASSERT_NE(preview, nullptr);
    EXPECT_NE(preview->deviceLeftSpaceLabel->text, "0") << "a failed count shown";
    EXPECT_NE(preview->deviceLeftSpaceLabel->text, Utils::timeFormat(0)) << "a failed count shown";
    EXPECT_NE(preview->batteryIndicator->imageName, Utils::getBatteryImage(0)) << "a failed read shown";
    if (!batteryBefore.empty()) {
        EXPECT_EQ(preview->batteryIndicator->imageName, batteryBefore) << "the last level kept";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LiveViewFaults,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(kRows))),
                                            ::testing::ValuesIn(kCameraFaults)),
                         caseName);
