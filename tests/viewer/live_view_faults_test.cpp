// The live view against a camera that misbehaves at each step that talks to it: every action of
// the screen (opening, coming back active, a mode switch, a shot, a recording's start and stop,
// the battery and card events) against each of the simulator's faults (silent, an answer that
// trickles, an error response, the connection closed) on its control connection, the actions
// that start or stop the stream (and the stream at rest) against the same faults on the stream,
// and the actions of several exchanges with only a later one unanswered. The PTP/IP deadline is
// one second and a stream's start waits five. For every case: the user is told exactly once
// (within the live view's own bounds, on its clock), in the words of the cause, and nothing on
// screen shows a value that came from a failed read (an empty battery, "0" shots left, a full,
// missing or slow card). No camera call runs on the main thread: the wrappers stop the program
// on one.
#include "camera_fault_modes.h"
#include "live_view_fixture.h"

#include <tavrix_app/shell/utils.h>

#include "ptp/ptp_codes.h"
#include "session_options.h"

#include <gtest/gtest.h>

#include <algorithm>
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

struct LiveViewFaultsBase : LiveView {
    void SetUp() override
    {
        LiveView::SetUp();
        if (HasFatalFailure())
            return;
        // The session's own bounds, short: a second for a PTP/IP exchange, five for a stream's start.
        auto options = std::make_shared<wcam::SessionOptions>();
        options->ptpIpPort = sim.ptpPort();
        options->ftpPort = sim.ftpPort();
        options->ptpDeadline = std::chrono::seconds(1);
        options->stream.rtspPort = sim.rtspPort();
        options->stream.timings.startWait = std::chrono::seconds(5);
        options->stream.timings.replyWait = std::chrono::seconds(1);
        session().setLibraryOptions(std::move(options));
    }
    void TearDown() override
    {
        // The camera goes for good: calls it left unanswered end at once, not by their deadlines.
        sim.stop();
        LiveView::TearDown();
        session().setLibraryOptions(nullptr);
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
    // camera run out on the main queue's clock: an action's bound, and the probes' at rest.
    void settle()
    {
        drain();
        passAnswered(LiveViewFlow::kIdleProbeSeconds + LiveViewFlow::kCameraAnswerSeconds + 0.5);
        drain();
    }
    // As settle, and then, when nothing was said, for what the pump notices on its own clock,
    // in real time (a stream whose pictures stop): up to a generous bound.
    void settleAndWaitForThePump()
    {
        settle();
        if (alertKeysShown().empty())
            mainUntil([&] { return !alertKeysShown().empty(); });
        settle();
    }
    // Exactly one message, among `fits`; nothing unread shown as a fact.
    void expectToldOnce(std::initializer_list<const char *> fits, const std::string &batteryBefore)
    {
        const std::vector<std::string> told = alertKeysShown();
        EXPECT_EQ(told.size(), 1u) << (told.empty() ? "nothing said" : "told more than once") << "\n"
                                   << recentLog();
        for (const std::string &key : told) {
            EXPECT_NE(std::find(fits.begin(), fits.end(), key), fits.end())
                << key << " is not the cause's words\n" << recentLog();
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
    std::string battery() const { return preview ? preview->batteryIndicator->imageName : ""; }
    // A shot whose picture's event the test hands in once the trigger is answered, so that what
    // follows the picture runs on the test's clock, not on the camera's capture time.
    void shootAndHandInThePicture()
    {
        sim.setNoCaptureComplete(true);
        preview->takeButton->tap();
        if (!mainUntil([&] { return opsWithCode(ptp::kOpInitiateCapture) == 1; }))
            return;
        drain();  // the accepted trigger's answer
        preview->handlePreivewEvent(PreviewEventCaptureComplete, 0);
    }
    bool recording()
    {
        if (!open() || !toVideo())
            return false;
        preview->takeButton->tap();
        if (!mainUntil([&] { return preview->liveViewState() == LiveViewState::Recording; }))
            return false;
        pass(LiveViewFlow::kMinRecordingSeconds);
        return true;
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

struct LiveViewFaults : LiveViewFaultsBase, ::testing::WithParamInterface<std::tuple<int, CameraFault>> {};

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
    {"recording stop", [](LiveViewFaults &t) { return t.recording(); },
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
// supported", "0" shots left, an empty battery), a failure told twice or in another cause's
// words, and one not told at all: a failed recording start or stop, and a shot whose checks
// failed, were said only by the connection watch half a minute later, and a camera silent at
// rest while its stream flowed likewise.
TEST_P(LiveViewFaults, ToldOnceInItsWordsAndNothingUnreadShown)
{
    const Row &r = kRows[std::get<0>(GetParam())];
    const CameraFault f = std::get<1>(GetParam());
    ASSERT_TRUE(r.before(*this)) << recentLog();
    const std::string batteryBefore = battery();
    injectCameraFault(sim, f, kLiveOps);
    r.act(*this);
    settle();
    // A camera that answers with a refusal is not gone; one that does not answer is.
    if (f == CameraFault::Error)
        expectToldOnce({"operation_failed", "camera_disconnect"}, batteryBefore);
    else
        expectToldOnce({"camera_disconnect"}, batteryBefore);
}

INSTANTIATE_TEST_SUITE_P(Table, LiveViewFaults,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(kRows))),
                                            ::testing::ValuesIn(kCameraFaults)),
                         caseName);

// ---- The stream's faults ----

namespace {

struct StreamFaults : LiveViewFaultsBase, ::testing::WithParamInterface<std::tuple<int, CameraFault>> {};

struct StreamRow {
    const char *name;
    std::function<bool(StreamFaults &)> before;
    std::initializer_list<const char *> methods;  // the stream's requests the action sends
    std::function<void(StreamFaults &)> act;
    bool pumpNotices = false;  // nothing waits on the camera but the pump, on its own clock
};

const StreamRow kStreamRows[] = {
    {"live view open", [](StreamFaults &t) { return t.connect(); }, {"DESCRIBE", "SETUP", "PLAY"},
     [](StreamFaults &t) { t.present(); }},
    // The shot stops the stream before its trigger and starts it again once the picture is in.
    {"shot", [](StreamFaults &t) { return t.open(); }, {"TEARDOWN", "DESCRIBE", "SETUP", "PLAY"},
     [](StreamFaults &t) { t.shootAndHandInThePicture(); }},
    // Nothing asked: a silent camera's pictures stop, a closing one's connections drop.
    {"preview at rest", [](StreamFaults &t) { return t.open(); }, {}, [](StreamFaults &t) {
         if (std::get<1>(t.GetParam()) == CameraFault::Closed)
             t.sim.rtsp()->closeConnections();
     },
     true},
};

std::vector<std::tuple<int, CameraFault>> streamCases()
{
    std::vector<std::tuple<int, CameraFault>> cases;
    for (int row = 0; row < static_cast<int>(std::size(kStreamRows)); ++row)
        for (CameraFault f : kCameraFaults)
            // At rest there is no request to answer late or with an error.
            if (kStreamRows[row].methods.size() > 0 || f == CameraFault::Silent || f == CameraFault::Closed)
                cases.emplace_back(row, f);
    return cases;
}

std::string streamCaseName(const ::testing::TestParamInfo<std::tuple<int, CameraFault>> &info)
{
    return faultCaseName(kStreamRows[std::get<0>(info.param)].name, std::get<1>(info.param));
}

}  // namespace

// Catches, for an action that starts or stops the stream (or the stream at rest) against a fault
// of the camera's stream server: a spinner or a frozen picture with nothing said, a failure told
// twice (the screen's own alert and the camera side's), and a loss told as something else.
TEST_P(StreamFaults, ToldOnceInItsWords)
{
    const StreamRow &r = kStreamRows[std::get<0>(GetParam())];
    const CameraFault f = std::get<1>(GetParam());
    ASSERT_TRUE(r.before(*this)) << recentLog();
    const std::string batteryBefore = battery();
    injectStreamFault(sim, f, r.methods);
    r.act(*this);
    if (r.pumpNotices)
        settleAndWaitForThePump();
    else
        settle();
    // The camera's control connection answers: a stream that does not start is "could not
    // connect" (no preview to go back to) or "the operation failed" (the preview after a shot);
    // one that stops or never answers is the camera lost.
    expectToldOnce({"camera_disconnect", "connect_camera_error", "operation_failed"}, batteryBefore);
}

INSTANTIATE_TEST_SUITE_P(Table, StreamFaults, ::testing::ValuesIn(streamCases()), streamCaseName);

// ---- A later exchange of an action unanswered ----

namespace {

struct LaterExchange : LiveViewFaultsBase, ::testing::WithParamInterface<int> {};

struct LaterRow {
    const char *name;
    std::function<bool(LaterExchange &)> before;
    std::function<void(LaterExchange &)> silence;  // from which exchange on the camera is silent
    std::function<void(LaterExchange &)> act;
    std::function<bool(LaterExchange &)> reached;  // the earlier exchanges were answered
    std::initializer_list<const char *> fits;
};

constexpr std::initializer_list<const char *> kLoss = {"camera_disconnect"};

const LaterRow kLaterRows[] = {
    {"shot: checks answered, the trigger silent", [](LaterExchange &t) { return t.open(); },
     [](LaterExchange &t) { t.sim.setSilentFrom(ptp::kOpInitiateCapture, 1); },
     [](LaterExchange &t) { t.preview->takeButton->tap(); },
     [](LaterExchange &t) { return t.opsWithCode(ptp::kOpGetStorageInfo) >= 1 && t.opsWithCode(ptp::kOpInitiateCapture) == 1; },
     kLoss},
    {"shot: the picture in, the free count after it silent", [](LaterExchange &t) { return t.open(); },
     [](LaterExchange &t) { t.sim.setSilentFrom(ptp::kOpGetStorageInfo, 2); },
     [](LaterExchange &t) { t.shootAndHandInThePicture(); },
     [](LaterExchange &t) { return t.sounds->count("shutter") == 1 && t.opsWithCode(ptp::kOpGetStorageInfo) >= 2; },
     kLoss},
    {"shot: the picture in, the stream's restart unanswered at PLAY", [](LaterExchange &t) { return t.open(); },
     [](LaterExchange &t) { t.sim.rtsp()->setNoReply("PLAY", true); },
     [](LaterExchange &t) { t.shootAndHandInThePicture(); },
     [](LaterExchange &t) { return t.sounds->count("shutter") == 1 && t.sim.rtsp()->methodCount("PLAY") == 2; },
     {"camera_disconnect", "operation_failed"}},
    {"mode switch: card checks answered, the mode change silent", [](LaterExchange &t) { return t.open(); },
     [](LaterExchange &t) { t.sim.setSilentFrom(ptp::kOpSetDevicePropValue, 1); },
     [](LaterExchange &t) { t.preview->takeModeSwitcher->tap(); },
     [](LaterExchange &t) { return t.opsWithCode(ptp::kOpSetDevicePropValue) >= 1; }, kLoss},
    {"recording start: room answered, the start silent",
     [](LaterExchange &t) { return t.open() && t.toVideo(); },
     [](LaterExchange &t) { t.sim.setSilentFrom(ptp::kOpSetDevicePropValue, 1); },
     [](LaterExchange &t) { t.preview->takeButton->tap(); },
     [](LaterExchange &t) { return t.sounds->count("beep") == 2; }, kLoss},
    {"recording stop: the stop silent", [](LaterExchange &t) { return t.recording(); },
     [](LaterExchange &t) { t.sim.setSilentFrom(ptp::kOpSetDevicePropValue, 1); },
     [](LaterExchange &t) { t.preview->takeButton->tap(); },
     [](LaterExchange &t) { return t.opsWithCode(ptp::kOpSetDevicePropValue) >= 1; }, kLoss},
    {"live view open: DESCRIBE answered, SETUP silent", [](LaterExchange &t) { return t.connect(); },
     [](LaterExchange &t) { t.sim.rtsp()->setNoReply("SETUP", true); },
     [](LaterExchange &t) { t.present(); },
     [](LaterExchange &t) { return t.sim.rtsp()->methodCount("DESCRIBE") == 1; },
     {"camera_disconnect", "connect_camera_error"}},
};

std::string laterCaseName(const ::testing::TestParamInfo<int> &info)
{
    std::string name = kLaterRows[info.param].name;
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

}  // namespace

// Catches an action of several exchanges whose later one goes unanswered after the earlier were
// answered (a fault on every exchange at once never tries it): a recording's start or stop told
// nothing, a preview restart after the picture left without a word, or the failure and the loss
// both said.
TEST_P(LaterExchange, ToldOnceInItsWords)
{
    const LaterRow &r = kLaterRows[GetParam()];
    ASSERT_TRUE(r.before(*this)) << recentLog();
    const std::string batteryBefore = battery();
    r.silence(*this);
    r.act(*this);
    settle();
    EXPECT_TRUE(r.reached(*this)) << "the earlier exchanges were not all answered\n" << recentLog();
    expectToldOnce(r.fits, batteryBefore);
}

INSTANTIATE_TEST_SUITE_P(Table, LaterExchange, ::testing::Range(0, static_cast<int>(std::size(kLaterRows))),
                         laterCaseName);
