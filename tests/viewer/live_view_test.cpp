// The live view end to end: the camera simulator in-process on 127.0.0.1 behind the session
// object, the screen in the camera container of a window, a headless renderer, the main queue on
// a manual clock (camera work and the pump run in real time). What the camera received, what the
// screen shows and what the renderer drew are checked: the 704 x 352 pattern stream drawn as the
// ray-cast of the pattern predicts, a photo, a recording with its 2 s guard, card checks, mode
// switches, leaving, and the faults that used to leave the screen dead or the session open.
#include "heap_in_use.h"
#include "live_view_fixture.h"
#include "ray_cast.h"

#include <live/device_preview_controller.h>

#include <tavrix_app/camera_screens/camera_navigation_controller.h>

#include <mediagen/container_writer.h>
#include <mediagen/fisheye_renderer.h>
#include <mediagen/record_builder.h>

#include <platform/audio/system_sound.h>
#include <platform/gl/gl_context.h>
#include <platform/log.h>
#include <platform/notification_center.h>
#include <platform/ui/window.h>
#include <platform/user_defaults.h>

#include "sdk_config.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

using namespace tavrix;
using namespace platform::ui;
using liveview::LiveView;
using liveview::RecordingSounds;
using liveview::kW;
using liveview::kH;

namespace {

// Holds the simulator's answers to requests with one PTP operation code, so that the test can look
// at the screen while the camera is being asked (the main queue runs meanwhile: nothing on it
// waits for the camera). The answer goes out when the hold ends.
class HeldAnswer {
public:
    HeldAnswer(camsim::Simulator &sim, uint16_t code) : sim_(sim), code_(code)
    {
        sim_.setHoldOperation(code_, true);
        held_ = std::async(std::launch::async, [this] { return sim_.waitDataHeld(); });
    }
    ~HeldAnswer() { release(); }
    // A request with the code waits unanswered.
    bool waiting() { return held_.valid() && held_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
    void release()
    {
        if (released_)
            return;
        released_ = true;
        sim_.setHoldOperation(code_, false);  // ends a wait for a request that never came
        sim_.releaseData();
        held_.wait();
    }

private:
    camsim::Simulator &sim_;
    const uint16_t code_;
    bool released_ = false;
    std::future<bool> held_;  // last: its thread uses the rest
};

// What the screen showed while a camera answer was held.
struct SeenWhileHeld {
    bool takeEnabled = true, switcherEnabled = true, libraryEnabled = true;
    std::vector<std::string> alerts;
    int shutters = -1;
    std::string leftSpace;
};

}  // namespace

// Catches a stream asked at another size, a calibration not read (or its camera not remembered),
// and a road from the stream to the pixels that bends the picture: decoder, NV12 planes, colour
// conversion, mesh and projection, against the ray-cast of the pattern the simulator streams.
TEST_F(LiveView, AppearingDrawsThePatternAsTheRayCastPredicts)
{
    ASSERT_TRUE(open());
    bool asked = false;
    for (const auto &r : sim.rtsp()->requests())
        asked = asked || r.url.find("/H264?W=704&H=352") != std::string::npos;
    EXPECT_TRUE(asked);
    EXPECT_EQ(platform::UserDefaults::standard()->getString("last_camera_uuid").value_or(""), "TAVRIX-SIM-0001");
    EXPECT_TRUE(preview->isReadyToDraw());
    ASSERT_NE(preview->lastPicture(), nullptr);
    EXPECT_EQ(preview->lastPicture()->width, 704);
    // A picture handed over through the renderer's own class reaches the screen's books too.
    const int shown = preview->picturesShown();
    const auto last = preview->lastPicture();
    static_cast<BaseGLController &>(*preview).displayPixelBuffer(last);
    EXPECT_EQ(preview->picturesShown(), shown + 1);
    // The picture asks for a frame at once rather than waiting for the next regular one.
    EXPECT_TRUE(preview->frameDriver()->drawRequested());

    preview->frameDriver()->step();
    EXPECT_FALSE(preview->frameDriver()->drawRequested());
    raycast::Expected e = raycast::rayCast(kW, kH, raycast::viewsOf(*preview), [](const double p[3], uint8_t out[4]) {
        // The sphere's frame against mediagen's camera frame: m = (p.x, p.z, -p.y).
        uint8_t rgb[4];
        mediagen::patternAtDirection(p[0], p[2], -p[1], rgb);
        // The stream carries it in BT.709 video range (the simulator's encoder); the renderer
        // converts with its own matrix, frames passing through unchanged.
        const double l = 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2];
        const double y = 219.0 * l / 255.0, u = 224.0 * (rgb[2] - l) / 1.8556 / 255.0,
                     v = 224.0 * (rgb[0] - l) / 1.5748 / 255.0;
        out[0] = raycast::level(1.1643 * y + 1.2802 * v);
        out[1] = raycast::level(1.1643 * y - 0.2148 * u - 0.3806 * v);
        out[2] = raycast::level(1.1643 * y + 2.1280 * u);
        out[3] = 255;
        return std::abs(p[0]) > 0.2;  // away from the blend between the lenses
    });
    raycast::Verdict v = raycast::compare(ctx->readPixels(), e);
    EXPECT_GT(v.hits, 10000u) << v;
    for (int c = 0; c < 3; ++c)
        EXPECT_LE(v.mean[c], 6.0) << v;
}

// Catches a photo that leaves the stream or pump running, a trigger that never reaches the
// camera, a shutter per duplicate event, a screen that stays busy or disabled after it, and the
// capture's event logged as a number without its meaning.
TEST_F(LiveView, PhotoStopsTriggersAndComesBack)
{
    ASSERT_TRUE(open());
    preview->takeButton->tap();
    EXPECT_FALSE(preview->takeButton->enabled);
    ASSERT_TRUE(mainUntil([&] { return sounds->count("shutter") == 1 && !preview->isCameraBusy(); }));
    EXPECT_EQ(opsWithCode(0x100E), 1u) << "InitiateCapture";
    EXPECT_TRUE(logged("live view: camera event 4: the still capture is complete"));
    EXPECT_TRUE(preview->takeButton->enabled);
    EXPECT_EQ(preview->actionMode(), PreviewActionModePhoto);
    const int shown = preview->picturesShown();
    ASSERT_TRUE(mainUntil([&] { return preview->picturesShown() > shown + 1; })) << "the pump came back";
    preview->handlePreivewEvent(PreviewEventCaptureComplete, 0);
    preview->handlePreivewEvent(PreviewEventCaptureComplete, 0);
    drain();
    EXPECT_EQ(sounds->count("shutter"), 1) << "one photo, one shutter";
}

// Catches a refused trigger that leaves the screen busy, without preview and disabled.
TEST_F(LiveView, RefusedTriggerBringsThePreviewBack)
{
    ASSERT_TRUE(open());
    sim.setResponse(0x100E, 0x2019);  // device busy
    preview->takeButton->tap();
    ASSERT_TRUE(mainUntil([&] { return alertShown("operation_failed") && !preview->isCameraBusy(); }));
    EXPECT_TRUE(preview->takeButton->enabled);
    const int shown = preview->picturesShown();
    ASSERT_TRUE(mainUntil([&] { return preview->picturesShown() > shown + 1; }));
    EXPECT_EQ(sounds->count("shutter"), 0);
}

// Catches a camera that takes the trigger but never reports the capture complete leaving the
// spinner turning and the shutter off for ever: past the deadline (on the main queue's clock)
// the photo has failed, the shutter comes back and the pictures with it.
TEST_F(LiveView, CaptureNeverCompletedFailsAtItsDeadline)
{
    ASSERT_TRUE(open());
    sim.setNoCaptureComplete(true);
    preview->takeButton->tap();
    ASSERT_TRUE(mainUntil([&] { return opsWithCode(0x100E) == 1; })) << "InitiateCapture";
    drain();  // the accepted trigger's answer: the deadline is armed
    ASSERT_TRUE(preview->isCameraBusy());
    EXPECT_FALSE(preview->takeButton->enabled);
    passAnswered(LiveViewFlow::kCaptureCompleteSeconds + 1);
    ASSERT_TRUE(mainUntil([&] { return alertShown("operation_failed") && !preview->isCameraBusy(); })) << recentLog();
    EXPECT_TRUE(preview->takeButton->enabled);
    EXPECT_EQ(sounds->count("shutter"), 0);
    const int shown = preview->picturesShown();
    ASSERT_TRUE(mainUntil([&] { return preview->picturesShown() > shown + 1; })) << "the pictures came back";
}

// Catches a recording that can be stopped within its first 2 s, a clock that does not run, and
// controls left visible while recording.
TEST_F(LiveView, RecordingWithItsTwoSecondGuard)
{
    ASSERT_TRUE(open());
    preview->takeModeSwitcher->tap();
    ASSERT_TRUE(mainUntil([&] { return preview->actionMode() == PreviewActionModeVideo && preview->isReady(); }));
    EXPECT_EQ(preview->takeImages().selected, "btn_record_stop_normal");
    const int beeps = sounds->count("beep");
    preview->takeButton->tap();
    ASSERT_TRUE(mainUntil([&] { return preview->isCameraBusy(); }));
    EXPECT_EQ(sounds->count("beep"), beeps + 1);
    EXPECT_TRUE(preview->clockRunning());
    EXPECT_TRUE(preview->isBlinking());
    EXPECT_TRUE(preview->takeModeSwitcher->hidden());
    EXPECT_TRUE(preview->mediaLibraryButton->hidden());
    pass(1.0);
    EXPECT_EQ(preview->totalTimes(), 1);
    EXPECT_EQ(preview->timeLabel->text, "00:00:01");
    preview->takeButton->tap();  // at 1 s: ignored
    drain();
    EXPECT_TRUE(preview->isCameraBusy());
    pass(1.0);
    preview->takeButton->tap();  // at 2 s: stops
    ASSERT_TRUE(mainUntil([&] { return !preview->isCameraBusy(); }));
    EXPECT_EQ(sounds->count("beep"), beeps + 2);
    EXPECT_FALSE(preview->takeModeSwitcher->hidden());
    EXPECT_FALSE(preview->clockRunning());
}

// Catches a time-lapse started without an interval set on the camera, and a time-lapse whose
// start, stop (past the 2 s guard) or end (event 7) does not reach the camera as a time-lapse.
TEST_F(LiveView, TimelapseStartsStopsAndEnds)
{
    ASSERT_TRUE(open());
    for (int i = 0; i < 2; ++i) {
        preview->takeModeSwitcher->tap();
        ASSERT_TRUE(mainUntil([&] { return preview->isReady() && !preview->isCameraBusy(); }));
    }
    ASSERT_EQ(preview->actionMode(), PreviewActionModeTimelapse);
    const int beeps = sounds->count("beep");
    preview->takeButton->tap();  // the camera's interval is 0
    ASSERT_TRUE(mainUntil([&] { return alertShown("timelapse_off"); }));
    EXPECT_FALSE(preview->isCameraBusy());
    EXPECT_EQ(sounds->count("beep"), beeps);
    alertWith("timelapse_off")->click(0);

    sim.setPropertyValue(0x501B, 5);  // a 5 s interval
    // The snapshot's refresh asks the camera: off the test's (the UI) thread, as the program does.
    std::async(std::launch::async, [] { session().mCamera()->refreshNow(); }).get();
    const auto running = [&] {
        const uint64_t mode = sim.propertyValue(0xD604);
        return mode == 7 || mode == 8;  // a still or video time-lapse runs
    };
    for (const bool byEvent : {false, true}) {
        SCOPED_TRACE(byEvent ? "ended by the camera" : "stopped by the user");
        preview->takeButton->tap();
        ASSERT_TRUE(mainUntil([&] { return preview->isCameraBusy(); }));
        EXPECT_TRUE(running());
        EXPECT_TRUE(preview->clockRunning());
        pass(2.0);
        if (byEvent)
            preview->handlePreivewEvent(PreviewEventTimelapseStop, 0);
        else
            preview->takeButton->tap();
        ASSERT_TRUE(mainUntil([&] { return !preview->isCameraBusy(); }));
        EXPECT_FALSE(running());
        EXPECT_FALSE(preview->clockRunning());
    }
    EXPECT_EQ(sounds->count("beep"), beeps + 4) << "a beep at each start and each end";
    EXPECT_TRUE(visibleAlerts().empty());
}

// Catches a mode cycle that skips time-lapse, a card class of 5 let through, and a missing card
// taken for a card.
TEST_F(LiveView, ModesAndCardChecks)
{
    ASSERT_TRUE(open());
    sim.setPropertyValue(0xD7F2, 5);
    preview->takeModeSwitcher->tap();
    drain();
    EXPECT_TRUE(alertShown("sdcard_not_support"));
    EXPECT_EQ(preview->actionMode(), PreviewActionModePhoto);
    alertWith("sdcard_not_support")->click(0);
    sim.setPropertyValue(0xD7F2, 6);
    const int want[3] = {PreviewActionModeVideo, PreviewActionModeTimelapse, PreviewActionModePhoto};
    for (int mode : want) {
        preview->takeModeSwitcher->tap();
        ASSERT_TRUE(mainUntil([&] { return preview->actionMode() == mode && preview->isReady(); })) << mode;
    }
    EXPECT_TRUE(visibleAlerts().empty());
}

// Catches a missing card taken for a card: no shot is tried, the user is told.
TEST_F(LiveView, NoCardNoShot)
{
    sim.setStorageLayout(camsim::StorageLayout::None);  // the library reads the storages once
    ASSERT_TRUE(open());
    preview->takeButton->tap();
    ASSERT_TRUE(mainUntil([&] { return alertShown("sdcard_missing"); }));
    EXPECT_EQ(opsWithCode(0x100E), 0u);
    EXPECT_TRUE(preview->takeButton->enabled) << "the checks give the button back";
}

// Catches the take button's card checks asked on the main thread (the window froze for as long
// as the camera took to answer), a second press or a mode change let in while they run, and a
// shot that no longer follows once the answer is in.
TEST_F(LiveView, TakeChecksLeaveTheWindowRunning)
{
    ASSERT_TRUE(open());
    SeenWhileHeld seen;
    {
        HeldAnswer held(sim, 0x1005 /* GetStorageInfo: the free count */);
        preview->takeButton->tap();
        ASSERT_TRUE(mainUntil([&] { return held.waiting(); })) << "the free count asked";
        seen.takeEnabled = preview->takeButton->enabled;
        seen.switcherEnabled = preview->takeModeSwitcher->enabled;
        seen.libraryEnabled = preview->mediaLibraryButton->enabled;
        seen.alerts = visibleAlerts();
        seen.shutters = sounds->count("shutter");
    }
    EXPECT_FALSE(seen.takeEnabled);
    EXPECT_FALSE(seen.switcherEnabled);
    EXPECT_FALSE(seen.libraryEnabled);
    EXPECT_TRUE(seen.alerts.empty());
    EXPECT_EQ(seen.shutters, 0);
    ASSERT_TRUE(mainUntil([&] { return sounds->count("shutter") == 1 && !preview->isCameraBusy(); }));
    EXPECT_EQ(opsWithCode(0x100E), 1u) << "InitiateCapture";
    EXPECT_TRUE(preview->takeButton->enabled);
    EXPECT_TRUE(preview->takeModeSwitcher->enabled);
    EXPECT_TRUE(preview->mediaLibraryButton->enabled);
    EXPECT_TRUE(visibleAlerts().empty());
}

// Catches the free count read on the main thread after a shot (the window froze until the
// camera answered), and a take button freed, or the label written, out of turn.
TEST_F(LiveView, FreeCountAfterAShotLeavesTheWindowRunning)
{
    ASSERT_TRUE(open());
    sim.setNoCaptureComplete(true);  // the test says when the picture is in
    // Nor does the card take the picture while the test runs: a slow run would otherwise see the
    // free count fall by one before it is read.
    sim.setCaptureDelayMs(10 * 60 * 1000);
    preview->takeButton->tap();
    ASSERT_TRUE(mainUntil([&] { return opsWithCode(0x100E) == 1; }));
    ASSERT_TRUE(mainUntil([&] { return preview->isCameraBusy(); }));
    preview->deviceLeftSpaceLabel->text = "before";
    SeenWhileHeld seen;
    {
        HeldAnswer held(sim, 0x1005 /* GetStorageInfo: the free count */);
        preview->handlePreivewEvent(PreviewEventCaptureComplete, 0);
        ASSERT_TRUE(mainUntil([&] { return held.waiting(); })) << "the free count asked";
        seen.takeEnabled = preview->takeButton->enabled;
        seen.shutters = sounds->count("shutter");
        seen.leftSpace = preview->deviceLeftSpaceLabel->text;
    }
    EXPECT_EQ(seen.shutters, 1) << "the shutter sounds first";
    EXPECT_EQ(seen.leftSpace, "before");
    EXPECT_FALSE(seen.takeEnabled);
    ASSERT_TRUE(mainUntil([&] { return !preview->isCameraBusy(); }));
    EXPECT_EQ(preview->deviceLeftSpaceLabel->text, "1000");
    EXPECT_TRUE(preview->takeButton->enabled);
    EXPECT_EQ(sounds->count("shutter"), 1);
    EXPECT_TRUE(visibleAlerts().empty());
}

// Catches indicators read from a size that is not two numbers, and movie sizes shown wrongly.
TEST(LiveViewIndicators, SizesAndMovieMarks)
{
    struct Case {
        const char *size;
        int mb;
    };
    for (const Case &c : {Case{"4000x3000", 12}, Case{"1920x1080", 2}, Case{"", 0}, Case{"4000", 0},
                          Case{"axb", 0}, Case{"x3000", 0}, Case{"4000x", 0}}) {
        EXPECT_EQ(DevicePreviewController::calcImageSizeToMB(c.size), c.mb) << c.size;
    }
    struct Movie {
        const char *size;
        const char *image;
    };
    for (const Movie &m : {Movie{"1440x1080", "movie_1080"}, Movie{"1920x1080 30", "movie_1080"},
                           Movie{"1920x1440", "movie_1440"}, Movie{"1920x960", "movie_fhd"},
                           Movie{"1280x720", "movie_hd"}}) {
        EXPECT_EQ(DevicePreviewController::movieIndicatorImage(m.size), m.image) << m.size;
    }
}

// Catches a confirmed leave that keeps the session, the calibration file or the container.
TEST_F(LiveView, LeavingClosesTheSession)
{
    ASSERT_TRUE(open());
    ASSERT_TRUE(std::filesystem::exists(SDKSession::calibrationFilePath()));
    ASSERT_TRUE(leave());
    EXPECT_FALSE(std::filesystem::exists(SDKSession::calibrationFilePath()));
    EXPECT_FALSE(preview->previewBound());
    EXPECT_FALSE(container->hasConnectionListener());
    EXPECT_EQ(preview->previewManager()->videoBranch(), nullptr);
}

// Catches a camera that stops answering without the container's alert, and a confirmed loss
// that leaves the pump decoding or handing out pictures, the preview events bound, the drawing
// resources or the session alive, or the camera side open.
TEST_F(LiveView, LostCameraShowsTheContainersAlertAndStopsThePump)
{
    wcam::SDKConfig::getInstance()->setConnectionCheck(1, 1, 0.1);  // the loss noticed within a second
    ASSERT_TRUE(open());
    const std::shared_ptr<H264HDOperation> pumpOp = preview->previewManager()->videoBranch();
    ASSERT_NE(pumpOp, nullptr);
    ASSERT_TRUE(pumpOp->isExecuting());

    // As the demo camera's "Lose camera": the camera answers nothing and its RTP goes quiet.
    sim.setSilent(true);
    sim.rtsp()->setStopRtp(true);
    ASSERT_TRUE(mainUntil([&] { return container->disconnectAlert() != nullptr; })) << recentLog();
    drain();
    EXPECT_EQ(visibleAlerts(), std::vector<std::string>{platform::L("camera_disconnect")}) << "the container's alone";
    EXPECT_TRUE(container->disconnectAlert()->isVisible());
    EXPECT_EQ(root->presentedScreen(), container) << "the camera side stays until the user confirms";

    const int shown = preview->picturesShown();
    container->disconnectAlert()->click(0);
    ASSERT_TRUE(mainUntil([&] { return pumpOp->isFinished() && root->presentedScreen() == nullptr; }))
        << "pump finished " << pumpOp->isFinished() << ", presented " << (root->presentedScreen() != nullptr)
        << ", session " << session().hasLibrarySession() << ", bound " << preview->previewBound() << "\n"
        << recentLog();
    drain();
    // The screen's part: pump stopped without completion, its screen dropped and its buffers
    // freed; preview events unbound; drawing resources released.
    EXPECT_EQ(preview->previewManager()->videoBranch(), nullptr);
    EXPECT_FALSE(pumpOp->isPreviewing());
    EXPECT_FALSE(pumpOp->holdsBuffers());
    EXPECT_EQ(pumpOp->glController(), nullptr);
    EXPECT_FALSE(preview->previewBound());
    EXPECT_FALSE(preview->isReadyToDraw());
    EXPECT_EQ(preview->lumaTexture(), 0u);
    EXPECT_EQ(preview->chromaTexture(), 0u);
    EXPECT_EQ(preview->program(), nullptr);
    // The container's part: its listener gone, the session destroyed, dismissed at once.
    EXPECT_FALSE(container->hasConnectionListener());
    EXPECT_FALSE(session().hasLibrarySession());
    EXPECT_FALSE(std::filesystem::exists(SDKSession::calibrationFilePath()));
    EXPECT_TRUE(visibleAlerts().empty());

    EXPECT_EQ(preview->picturesShown(), shown) << "no picture handed out after the loss was confirmed";
}

// Catches a camera whose stream goes quiet while its control connection answers: no alert, no
// spinner and no return, the last picture up for ever; and "could not connect" said about a
// camera that was connected. Pictures that stop for five seconds are the camera lost: the camera
// side's one alert, and its button returns home with the session closed.
TEST_F(LiveView, StreamThatGoesQuietIsTheCameraLost)
{
    ASSERT_TRUE(open());
    sim.rtsp()->setStopRtp(true);
    // Real time: the pump notices on its own clock.
    ASSERT_TRUE(mainUntil([&] { return container->disconnectAlert() != nullptr; })) << recentLog();
    drain();
    EXPECT_EQ(visibleAlerts(), std::vector<std::string>{platform::L("camera_disconnect")}) << "one alert";
    container->disconnectAlert()->click(0);
    ASSERT_TRUE(mainUntil([&] { return !session().hasLibrarySession(); }));
    ASSERT_TRUE(pumpUntil([&] { return root->presentedScreen() == nullptr; }));
    EXPECT_FALSE(preview->previewBound());
    EXPECT_TRUE(visibleAlerts().empty());
}

namespace {

// The pump's clock: real time, which the test can move ahead at once.
class JumpClock : public platform::Clock {
public:
    platform::TimePoint now() const override { return std::chrono::steady_clock::now() + offset(); }
    void sleepFor(platform::Duration d) override { std::this_thread::sleep_for(d); }
    void jump(platform::Duration d)
    {
        std::lock_guard lock(mutex_);
        offset_ += d;
    }

private:
    platform::Duration offset() const
    {
        std::lock_guard lock(mutex_);
        return offset_;
    }
    mutable std::mutex mutex_;  // guards offset_
    platform::Duration offset_{};
};

}  // namespace

// Catches a camera that answers but whose stream never sends a first packet leaving the live
// view black with its spinner for ever (the pump's bound counted only after a first picture):
// the first-picture bound, on the pump's clock, ends it in the camera side's one alert, and its
// button returns home.
TEST_F(LiveView, NoFirstPictureEndsInTheLostCameraAlert)
{
    sim.rtsp()->setStopRtp(true);  // the stream starts; no packet ever comes
    auto jump = std::make_shared<JumpClock>();
    LiveEnvironment environment;
    environment.clock = jump;
    ASSERT_TRUE(connect());
    preview = std::make_shared<DevicePreviewController>(context, environment);
    preview->setRenderType(RenderTypeVideo);
    container = std::make_shared<CameraNavigationController>(preview, context);
    container->addConnectionListener();
    root->present(container, false);
    ASSERT_TRUE(mainUntil([&] {
        auto pump = preview->previewManager()->videoBranch();
        return preview->isReady() && pump && pump->isExecuting();
    })) << "the pump waiting for its first picture\n" << recentLog();
    // The pump's clock moves on a second at each look until the bound has passed.
    ASSERT_TRUE(mainUntil([&] {
        jump->jump(std::chrono::seconds(1));
        return container->disconnectAlert() != nullptr;
    })) << "no alert for a stream without pictures\n" << recentLog();
    drain();
    EXPECT_EQ(visibleAlerts(), std::vector<std::string>{platform::L("camera_disconnect")}) << "one alert";
    EXPECT_EQ(preview->picturesShown(), 0);
    EXPECT_TRUE(logged("live view: no first picture in"));
    container->disconnectAlert()->click(0);
    ASSERT_TRUE(mainUntil([&] { return !session().hasLibrarySession(); }));
    ASSERT_TRUE(pumpUntil([&] { return root->presentedScreen() == nullptr; }));
    EXPECT_TRUE(visibleAlerts().empty());
}

// Catches the demo camera's "Lose camera" during a recording showing "could not connect" (the
// stalled stream's alert) and later "connection lost" over it while the record clock counts on:
// the stream's watch noticing first puts up the camera side's alert, the clock stops with it,
// and the connection watch noticing afterwards adds nothing.
TEST_F(LiveView, CameraLostWhileRecordingAlertsOnceAndStopsTheClock)
{
    wcam::SDKConfig::getInstance()->setConnectionCheck(1, 1, 0.1);  // the loss noticed within a second
    auto jump = std::make_shared<JumpClock>();
    LiveEnvironment environment;
    environment.clock = jump;
    ASSERT_TRUE(connect());
    preview = std::make_shared<DevicePreviewController>(context, environment);
    preview->setRenderType(RenderTypeVideo);
    container = std::make_shared<CameraNavigationController>(preview, context);
    container->addConnectionListener();
    root->present(container, false);
    ASSERT_TRUE(mainUntil([&] { return preview->isReady() && preview->picturesShown() >= 2; }));
    preview->takeModeSwitcher->tap();
    ASSERT_TRUE(mainUntil([&] { return preview->actionMode() == PreviewActionModeVideo && preview->isReady(); }));
    preview->takeButton->tap();
    ASSERT_TRUE(mainUntil([&] { return preview->clockRunning(); })) << "recording";

    // The stream's watch notices first: its clock jumps past the bound as the camera goes.
    sim.rtsp()->setStopRtp(true);
    ASSERT_TRUE(mainUntil([&] {
        jump->jump(std::chrono::seconds(1));
        return container->disconnectAlert() != nullptr;
    })) << recentLog();
    EXPECT_FALSE(preview->clockRunning()) << "the record clock counts on under the alert";
    sim.setSilent(true);
    ASSERT_TRUE(mainUntil([&] { return !session().checkWifiConnection(); })) << "the connection watch's notice";
    drain();
    EXPECT_EQ(visibleAlerts(), std::vector<std::string>{platform::L("camera_disconnect")}) << "one alert";
    EXPECT_FALSE(preview->clockRunning());
    container->disconnectAlert()->click(0);
    ASSERT_TRUE(pumpUntil([&] { return root->presentedScreen() == nullptr; }));
    EXPECT_TRUE(visibleAlerts().empty());
}

namespace {

// The camera loss while the pump is off, end to end: the simulator falls silent as the demo
// camera's "Lose camera" makes it, at one step of the flow.
struct LiveViewLoss : LiveView {
    void SetUp() override
    {
        LiveView::SetUp();
        // The library's own watch at its usual pace: it does not notice within the live view's
        // bound, so what is said by then is the live view's.
        wcam::SDKConfig::getInstance()->setConnectionCheck(3, 15, 1.5);
    }
    void TearDown() override
    {
        // The camera goes for good: the calls it left unanswered end at once, not by their
        // time-outs, and the teardown does not wait for them.
        sim.stop();
        LiveView::TearDown();
    }
    void loseCamera()
    {
        sim.setSilent(true);
        sim.rtsp()->setStopRtp(true);
    }
    // Within `bound` seconds on the main queue's clock the camera side's one alert says the
    // camera is lost; with `lateFailures`, the calls the camera never answered end (the library's
    // time-outs) and add nothing. (The alert's button and the teardown after it are the camera
    // side's, tested with its connection watch.)
    void expectLostOnceWithin(double bound, bool lateFailures)
    {
        pass(bound);
        ASSERT_NE(container->disconnectAlert(), nullptr) << "not said within " << bound << " s\n" << recentLog();
        EXPECT_EQ(visibleAlerts(), std::vector<std::string>{platform::L("camera_disconnect")});
        EXPECT_FALSE(preview->isReady());
        EXPECT_FALSE(preview->loadingBar->animating) << "a spinner under the alert";
        if (lateFailures) {
            drain();
            pass(LiveViewFlow::kCaptureCompleteSeconds);
            drain();
        }
        EXPECT_EQ(visibleAlerts(), std::vector<std::string>{platform::L("camera_disconnect")}) << "one alert";
        EXPECT_EQ(preview->liveViewState(), LiveViewState::Failed);
    }
};

}  // namespace

// Catches a camera lost as the shot is triggered leaving the picture frozen under the spinner
// for half a minute, then "the operation failed" and "connection lost" over it: a trigger that
// fails by the library's time-out is not said as such, and a camera that does not answer for
// the live view's bound is lost, said once.
TEST_F(LiveViewLoss, DuringTheShot)
{
    ASSERT_TRUE(open());
    sim.setSilentOperation(0x100E, true);  // the trigger goes out and is never answered
    preview->takeButton->tap();
    ASSERT_TRUE(mainUntil([&] { return opsWithCode(0x100E) == 1; })) << "InitiateCapture";
    loseCamera();
    // The library's own time-out ends the trigger as a failure, well within the live view's
    // bound: that failure is not said about a camera that is gone.
    // Then the probe that asks whether the camera is still there fails the same way.
    for (int i = 0; i < 2; ++i) {
        platform::GlobalQueues::shared()->waitIdle();
        platform::MainQueue::shared()->runOnce();
    }
    ASSERT_EQ(preview->liveViewState(), LiveViewState::TakingPhoto);
    EXPECT_TRUE(visibleAlerts().empty()) << visibleAlerts().front();
    expectLostOnceWithin(LiveViewFlow::kCameraAnswerSeconds + 0.5, true);
    EXPECT_EQ(sounds->count("shutter"), 0);
}

// Catches a camera lost once the picture is in, while the preview restarts: the restart waited
// on the camera's time-outs, then said "the operation failed" beside "connection lost".
TEST_F(LiveViewLoss, WhileThePreviewRestarts)
{
    ASSERT_TRUE(open());
    sim.setNoCaptureComplete(true);  // the test hands the picture's event in itself
    preview->takeButton->tap();
    ASSERT_TRUE(mainUntil([&] { return opsWithCode(0x100E) == 1; })) << "InitiateCapture";
    drain();  // the accepted trigger's answer
    ASSERT_EQ(preview->liveViewState(), LiveViewState::TakingPhoto);
    loseCamera();
    preview->handlePreivewEvent(PreviewEventCaptureComplete, 0);
    ASSERT_TRUE(mainUntil([&] { return preview->liveViewState() == LiveViewState::Resuming; }));
    expectLostOnceWithin(LiveViewFlow::kCameraAnswerSeconds + 0.5, false);
}

// Catches a live view opened on a camera that stopped answering saying "could not connect"
// about a camera that was connected, and "connection lost" stacked over it later.
TEST_F(LiveViewLoss, BeforeTheFirstPicture)
{
    ASSERT_TRUE(connect());
    drain();  // the session's reads of the camera's settings, on the main queue
    sim.rtsp()->setNoReply("DESCRIBE", true);  // the stream's start is not answered: the camera goes
    preview = std::make_shared<DevicePreviewController>(context);
    preview->setRenderType(RenderTypeVideo);
    container = std::make_shared<CameraNavigationController>(preview, context);
    container->addConnectionListener();
    root->present(container, false);
    ASSERT_TRUE(pumpUntil([&] { return preview->liveViewState() == LiveViewState::Starting; }));
    loseCamera();
    expectLostOnceWithin(LiveViewFlow::kStreamStartSeconds + 0.5, false);
    EXPECT_EQ(preview->picturesShown(), 0);
}

// Catches a stream that does not start leaving a spinner forever, and a fatal alert that closes
// the screen but keeps the session, its listeners and the stream.
TEST_F(LiveView, RefusedStreamIsFatalAndTearsDown)
{
    sim.rtsp()->setStatus("PLAY", 500);
    ASSERT_TRUE(connect());
    preview = std::make_shared<DevicePreviewController>(context);
    preview->setRenderType(RenderTypeVideo);
    container = std::make_shared<CameraNavigationController>(preview, context);
    container->addConnectionListener();
    root->present(container, false);
    ASSERT_TRUE(mainUntil([&] { return alertWith("connect_camera_error") != nullptr; }));
    auto fatal = alertWith("connect_camera_error");
    EXPECT_EQ(fatal->tag, 2);
    fatal->click(0);
    ASSERT_TRUE(mainUntil([&] { return !session().hasLibrarySession(); }));
    ASSERT_TRUE(pumpUntil([&] { return root->presentedScreen() == nullptr; }));
    EXPECT_FALSE(preview->previewBound());
    EXPECT_FALSE(container->hasConnectionListener());
}

namespace {

// A library or settings screen as their storyboard entries make them.
class OpenedScreen : public Screen, public TimelapseSettingTarget {
public:
    explicit OpenedScreen(std::string id) : Screen(std::move(id)) {}
    void setIsTimelapseOn(bool on) override { timelapseOn = on; }
    bool timelapseOn = false;
};

}  // namespace

// Catches a double push from two quick presses, a settings screen not told about time-lapse, a
// button that stops the preview although its screen cannot be made, and a return that does not
// restart the stream and the pump.
TEST_F(LiveView, LibraryAndSettingsArePushedOnce)
{
    ASSERT_TRUE(open());
    preview->mediaLibraryButton->tap();  // no such screen registered: refused before anything stops
    EXPECT_FALSE(preview->clickSaveMark());
    EXPECT_NE(preview->previewManager()->videoBranch(), nullptr);
    EXPECT_TRUE(logged("MediaLibraryController"));

    std::vector<std::shared_ptr<OpenedScreen>> made;
    for (const char *id : {"MediaLibraryController", "CameraSettingController"})
        Storyboard::registerScreen("Camera", id, [&made, id] {
            auto s = std::make_shared<OpenedScreen>(id);
            made.push_back(s);
            return s;
        });
    preview->mediaLibraryButton->tap();
    preview->mediaLibraryButton->tap();
    ASSERT_TRUE(pumpUntil([&] { return container->screens().size() == 2 && !container->isTransitioning(); }));
    EXPECT_EQ(made.size(), 1u) << "one push";
    EXPECT_EQ(preview->previewManager()->videoBranch(), nullptr);
    EXPECT_FALSE(preview->previewBound());
    container->popScreen(false);
    ASSERT_TRUE(mainUntil([&] { return preview->isReady() && preview->previewBound(); }));
    const int shown = preview->picturesShown();
    ASSERT_TRUE(mainUntil([&] { return preview->picturesShown() > shown + 1; })) << "stream and pump again";

    // Settings from time-lapse mode.
    for (int i = 0; i < 2; ++i) {
        preview->takeModeSwitcher->tap();
        ASSERT_TRUE(mainUntil([&] { return preview->isReady() && !preview->isCameraBusy(); }));
    }
    ASSERT_EQ(preview->actionMode(), PreviewActionModeTimelapse);
    preview->settingButton->tap();
    ASSERT_TRUE(pumpUntil([&] { return container->screens().size() == 2 && !container->isTransitioning(); }));
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[1]->screenId(), "CameraSettingController");
    EXPECT_TRUE(made[1]->timelapseOn);
    container->popScreen(false);
    drain();
    Storyboard::registerScreen("Camera", "MediaLibraryController", nullptr);
    Storyboard::registerScreen("Camera", "CameraSettingController", nullptr);
}

// Catches view-mode buttons placed off the 52-point line, and a back press in the glasses layout
// that leaves the screen instead of the layout.
TEST_F(LiveView, ModeButtonsAndTheGlassesLayout)
{
    ASSERT_TRUE(open());
    const Point c = preview->previewModeIndicator->center();
    const std::shared_ptr<Button> line[5] = {preview->p_glassMode, preview->p_ballMode, preview->p_domeMode,
                                             preview->p_planetMode, preview->resetButton};
    for (int i = 0; i < 5; ++i) {
        EXPECT_DOUBLE_EQ(line[i]->center().x, c.x) << i;
        EXPECT_DOUBLE_EQ(line[i]->center().y - c.y, -52.0 * (i + 1)) << i;
    }
    preview->previewModeIndicator->tap();
    EXPECT_TRUE(preview->leftTimerRunning());
    preview->domeModeAction();
    EXPECT_EQ(preview->lastMode(), GLModeDome);
    preview->glassModeAction();
    EXPECT_EQ(preview->glMode(), GLModeGlasses);
    EXPECT_TRUE(preview->backButton->selected);
    EXPECT_DOUBLE_EQ(preview->bottomView->alpha(), 0.0);
    preview->backButton->tap();
    EXPECT_EQ(preview->glMode(), GLModeDome) << "back to the last mode";
    EXPECT_FALSE(preview->backButton->selected);
    EXPECT_DOUBLE_EQ(preview->bottomView->alpha(), 1.0);
    EXPECT_TRUE(visibleAlerts().empty()) << "the screen stays";
    EXPECT_NE(root->presentedScreen(), nullptr);
}

// Catches the folded mode indicator that kept the planet picture after the glasses layout
// returned the view to the ball.
TEST_F(LiveView, IndicatorShowsTheModeAfterTheGlasses)
{
    ASSERT_TRUE(open());
    preview->previewModeIndicator->tap();  // the mode buttons unfold
    preview->planetModeAction();
    preview->glassModeAction();  // folds them, showing the planet, and enters the glasses
    EXPECT_EQ(preview->previewModeIndicator->imageName, "planet_normal");
    EXPECT_EQ(preview->glMode(), GLModeGlasses);
    preview->backButton->tap();
    EXPECT_EQ(preview->glMode(), GLModeBall);
    EXPECT_EQ(preview->previewModeIndicator->imageName, "proj_littleplanet_off");
}

// Catches a live view that keeps its pump, listeners or session when the application goes to
// the background.
TEST_F(LiveView, BackgroundClosesTheCameraSide)
{
    ASSERT_TRUE(open());
    platform::NotificationCenter::shared()->post(platform::kWillResignActiveNotification);
    EXPECT_EQ(preview->previewManager()->videoBranch(), nullptr);
    ASSERT_TRUE(mainUntil([&] { return !session().hasLibrarySession(); }));
    EXPECT_FALSE(preview->previewBound());
    ASSERT_TRUE(pumpUntil([&] { return root->presentedScreen() == nullptr; }));
}

// Catches a second card-full alert within one recording, a warning not re-armed by the next
// recording, and a full card whose stop the 2 s guard swallows.
TEST_F(LiveView, CardFullOncePerRecordingAndStopsIt)
{
    ASSERT_TRUE(open());
    preview->takeModeSwitcher->tap();
    ASSERT_TRUE(mainUntil([&] { return preview->actionMode() == PreviewActionModeVideo && preview->isReady(); }));
    for (int recording = 0; recording < 2; ++recording) {
        SCOPED_TRACE(recording);
        sim.setPropertyValue(0xD610, 50);  // recording seconds left
        preview->takeButton->tap();
        ASSERT_TRUE(mainUntil([&] { return preview->isCameraBusy(); }));
        pass(1.0);  // within the 2 s guard
        sim.setPropertyValue(0xD610, 0);
        preview->handlePreivewEvent(PreviewEventSDCardFull, 0);
        preview->handlePreivewEvent(PreviewEventSDCardFull, 0);
        ASSERT_TRUE(mainUntil([&] { return !preview->isCameraBusy(); })) << "the full card stops it at 1 s";
        drain();
        int alerts = 0;
        for (const auto &a : window->alerts())
            alerts += a->isVisible() && a->message() == platform::L("sdcard_not_enough_space_for_video");
        EXPECT_EQ(alerts, 1);
        alertWith("sdcard_not_enough_space_for_video")->click(0);
    }
}

// Catches a full card that the camera's own word (its StoreFull event, through the library's
// adaptors) does not bring to the screen: the recording the camera ended still shown as running.
TEST_F(LiveView, CameraFillingItsCardEndsTheRecordingOnScreen)
{
    ASSERT_TRUE(open());
    preview->takeModeSwitcher->tap();
    ASSERT_TRUE(mainUntil([&] { return preview->actionMode() == PreviewActionModeVideo && preview->isReady(); }));
    sim.setPropertyValue(0xD610, 3);  // three seconds of card left
    const uint64_t videoMode = sim.propertyValue(0xD604);
    preview->takeButton->tap();
    ASSERT_TRUE(mainUntil([&] { return preview->isCameraBusy() && preview->clockRunning(); }));
    ASSERT_TRUE(mainUntil([&] { return alertShown("sdcard_not_enough_space_for_video"); })) << recentLog();
    ASSERT_TRUE(mainUntil([&] { return !preview->isCameraBusy(); })) << recentLog();
    EXPECT_FALSE(preview->clockRunning());
    EXPECT_EQ(sim.propertyValue(0xD604), videoMode);
    EXPECT_EQ(sim.propertyValue(0xD610), 0u);
    alertWith("sdcard_not_enough_space_for_video")->click(0);
    drain();
    EXPECT_TRUE(visibleAlerts().empty());
}

// Catches a camera that reports no stream size leaving the screen waiting for ever.
TEST_F(LiveView, NoStreamSizeIsFatal)
{
    sim.setPropertyValue(0xD7AB, 0);
    ASSERT_TRUE(connect());
    preview = std::make_shared<DevicePreviewController>(context);
    preview->setRenderType(RenderTypeVideo);
    container = std::make_shared<CameraNavigationController>(preview, context);
    root->present(container, false);
    ASSERT_TRUE(mainUntil([&] { return alertWith("connect_camera_error") != nullptr; }));
    EXPECT_EQ(alertWith("connect_camera_error")->tag, 2);
    EXPECT_FALSE(preview->isReady() && preview->loadingBar->animating);
}

// Catches a stream started at parameters the camera did not give: a refused stream format or
// preview cache time used to start the stream at the stream library's 720x400 and 5 Mbit/s (or
// with no cache floor) as if the camera had asked for them. Now the start fails as a refused one
// does: the fatal alert, once, and no stream asked for. Each property is listed when the session
// is prepared and refused from then on.
TEST_F(LiveView, UnreadStreamParametersStartNoStream)
{
    struct Case {
        const char *name;
        uint16_t refused;
    };
    for (const Case &c : {Case{"stream format", 0xD7AB}, Case{"preview cache time", 0xD7FE}}) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(connect());
        sim.setPropertyAbsent(c.refused, true);
        sim.clearRecords();
        sim.rtsp()->clearRequests();
        preview = std::make_shared<DevicePreviewController>(context);
        preview->setRenderType(RenderTypeVideo);
        container = std::make_shared<CameraNavigationController>(preview, context);
        container->addConnectionListener();
        root->present(container, false);
        ASSERT_TRUE(mainUntil([&] { return alertWith("connect_camera_error") != nullptr; })) << recentLog();
        drain();
        EXPECT_EQ(visibleAlerts(), std::vector<std::string>{platform::L("connect_camera_error")}) << "told once";
        for (const auto &r : sim.rtsp()->requests())
            EXPECT_NE(r.method, "DESCRIBE") << "a stream asked for at invented parameters: " << r.url;
        EXPECT_EQ(preview->picturesShown(), 0);
        alertWith("connect_camera_error")->click(0);
        ASSERT_TRUE(mainUntil([&] { return !session().hasLibrarySession(); }));
        ASSERT_TRUE(pumpUntil([&] { return root->presentedScreen() == nullptr; }));
        sim.setPropertyAbsent(c.refused, false);
        container.reset();
        preview.reset();
    }
}

// Catches settings the camera never gave shown or acted on as facts: an unread video size drawn
// as the "HD" badge, and unread time-lapse settings taken for set (a time-lapse started without
// the "time-lapse is off" check). The badge stays empty, and the time-lapse's start is a failed
// call: "the operation failed" once the camera answers, and no time-lapse runs.
TEST_F(LiveView, UnreadVideoSizeAndTimelapseSettingsAreNotFacts)
{
    sim.setPropertyAbsent(0xD605, true);  // the video size
    sim.setPropertyAbsent(0x501B, true);  // the time-lapse interval
    sim.setPropertyValue(0x501A, 10);     // a duration that is set: the interval alone is unknown
    ASSERT_TRUE(open());
    preview->takeModeSwitcher->tap();
    ASSERT_TRUE(mainUntil([&] { return preview->actionMode() == PreviewActionModeVideo && preview->isReady(); }));
    EXPECT_EQ(preview->resolutionIndicator->imageName, "") << "a badge for a size never read";
    preview->takeModeSwitcher->tap();
    ASSERT_TRUE(mainUntil([&] { return preview->actionMode() == PreviewActionModeTimelapse && preview->isReady(); }));
    EXPECT_EQ(preview->resolutionIndicator->imageName, "") << "a badge for a size never read";
    preview->takeButton->tap();
    ASSERT_TRUE(mainUntil([&] { return alertShown("operation_failed"); })) << recentLog();
    drain();
    EXPECT_EQ(visibleAlerts(), std::vector<std::string>{platform::L("operation_failed")});
    const uint64_t mode = sim.propertyValue(0xD604);
    EXPECT_TRUE(mode != 7 && mode != 8) << "a time-lapse started on settings never read";
    EXPECT_FALSE(preview->isCameraBusy());
}

// Catches data races between the pump, the stream starts and the screen while modes switch and
// pictures flow (run under ThreadSanitizer).
TEST_F(LiveView, ModeSwitchesWithPicturesFlowing)
{
    ASSERT_TRUE(open());
    for (int i = 0; i < 6; ++i) {
        const int shown = preview->picturesShown();
        preview->takeModeSwitcher->tap();
        ASSERT_TRUE(mainUntil([&] { return preview->isReady() && !preview->isCameraBusy(); })) << i;
        ASSERT_TRUE(mainUntil([&] { return preview->picturesShown() > shown; })) << i << "\n" << recentLog();
    }
    EXPECT_EQ(preview->actionMode(), PreviewActionModePhoto) << "two full cycles";
    EXPECT_TRUE(visibleAlerts().empty());
}

// Catches a live path that goes through the session per frame: a wrapper looked up, or the
// session's lock taken, for each frame the pump pulls. The pump holds the stream it took at the
// start; the session's count of its lock takes is the same after 5 pictures and after 50.
TEST_F(LiveView, FramesTakeNoSessionLock)
{
    ASSERT_TRUE(open());
    ASSERT_TRUE(mainUntil([&] { return preview->picturesShown() >= 5; }));
    const std::uint64_t afterFive = session().sessionLockCount();
    const int shownAtFive = preview->picturesShown();
    ASSERT_TRUE(mainUntil([&] { return preview->picturesShown() >= shownAtFive + 45; })) << recentLog();
    EXPECT_EQ(session().sessionLockCount(), afterFive)
        << "over " << preview->picturesShown() - shownAtFive << " pictures";
    // The count is live: one lookup of a wrapper counts.
    session().mPreviewStream();
    EXPECT_GT(session().sessionLockCount(), afterFive);
}

// Catches a live view entered while the camera records that shows photo mode, lets the user
// switch modes, or starts its clock at zero.
TEST_F(LiveView, EnteringWhileTheCameraRecords)
{
    struct Case {
        const char *name;
        uint64_t cameraMode;
        int actionMode;
    };
    // (The library reports a running video time-lapse apart from a movie recording, so only the
    // movie case can be made here.)
    for (const Case &c : {Case{"movie", 17, PreviewActionModeVideo}}) {
        SCOPED_TRACE(c.name);
        sim.setPropertyValue(0xD604, c.cameraMode);
        sim.setPropertyValue(0xD7FD, 42);  // seconds recorded so far
        ASSERT_TRUE(connect());
        preview = std::make_shared<DevicePreviewController>(context);
        preview->setRenderType(RenderTypeVideo);
        container = std::make_shared<CameraNavigationController>(preview, context);
        root->present(container, false);
        ASSERT_TRUE(mainUntil([&] { return preview->isViewLoaded() && preview->isCameraBusy(); }));
        EXPECT_EQ(preview->actionMode(), c.actionMode);
        EXPECT_TRUE(preview->takeButton->selected);
        EXPECT_TRUE(preview->takeModeSwitcher->hidden());
        EXPECT_TRUE(preview->isBlinking());
        ASSERT_TRUE(mainUntil([&] { return preview->clockRunning(); }));
        EXPECT_EQ(preview->totalTimes(), 42);
        pass(1.0);
        EXPECT_EQ(preview->totalTimes(), 43);
        preview->takeModeSwitcher->tap();  // hidden, and busy anyway
        EXPECT_EQ(preview->actionMode(), c.actionMode);
        container->deleConnectionListener();
        container->dismiss(false);
        drain();
        preview.reset();
        container.reset();
        offMain([] { return session().destroySession(); });
        drain();
    }
}

// Catches a recording lost by leaving the camera side: the host's leave (mode 4 written as the
// session ends) ending the camera's own recording, and a return that then shows photo mode, or a
// clock started at zero instead of from the seconds the camera has recorded (0xD7FD).
TEST_F(LiveView, RecordingGoesOnAfterLeavingAndComesBack)
{
    ASSERT_TRUE(open());
    preview->takeModeSwitcher->tap();
    ASSERT_TRUE(mainUntil([&] { return preview->actionMode() == PreviewActionModeVideo && preview->isReady(); }));
    preview->takeButton->tap();
    ASSERT_TRUE(mainUntil([&] { return preview->isCameraBusy() && preview->clockRunning(); }));
    // The camera counts its own seconds: wait until it has recorded one, so that a clock that
    // restarts at zero shows.
    ASSERT_TRUE(pumpUntil([&] { return sim.propertyValue(0xD7FD) >= 1; })) << "a second recorded";

    ASSERT_TRUE(leave());
    container->deleConnectionListener();
    preview.reset();
    container.reset();
    drain();
    const uint64_t recordedBeforeReturn = sim.propertyValue(0xD7FD);
    EXPECT_EQ(sim.propertyValue(0xD604), 17u) << "the camera still records";

    ASSERT_TRUE(connect());
    preview = std::make_shared<DevicePreviewController>(context);
    preview->setRenderType(RenderTypeVideo);
    container = std::make_shared<CameraNavigationController>(preview, context);
    container->addConnectionListener();
    root->present(container, false);
    ASSERT_TRUE(mainUntil([&] { return preview->isViewLoaded() && preview->isCameraBusy(); })) << recentLog();
    EXPECT_EQ(preview->actionMode(), PreviewActionModeVideo);
    EXPECT_TRUE(preview->takeButton->selected);
    EXPECT_TRUE(preview->takeModeSwitcher->hidden());
    EXPECT_TRUE(preview->mediaLibraryButton->hidden());
    ASSERT_TRUE(mainUntil([&] { return preview->clockRunning(); }));
    EXPECT_GE(preview->totalTimes(), static_cast<int>(recordedBeforeReturn)) << "the clock counts on";
    EXPECT_LE(preview->totalTimes(), static_cast<int>(sim.propertyValue(0xD7FD)));

    // The recording the return found is the one the take button ends, once the stream is back.
    ASSERT_TRUE(mainUntil([&] { return logged("live view: Rejoining -> Recording"); })) << recentLog();
    pass(2.0);
    preview->takeButton->tap();
    ASSERT_TRUE(mainUntil([&] { return !preview->isCameraBusy(); })) << recentLog();
    EXPECT_EQ(sim.propertyValue(0xD604), 1u);
    EXPECT_FALSE(preview->clockRunning());
}

namespace {

/// The process's resident set, in KiB.
long residentKiB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

/// The live heap in KiB (tests/heap_in_use.h): growth here is a kept object; growth of the
/// resident set alone is the allocator keeping freed memory.
long heapInUseKiB()
{
    return static_cast<long>(testheap::heapInUseBytes() / 1024);
}

}  // namespace

// Catches a live view that leaves a per-session object behind (decoder, pictures, textures,
// frame queue, event binding) and a resident set that grows with each live view: opened and
// closed 30 times, the heap's live bytes and the resident set after warm-up stay within generous
// bounds. Both series are printed: live bytes that stay flat while the resident set climbs mean
// the allocator keeps freed memory, not that an object is kept.
TEST_F(LiveView, OpenAndCloseManyTimesKeepsMemoryBounded)
{
    constexpr int kCycles = 30, kWarmUp = 5;
    std::vector<long> series, inUse;
    for (int i = 0; i < kCycles; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(open()) << "the live view ready\n" << recentLog();
        ASSERT_TRUE(leave()) << recentLog();
        std::weak_ptr<DevicePreviewController> weak = preview;
        container->deleConnectionListener();
        preview.reset();
        container.reset();
        drain();
        ASSERT_TRUE(pumpUntil([&] { return weak.expired(); })) << "the live view screen freed";
        series.push_back(residentKiB());
        inUse.push_back(heapInUseKiB());
    }
    std::string text, heap;
    for (long kib : series)
        text += std::to_string(kib / 1024) + " ";
    for (long kib : inUse)
        heap += std::to_string(kib) + " ";
    std::printf("resident MiB per open/close: %s\n", text.c_str());
    std::printf("heap in use KiB per open/close: %s\n", heap.c_str());
    EXPECT_LT(inUse.back() - inUse[kWarmUp - 1], 4 * 1024) << "live heap bytes grew by more than 4 MiB in "
                                                           << kCycles - kWarmUp << " cycles";
#ifndef TAVRIX_TEST_SANITIZED  // the sanitizers' allocators keep freed blocks back
    EXPECT_LT(series.back() - series[kWarmUp - 1], 16 * 1024) << "resident set grew by more than 16 MiB in "
                                                              << kCycles - kWarmUp << " cycles";
#endif
}

