// WcamControl against the camera simulator: capture and its fast poll, recording and
// time-lapse with their flags and listeners, format, standby, zoom, the card, battery and
// remaining-time readings, and the playback capability.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <camsim/simulator.h>
#include <wcam/wcam.h>

#include "EventRecorder.h"
#include "camera/test_clock.h"
#include "mode_manager.h"
#include "patient_sockets.h"
#include "ptp/ptp_codes.h"
#include "sdk_config.h"
#include "session_options.h"
#include "wcam_control_pimpl.h"
#include "wcam_session_pimpl.h"
#include "platform/wait_for.h"

using namespace wcam;
using namespace std::chrono_literals;
using wcam::test::EventRecorder;

namespace {

constexpr double kDefaultPoll = 1.5;

// Bounded wait on a condition that another thread makes true.
template <typename Pred> bool eventually(Pred pred, std::chrono::milliseconds limit = 30s)
{
    return testwait::waitFor(pred, limit, 5ms);
}

double pollInterval()
{
    return SDKConfig::getInstance()->getPollInterval();
}

bool sawEvent(const EventRecorder &r, int id)
{
    for (const auto &s : r.seen())
        if (s.eventId == id)
            return true;
    return false;
}

class ControlApi : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim_.start());
        options_.ptpIpPort = sim_.ptpPort();
        options_.ftpPort = sim_.ftpPort();
        SDKConfig::getInstance()->setOffline(false);
        SDKConfig::getInstance()->setConnectionCheck(3, 15, kDefaultPoll);
    }
    void TearDown() override
    {
        auto close = [this] {
            if (session_) {
                for (int id : listened_)
                    control()->delEventListener(id, &events_);
                session_.reset();
            }
        };
        if (clock_) {
            // The connection watch sleeps on the test's clock: its next step must come for the
            // destroy to end it.
            clock_->runDuring(close, 100ms);
        } else {
            close();
        }
        sim_.stop();
        SDKConfig::getInstance()->setConnectionCheck(3, 15, kDefaultPoll);
    }

    // Puts the session's waits and timers on a clock the test drives; before open().
    testutil::TestClock &useManualClock()
    {
        clock_ = std::make_shared<testutil::TestClock>(testutil::TestClock::Sleeps::Block);
        options_.clock = clock_;
        return *clock_;
    }
    // Prepares the session; simulator switches that the session reads once go before this.
    void open()
    {
        session_ = std::make_unique<WcamSession>();
        ASSERT_EQ(session_->prepareSession("127.0.0.1", "u", "p", options_), 0);
        for (int id : {WCAM_EVENT_MOVIE_RECORD_STARTED, WCAM_EVENT_MOVIE_RECORD_STOPPED, WCAM_EVENT_TIMELAPSE_STOPPED,
                       WCAM_EVENT_CAPTURE_STARTED, WCAM_EVENT_FILE_ADDED_WITH_PATH, WCAM_EVENT_CAPTURE_COMPLETE}) {
            ASSERT_EQ(control()->addEventListener(id, &events_), 0);
            listened_.push_back(id);
        }
    }
    WcamControl *control() { return session_->getControl(); }
    ModeManager *modes() { return session_->impl()->getModeManager(); }
    // Puts camera and library into `mode` as if the camera had been left there.
    void enterMode(int mode)
    {
        sim_.setPropertyValue(0xD604, uint64_t(mode));
        modes()->setCurrentMode(mode);
    }
    int cameraMode() { return int(sim_.propertyValue(0xD604)); }
    size_t opsWithCode(uint16_t code)
    {
        size_t n = 0;
        for (const auto &op : sim_.receivedOperations())
            n += op.code == code;
        return n;
    }
    std::vector<uint32_t> customOps()
    {
        std::vector<uint32_t> out;
        for (const auto &op : sim_.receivedOperations())
            if (op.code == ptp::kOpCustom && !op.params.empty() && op.params[0] != 0xD001)
                out.push_back(op.params[0]);
        return out;
    }

    PatientSockets patient_;
    camsim::Simulator sim_;
    std::shared_ptr<testutil::TestClock> clock_;  // null: the steady clock
    SessionOptions options_;  // the simulator's ports; the session is prepared with them
    std::unique_ptr<WcamSession> session_;
    EventRecorder events_;
    std::vector<int> listened_;
};

} // namespace

// ---- Capture ----

// Catches a trigger that never polls fast, or one whose fast poll outlives the completion event.
TEST_F(ControlApi, TriggerKeepsTheFastPollUntilCaptureComplete)
{
    sim_.setCaptureDelayMs(300);
    open();
    ASSERT_EQ(control()->triggerCapturePhoto(), 0);
    EXPECT_EQ(cameraMode(), 3);
    EXPECT_DOUBLE_EQ(pollInterval(), 0.1) << "fast poll while the capture runs";
    ASSERT_TRUE(eventually([&] { return sawEvent(events_, WCAM_EVENT_CAPTURE_COMPLETE); }));
    EXPECT_TRUE(eventually([] { return pollInterval() == kDefaultPoll; }));
    EXPECT_FALSE(session_->impl()->getControlImpl()->isCaptureCompletePending());
    // The camera's own sequence reached the application: started, the new file's path, complete.
    std::vector<int> order;
    std::string path;
    for (const auto &s : events_.seen()) {
        order.push_back(s.eventId);
        if (s.eventId == WCAM_EVENT_FILE_ADDED_WITH_PATH)
            path = s.path;
    }
    EXPECT_EQ(order, (std::vector<int>{WCAM_EVENT_CAPTURE_STARTED, WCAM_EVENT_FILE_ADDED_WITH_PATH,
                                       WCAM_EVENT_CAPTURE_COMPLETE}));
    EXPECT_EQ(path.rfind("/DCIM/", 0), 0u) << path;
}

// Catches a waiting capture that reports a result other than 0 or leaves the camera elsewhere.
TEST_F(ControlApi, CaptureWaitsForTheCamera)
{
    open();
    enterMode(2);
    ASSERT_EQ(control()->capturePhoto(), 0);
    EXPECT_EQ(cameraMode(), 3);
    EXPECT_EQ(opsWithCode(ptp::kOpInitiateCapture), 1u);
    EXPECT_TRUE(eventually([] { return pollInterval() == kDefaultPoll; }));
}

// Catches a failed capture that leaves the fast poll on, for both capture operations.
TEST_F(ControlApi, FailedCaptureRestoresThePollAtOnce)
{
    open();
    sim_.setResponse(ptp::kOpInitiateCapture, ptp::kRcGeneralError);
    SDKConfig::getInstance()->setConnectionCheck(3, 15, 0.7); // the value noted by the capture
    EXPECT_EQ(control()->triggerCapturePhoto(), WCAM_ERR_CAPTURE_FAILED);
    EXPECT_DOUBLE_EQ(pollInterval(), 0.7);
    EXPECT_EQ(control()->capturePhoto(), WCAM_ERR_CAPTURE_FAILED);
    EXPECT_DOUBLE_EQ(pollInterval(), 0.7);
    EXPECT_FALSE(session_->impl()->getControlImpl()->isCaptureCompletePending());
}

// Catches a capture let through during a recording, and one that touches the poll before the
// mode check.
TEST_F(ControlApi, CaptureWhileRecordingIsRefused)
{
    open();
    enterMode(17);
    sim_.clearRecords();
    EXPECT_EQ(control()->capturePhoto(), WCAM_ERR_MODE_NOT_ALLOWED);
    EXPECT_EQ(control()->triggerCapturePhoto(), WCAM_ERR_MODE_NOT_ALLOWED);
    EXPECT_DOUBLE_EQ(pollInterval(), kDefaultPoll);
    EXPECT_EQ(opsWithCode(ptp::kOpInitiateCapture), 0u);
    EXPECT_EQ(cameraMode(), 17);
}

// Catches the fast poll staying on for good when the completion event never comes, and a wait
// that puts the interval back before or after its fifteen seconds.
TEST_F(ControlApi, TriggerWithoutCompletionRestoresAfterFifteenSeconds)
{
    testutil::TestClock &clock = useManualClock();
    // Blocked on the clock between steps: the connection watch and the capture-complete wait.
    constexpr size_t kClockThreads = 2;
    constexpr int64_t kWaitUs = std::chrono::microseconds(15s).count();
    sim_.setNoCaptureComplete(true);
    open();
    const int64_t start = clock.nowUs();
    ASSERT_EQ(control()->triggerCapturePhoto(), 0);
    EXPECT_DOUBLE_EQ(pollInterval(), 0.1);
    ASSERT_TRUE(clock.runTo(start + kWaitUs - 1000, kClockThreads)) << "the watch and the wait sleep on the clock";
    EXPECT_DOUBLE_EQ(pollInterval(), 0.1) << "still fast 1 ms before the fifteen seconds";
    EXPECT_TRUE(session_->impl()->getControlImpl()->isCaptureCompletePending());
    ASSERT_TRUE(clock.runTo(start + kWaitUs, kClockThreads));
    EXPECT_DOUBLE_EQ(pollInterval(), kDefaultPoll) << "back at fifteen seconds";
    EXPECT_FALSE(session_->impl()->getControlImpl()->isCaptureCompletePending());
}

// Catches a session destroyed during the wait that leaves the process polling fast.
TEST_F(ControlApi, DestroyWithACapturePendingRestoresThePoll)
{
    sim_.setNoCaptureComplete(true);
    open();
    ASSERT_EQ(control()->triggerCapturePhoto(), 0);
    EXPECT_TRUE(session_->impl()->getControlImpl()->isCaptureCompletePending());
    EXPECT_DOUBLE_EQ(pollInterval(), 0.1);
    for (int id : listened_)
        control()->delEventListener(id, &events_);
    listened_.clear();
    session_->destroySession();
    EXPECT_DOUBLE_EQ(pollInterval(), kDefaultPoll);
}

// ---- Recording and time-lapse ----

// Catches recording flags that do not follow the operations or the camera's own events.
TEST_F(ControlApi, MovieFlagsAndListeners)
{
    open();
    enterMode(1);
    ASSERT_EQ(control()->startMovieRecord(), 0);
    EXPECT_EQ(cameraMode(), 17);
    EXPECT_TRUE(modes()->isVideoRecordOn());
    ASSERT_TRUE(eventually([&] { return sawEvent(events_, WCAM_EVENT_MOVIE_RECORD_STARTED); }));
    ASSERT_EQ(control()->stopMovieRecord(), 0);
    EXPECT_EQ(cameraMode(), 1);
    EXPECT_FALSE(modes()->isVideoRecordOn());
    ASSERT_TRUE(eventually([&] { return sawEvent(events_, WCAM_EVENT_MOVIE_RECORD_STOPPED); }));
    EXPECT_EQ(modes()->getCurrentMode(), 1);

    // The camera starts and stops a recording by itself (its own button).
    sim_.sendVendorEvent(0xD001, 17);
    EXPECT_TRUE(eventually([&] { return modes()->isVideoRecordOn() && modes()->getCurrentMode() == 17; }));
    sim_.sendVendorEvent(0xD001, 1);
    EXPECT_TRUE(eventually([&] { return !modes()->isVideoRecordOn() && modes()->getCurrentMode() == 1; }));

    // A time-lapse ended by the camera.
    enterMode(3);
    ASSERT_EQ(control()->startTimeLapse(), 0);
    EXPECT_TRUE(modes()->isTimelapseStillOn());
    sim_.sendVendorEvent(0xD200);
    EXPECT_TRUE(eventually([&] { return !modes()->isTimelapseStillOn() && modes()->getCurrentMode() == 3; }));
}

// Catches wrong time-lapse targets, flags left unset, and traffic for a refused start.
TEST_F(ControlApi, TimeLapseStartsFromItsModes)
{
    open();
    struct Case {
        int from, to;
        bool still;
    };
    const Case kCases[] = {{3, 7, true}, {9, 7, true}, {1, 8, false}, {10, 8, false}};
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.from);
        enterMode(c.from);
        modes()->setTimelapseStillOn(false);
        modes()->setTimelapseVideoOn(false);
        ASSERT_EQ(control()->startTimeLapse(), 0);
        EXPECT_EQ(cameraMode(), c.to);
        EXPECT_EQ(modes()->getCurrentMode(), c.to);
        EXPECT_EQ(modes()->isTimelapseStillOn(), c.still);
        EXPECT_EQ(modes()->isTimelapseVideoOn(), !c.still);
    }
    enterMode(17);
    sim_.clearRecords();
    EXPECT_EQ(control()->startTimeLapse(), WCAM_ERR_MODE_CHANGE_FAILED);
    EXPECT_EQ(opsWithCode(ptp::kOpSetDevicePropValue), 0u);
    EXPECT_EQ(opsWithCode(ptp::kOpGetDevicePropDesc), 0u);
    EXPECT_EQ(cameraMode(), 17);
}

// Catches a stop that ignores the camera's offered modes or leaves its flag set.
TEST_F(ControlApi, TimeLapseStopsToReadyModeWhenOffered)
{
    struct Case {
        const char *name;
        std::vector<uint16_t> offered;
        int running, expect;
    };
    const Case kCases[] = {
        {"still, 9 offered", {1, 2, 3, 4, 7, 8, 9, 10, 17}, 7, 9},
        {"still, 9 missing", {1, 2, 3, 4, 7, 8, 10, 17}, 7, 3},
        {"video, 10 offered", {1, 2, 3, 4, 7, 8, 9, 10, 17}, 8, 10},
        {"video, 10 missing", {1, 2, 3, 4, 7, 8, 9, 17}, 8, 1},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        sim_.setModeEnum(c.offered); // the session reads the enumeration once
        open();
        enterMode(c.running);
        (c.running == 7 ? modes()->setTimelapseStillOn(true) : modes()->setTimelapseVideoOn(true));
        ASSERT_EQ(control()->stopTimeLapse(), 0);
        EXPECT_EQ(cameraMode(), c.expect);
        EXPECT_FALSE(modes()->isTimelapseStillOn() || modes()->isTimelapseVideoOn());
        EXPECT_EQ(control()->stopTimeLapse(), WCAM_ERR_MODE_CHANGE_FAILED) << "none runs any more";
        for (int id : listened_)
            control()->delEventListener(id, &events_);
        listened_.clear();
        session_.reset();
    }
}

// Catches a failed closing check that leaves a recording or time-lapse flag set although the
// camera already left the mode.
TEST_F(ControlApi, FailedClosingCheckClearsTheFlagAndGivesMinus17)
{
    open();
    enterMode(1);
    ASSERT_EQ(control()->startMovieRecord(), 0);
    // The camera's recording notice sets the library's mode too: let it land before the
    // stops below, or a late one would put the mode back to 17 after them.
    ASSERT_TRUE(eventually([&] { return sawEvent(events_, WCAM_EVENT_MOVIE_RECORD_STARTED); }));
    enterMode(7);
    modes()->setTimelapseStillOn(true);
    sim_.setResponse(ptp::kOpCustom, ptp::kRcGeneralError);
    EXPECT_EQ(control()->stopTimeLapse(), WCAM_ERR_OPERATION_FAILED);
    EXPECT_EQ(cameraMode(), 9);
    EXPECT_FALSE(modes()->isTimelapseStillOn());

    enterMode(17);
    EXPECT_EQ(control()->stopMovieRecord(), WCAM_ERR_OPERATION_FAILED);
    EXPECT_EQ(cameraMode(), 1);
    EXPECT_EQ(modes()->getCurrentMode(), 1);
    EXPECT_FALSE(modes()->isVideoRecordOn());
    sim_.setResponse(ptp::kOpCustom, std::nullopt);
}

// ---- Storage, standby, zoom and readings ----

// Catches a format that changes a mode it may keep, or reports a refused format as success.
TEST_F(ControlApi, FormatKeepsVideoModeAndSwitchesFromFiles)
{
    open();
    ASSERT_FALSE(sim_.objects().empty());
    enterMode(1);
    sim_.clearRecords();
    ASSERT_EQ(control()->formatStorage(), 0);
    EXPECT_EQ(opsWithCode(ptp::kOpSetDevicePropValue), 0u);
    EXPECT_EQ(opsWithCode(ptp::kOpFormatStore), 1u);
    EXPECT_EQ(cameraMode(), 1);
    enterMode(2);
    ASSERT_EQ(control()->formatStorage(), 0);
    EXPECT_EQ(cameraMode(), 3);
    sim_.setResponse(ptp::kOpFormatStore, ptp::kRcGeneralError);
    EXPECT_EQ(control()->formatStorage(), WCAM_ERR_FORMAT_FAILED);
}

// Catches standby or zoom gated by the mode check or the busy mark, and zoom failures as success.
TEST_F(ControlApi, StandbyAndZoomInAnyMode)
{
    open();
    for (int mode : {1, 2, 3, 7, 17}) {
        SCOPED_TRACE(mode);
        enterMode(mode);
        modes()->setCameraBusy(true);
        sim_.clearRecords();
        EXPECT_EQ(control()->toStandbyMode(), 0);
        EXPECT_EQ(control()->zoomIn(), 0);
        EXPECT_EQ(control()->zoomOut(), 0);
        EXPECT_EQ(customOps(), (std::vector<uint32_t>{0xC009, 0xC005, 0xC006}));
        EXPECT_EQ(cameraMode(), mode);
        modes()->setCameraBusy(false);
    }
    sim_.setResponse(ptp::kOpCustom, ptp::kRcGeneralError);
    EXPECT_EQ(control()->zoomIn(), WCAM_ERR_OPERATION_FAILED);
    EXPECT_EQ(control()->zoomOut(), WCAM_ERR_OPERATION_FAILED);
    EXPECT_EQ(control()->toStandbyMode(), WCAM_ERR_FAILED);
    sim_.setResponse(ptp::kOpCustom, std::nullopt);
}

// Catches wrong readings, out values written on failure, and the wrong failure codes.
TEST_F(ControlApi, CardBatteryAndRemainingTime)
{
    open();
    bool card = false;
    int free = 0;
    unsigned battery = 0, remain = 0;
    EXPECT_EQ(control()->isSDCardExist(card), 0);
    EXPECT_TRUE(card);
    EXPECT_EQ(control()->getFreeSpaceInImages(free), 0);
    EXPECT_EQ(free, 1000);
    EXPECT_EQ(control()->getCurrentBatteryLevel(battery), 0);
    EXPECT_EQ(battery, 75u);
    EXPECT_EQ(control()->getRemainRecordingTime(remain), 0);
    EXPECT_EQ(remain, 50u);

    // The descriptor still reads, the value does not.
    sim_.setResponse(ptp::kOpGetDevicePropValue, ptp::kRcGeneralError);
    battery = remain = 12345;
    EXPECT_EQ(control()->getCurrentBatteryLevel(battery), WCAM_ERR_BATTERY_LEVEL);
    EXPECT_EQ(control()->getRemainRecordingTime(remain), WCAM_ERR_PROPERTY_READ);
    EXPECT_EQ(battery, 12345u);
    EXPECT_EQ(remain, 12345u);
    sim_.setResponse(ptp::kOpGetDevicePropValue, std::nullopt);
}

// Catches a playback capability that does not require the value 1 or a listed property.
TEST_F(ControlApi, SupportVideoPlaybackOnlyForOne)
{
    struct Case {
        const char *name;
        std::optional<uint64_t> value; // nullopt: the camera does not list it
        bool expect;
    };
    const Case kCases[] = {{"1", 1, true}, {"2", 2, false}, {"unlisted", std::nullopt, false}};
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        sim_.setPropertyAbsent(0xD75F, !c.value);
        if (c.value)
            sim_.setPropertyValue(0xD75F, *c.value);
        open();
        EXPECT_EQ(control()->supportVideoPlayback(), c.expect);
        for (int id : listened_)
            control()->delEventListener(id, &events_);
        listened_.clear();
        session_.reset();
    }
}
