// The camera video player against the camera simulator in-process on 127.0.0.1 (session object,
// headless GL renderer, sound into a recording output): start, the pictures on the sphere, play
// and pause as the camera's RTSP server sees them, seeking, the player events, leaving, the
// background round trip with its resume position, the download confirmation and the memory
// warning.
#include "remote_player_fixture.h"

#include "heap_in_use.h"
#include "ray_cast.h"

#include <mediagen/fisheye_renderer.h>

#include <platform/ui/device.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <mutex>
#include <thread>

using namespace tavrix;
using namespace platform::ui;
using remoteplayer::RemotePlayer;

namespace {

// A download job that records what it was made with and ends when the test says.
struct FakeDownload : CameraFileDownload {
    using CameraFileDownload::CameraFileDownload;
    void startDownload() override { started = true; }
    int successCount() const override { return successes; }
    void finish(int ok)
    {
        successes = ok;
        if (ok == 0)
            reportFailed();
        reportFinished();
    }
    bool started = false;
    int successes = 0;
};

// The screen, counting the stream errors the library hands it (on the library's thread, after
// the screen has queued its handling on the main queue).
struct CountingPlayer : RemotePlayerController {
    using RemotePlayerController::RemotePlayerController;
    void handlePlayerEvent(int event, int value) override
    {
        RemotePlayerController::handlePlayerEvent(event, value);
        if (event == PlayerEventStreamError)
            ++streamErrors;
    }
    std::atomic<int> streamErrors{0};
};

// Catches a start that never reaches the pumps: the length, the 704 x 352 mark fetch of a camera
// video, pictures uploaded to the sphere, sound queued and the slider following the time.
TEST_F(RemotePlayer, StartsAndDraws)
{
    openPlaying();
    EXPECT_NEAR(player->videoDuration(), 10.0, 0.01);
    EXPECT_TRUE(player->modelCreateSuccess()) << "the camera's calibration file gave no models";
    auto manager = player->playbackManager();
    ASSERT_TRUE(manager);
    EXPECT_EQ(manager->playbackW(), 704);
    EXPECT_EQ(manager->playbackH(), 352);
    EXPECT_TRUE(player->playpauseBtn->selected);
    EXPECT_TRUE(player->sliderTimerRunning());
    EXPECT_EQ(player->playSlider->maximumValue(), 1.0);
    EXPECT_EQ(player->videoNameLabel->text, "PANO_0002.MP4");
    ASSERT_TRUE(until([&] { return player->imageTexture() != 0; })) << "no picture reached the sphere";
    // The frame step draws the camera's picture on the sphere as the ray-cast of the pattern the
    // simulator streams through the calibration predicts (the JPEG carries it in full range).
    player->update();
    const platform::Image drawn = ctx->readPixels();
    raycast::Expected e = raycast::rayCast(drawn.width, drawn.height, raycast::viewsOf(*player),
                                           [](const double p[3], uint8_t out[4]) {
                                               // The sphere's frame against mediagen's camera frame.
                                               mediagen::patternAtDirection(p[0], p[2], -p[1], out);
                                               out[3] = 255;
                                               return std::abs(p[0]) > 0.2;  // away from the lens blend
                                           });
    raycast::Verdict v = raycast::compare(drawn, e);
    std::ostringstream measured;
    measured << v;
    std::printf("camera video picture against the ray-cast: %s\n", measured.str().c_str());
    EXPECT_GT(v.hits, 10000u) << v;
    for (int c = 0; c < 3; ++c)
        EXPECT_LE(v.mean[c], 6.0) << v;
    ASSERT_TRUE(until([&] { return manager->getCurrentTimeSec() > 0.5 && player->playSlider->value() > 0; }));
    EXPECT_GT(inserts->load(), 0) << "sound was not queued";
}

// Catches a start without camera that waits for ever.
TEST_F(RemotePlayer, FailedStartsAlertAndLeave)
{
    open(/*connected=*/false);
    auto alert = visibleAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message(), platform::L("camera_disconnect"));
    EXPECT_TRUE(player->isReady());
    alert->click(0);
    drain();
    EXPECT_TRUE(player->willQuit()) << "the alert's button leaves";
}

// The camera's faults that leave a playback without a length: the file refused, or a clip the
// camera says is 0 s long.
struct ZeroLength : RemotePlayer, ::testing::WithParamInterface<const char *> {};

// Catches a stream that did not start, or started without a length, shown as playing or left
// streaming.
TEST_P(ZeroLength, IsAStreamError)
{
    ASSERT_TRUE(connect());
    ASSERT_TRUE(sim.rtsp()->setKnob(GetParam()));
    open(false);
    ASSERT_TRUE(until([&] { return visibleAlert() != nullptr; }));
    EXPECT_EQ(visibleAlert()->message(), platform::L("play_remote_stream_error"));
    EXPECT_EQ(player->iState(), 0);
    EXPECT_EQ(player->videoDuration(), 0);
    EXPECT_FALSE(player->indicatorView->animating);
    EXPECT_FALSE(player->playbackManager()->videoBranch()) << "no pumps";
    visibleAlert()->click(0);
    drain();
    EXPECT_TRUE(player->willQuit()) << "the alert's button leaves";
    // A stream the camera started is not left running behind the screen.
    if (count("PLAY") > 0) {
        EXPECT_EQ(sim.rtsp()->waitForMethodCount("TEARDOWN", 1), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(RemotePlayer, ZeroLength, ::testing::Values("describe 404", "duration 0"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param).substr(0, std::string(info.param).find(' '));
                         });

// Catches pause and resume that never reach the camera, or a state written off the main thread
// that the controls do not follow.
TEST_F(RemotePlayer, PauseAndResumeReachTheCamera)
{
    openPlaying();
    const std::size_t pauses = count("PAUSE"), plays = count("PLAY");
    player->playpauseBtn->tap();
    EXPECT_FALSE(player->isReady()) << "no second press while the camera answers";
    ASSERT_TRUE(until([&] { return player->isReady(); }));
    EXPECT_EQ(player->iState(), 2);
    EXPECT_FALSE(player->playpauseBtn->selected);
    EXPECT_EQ(count("PAUSE"), pauses + 1);
    EXPECT_TRUE(player->playbackManager()->videoBranch()->isPaused());

    player->playpauseBtn->tap();
    ASSERT_TRUE(until([&] { return player->isReady(); }));
    EXPECT_EQ(player->iState(), 1);
    EXPECT_TRUE(player->playpauseBtn->selected);
    EXPECT_EQ(count("PLAY"), plays + 1);
    EXPECT_FALSE(player->playbackManager()->videoBranch()->isPaused());
}

// Catches a seek sent while paused (the camera would start streaming behind a paused screen)
// and a seek while playing that does not carry its position.
TEST_F(RemotePlayer, SeekOnlyWhilePlaying)
{
    openPlaying();
    player->playpauseBtn->tap();
    ASSERT_TRUE(until([&] { return player->isReady() && player->iState() == 2; }));
    const std::size_t plays = count("PLAY");
    player->playSlider->slide(0.5);
    EXPECT_TRUE(toastShown("operation_failed"));
    EXPECT_FALSE(player->isSeeking());
    EXPECT_LT(player->playSlider->value(), 0.5) << "the slider shows the playback's position again";
    EXPECT_EQ(count("PLAY"), plays);

    player->playpauseBtn->tap();
    ASSERT_TRUE(until([&] { return player->isReady() && player->iState() == 1; }));
    const std::size_t before = count("PLAY");
    const double target = 0.5 * player->videoDuration();
    player->playSlider->slide(0.5);
    EXPECT_TRUE(player->isSeeking());
    ASSERT_TRUE(until([&] { return !player->isSeeking(); }));
    EXPECT_EQ(count("PLAY"), before + 1);
    char expected[32];
    std::snprintf(expected, sizeof expected, "npt=%.3f-", target);
    std::string range = lastRangeOf("PLAY");
    EXPECT_EQ(range.rfind("npt=", 0), 0u) << range;
    EXPECT_NEAR(std::atof(range.c_str() + 4), target, 0.01) << range << " expected " << expected;
}

// Catches cache events that move the bar beyond its range, start or stop the indicator of a
// paused screen, and events of other numbers that are acted on. The camera says the clip is
// 100 s long; the screen is paused, so the camera's own cache events have stopped.
TEST_F(RemotePlayer, CacheEvents)
{
    sim.rtsp()->setReportedDuration(100);
    openPlaying();
    ASSERT_EQ(player->videoDuration(), 100.0);
    player->playpauseBtn->tap();
    ASSERT_TRUE(until([&] { return player->isReady() && player->iState() == 2; }));
    // The events as the library sends them: cached time in hundredths of a second.
    struct Case {
        const char *name;
        int value;
        double progress;  // below 0: the bar stays where it was
    };
    const Case kCases[] = {{"half", 5000, 0.5}, {"zero", 0, -1}, {"beyond", 10001, -1}, {"all", 10000, 1.0}};
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        const double before = player->cacheProgressView->progress;
        player->handlePlayerEvent(PlayerEventCacheProgress, c.value);
        drain();
        EXPECT_EQ(player->cacheProgressView->progress, c.progress < 0 ? before : c.progress);
    }
    for (bool animating : {false, true}) {
        SCOPED_TRACE(animating ? "indicator running" : "indicator stopped");
        animating ? player->indicatorView->startAnimating() : player->indicatorView->stopAnimating();
        player->handlePlayerEvent(PlayerEventCacheState, 1);
        drain();
        EXPECT_EQ(player->indicatorView->animating, animating) << "caching while paused leaves the indicator";
    }
    player->handlePlayerEvent(12, 0);
    player->handlePlayerEvent(7, 0);
    drain();
    EXPECT_TRUE(player->indicatorView->animating);
    EXPECT_EQ(player->iState(), 2);
}

// Catches a stream error that leaves the screen playing or the pumps running, and one acted on
// while leaving. The camera refuses the PAUSE the library sends it when its cache is full: the
// library reports that as a stream error.
TEST_F(RemotePlayer, StreamErrorStopsAndAlerts)
{
    sim.rtsp()->setStatus("PAUSE", 500);
    openPlaying();
    auto manager = player->playbackManager();
    ASSERT_TRUE(until([&] { return visibleAlert() != nullptr && player->isReady(); }));
    EXPECT_EQ(visibleAlert()->message(), platform::L("play_remote_stream_error"));
    EXPECT_EQ(player->iState(), 0);
    EXPECT_FALSE(manager->videoBranch()) << "the pumps were stopped";
    EXPECT_FALSE(player->sliderTimerRunning());
    visibleAlert()->click(0);
    drain();
    EXPECT_TRUE(player->isLeaving());
    EXPECT_TRUE(player->willQuit()) << "the alert's button leaves";
    ASSERT_EQ(visibleAlert(), nullptr);
    // The library's events no longer reach a screen that left; the hook still ignores them.
    player->handlePlayerEvent(PlayerEventStreamError, 0);
    drain();
    EXPECT_EQ(visibleAlert(), nullptr) << "no new alert while leaving";
}

// Catches a camera whose file stream goes quiet while its control connection answers: the last
// picture stayed up with no alert and no return. Pictures that stop for the pump's bound while
// playing are the camera lost (outside a camera side, the player's own alert says so): its
// alert once, the pumps stopped, and its button leaves.
TEST_F(RemotePlayer, StreamThatGoesQuietIsTheCameraLost)
{
    openPlaying();
    auto manager = player->playbackManager();
    ASSERT_TRUE(until([&] { return manager->getCurrentTimeSec() > 0; })) << "no picture came";
    sim.rtsp()->setStopRtp(true);
    // Real time: the cached pictures play out, then the pump's own clock counts the bound.
    tickUntilReal([&] { return visibleAlert() && player->isReady(); });
    ASSERT_NE(visibleAlert(), nullptr) << "no alert for a stream that went quiet; at " << manager->getCurrentTimeSec()
                                        << " s, state " << player->iState() << ", leaving " << player->isLeaving();
    expectStreamErrorAlertThatLeaves(*manager, "camera_disconnect");
}

// Catches a camera that drops its stream's connection mid-playback (switched off: no BYE, no
// reply, the pictures stop at once) leaving the last picture up with no alert or return, or
// alerting more than once: one stream-error alert, the pumps stopped, and its button leaves.
TEST_F(RemotePlayer, CameraClosingTheStreamIsAStreamError)
{
    openPlaying();
    auto manager = player->playbackManager();
    ASSERT_TRUE(until([&] { return manager->getCurrentTimeSec() > 0; })) << "no picture came";
    sim.rtsp()->closeConnections();
    // Real time: the cached pictures may still play out before the loss shows.
    tickUntilReal([&] { return visibleAlert() && player->isReady(); });
    ASSERT_NE(visibleAlert(), nullptr) << "no alert for a stream the camera closed; at "
                                        << manager->getCurrentTimeSec() << " s, state " << player->iState();
    drain();
    expectStreamErrorAlertThatLeaves(*manager);
    EXPECT_EQ(visibleAlert(), nullptr);
}

// Catches a camera switched off mid-playback putting up two alerts, the camera side's lost camera
// and then the player's stream error over it (which stayed up once the camera side had gone): the
// lost camera is the one to answer, and its button takes the camera side, the player with it, home.
TEST_F(RemotePlayer, CameraSwitchedOffMidPlaybackAlertsOnce)
{
    std::shared_ptr<CameraNavigationController> container;
    ASSERT_NO_FATAL_FAILURE(openPlayingInCameraSide(&container));

    sim.stop();
    // The loss first, with the player's clock held (its stalled-stream bound counts on it), then
    // the player's own end of the stream.
    ASSERT_TRUE(waitReal([&] {
        platform::MainQueue::shared()->runOnce();
        return container->disconnectAlert() != nullptr;
    })) << "the camera side's lost-camera alert";
    ASSERT_TRUE(until([&] { return player->isReady() && player->iState() == 0; }))
        << "the player's stopped stream; state " << player->iState() << ", ready " << player->isReady();
    drain();
    std::vector<std::string> shown;
    for (const auto &a : window->alerts())
        shown.push_back(a->message());
    EXPECT_EQ(shown, std::vector<std::string>{platform::L("camera_disconnect")});
    container->disconnectAlert()->click(0);
    ASSERT_TRUE(until([&] { return root->presentedScreen() == nullptr; })) << "the camera side's return";
    EXPECT_TRUE(window->alerts().empty());
    container->deleConnectionListener();
}

namespace {

// The pump's clock: real time, which the test can move ahead at once.
class JumpClock : public platform::Clock {
public:
    platform::TimePoint now() const override
    {
        std::lock_guard lock(mutex_);
        return std::chrono::steady_clock::now() + offset_;
    }
    void sleepFor(platform::Duration d) override { std::this_thread::sleep_for(d); }
    void jump(platform::Duration d)
    {
        std::lock_guard lock(mutex_);
        offset_ += d;
    }

private:
    mutable std::mutex mutex_;  // guards offset_
    platform::Duration offset_{};
};

}  // namespace

// Catches a camera that answers but whose file stream never sends a first packet leaving the
// camera player spinning for ever (the pump's bound counted only after a first picture): the
// first-picture bound, on the pump's clock, ends it in the camera side's one alert (the camera
// lost), and its button takes the camera side, the player with it, home.
TEST_F(RemotePlayer, NoFirstPictureEndsInTheCameraSidesAlert)
{
    auto jump = std::make_shared<JumpClock>();
    env.clock = jump;
    sim.rtsp()->setStopRtp(true);  // the stream is set up and played; no packet ever comes
    std::shared_ptr<CameraNavigationController> container;
    ASSERT_NO_FATAL_FAILURE(presentPlayerInCameraSide(&container));
    ASSERT_TRUE(until([&] {
        jump->jump(std::chrono::seconds(1));
        return container->disconnectAlert() != nullptr;
    })) << "no alert for a stream without pictures";
    drain();
    std::vector<std::string> shown;
    for (const auto &a : window->alerts())
        shown.push_back(a->message());
    EXPECT_EQ(shown, std::vector<std::string>{platform::L("camera_disconnect")});
    EXPECT_FALSE(player->sliderTimerRunning());
    container->disconnectAlert()->click(0);
    ASSERT_TRUE(until([&] { return root->presentedScreen() == nullptr; })) << "the camera side's return";
    drain();
    EXPECT_TRUE(window->alerts().empty());
    container->deleConnectionListener();
}

// Catches the player's stream-error alert staying up over the home screen when the camera side
// goes: the camera closed the stream first (the player's alert shows), then the camera was lost
// and the camera side's alert answered.
TEST_F(RemotePlayer, StreamErrorAlertGoesWithTheCameraSide)
{
    std::shared_ptr<CameraNavigationController> container;
    ASSERT_NO_FATAL_FAILURE(openPlayingInCameraSide(&container));

    sim.rtsp()->closeConnections();
    tickUntilReal([&] { return visibleAlert() != nullptr; });
    ASSERT_NE(visibleAlert(), nullptr) << "the player's stream-error alert";
    sim.stop();
    ASSERT_TRUE(until([&] { return container->disconnectAlert() != nullptr; })) << "the camera side's alert";
    container->disconnectAlert()->click(0);
    ASSERT_TRUE(until([&] { return root->presentedScreen() == nullptr; })) << "the camera side's return";
    drain();
    EXPECT_TRUE(window->alerts().empty()) << window->alerts().size() << " alert(s) left over the home screen";
    container->deleConnectionListener();
}

// Catches a stream error that comes in while the screen leaves by its back button (the pumps
// stopping, the listener still bound) and puts up an alert over a screen that is going.
TEST_F(RemotePlayer, StreamErrorWhileLeavingIsIgnored)
{
    sim.rtsp()->setStatus("PAUSE", 500);
    auto screen = std::make_shared<CountingPlayer>(context);
    openPlaying(screen);
    // The main queue is not run meanwhile: the screen's handling of the error waits in it.
    ASSERT_TRUE(waitReal([&] { return screen->streamErrors > 0; }));
    ASSERT_EQ(visibleAlert(), nullptr);
    player->backBtn->tap();
    ASSERT_TRUE(player->isLeaving());
    ASSERT_TRUE(until([&] { return player->willQuit(); }));
    drain();
    EXPECT_EQ(visibleAlert(), nullptr) << "no alert while leaving";
    EXPECT_FALSE(player->playbackManager());
}

// The screen, with a stream error arriving while the camera's mark data is fetched: the
// library's event is queued between the fetch's start and the handling of its end.
struct ErrorDuringFetchPlayer : RemotePlayerController {
    using RemotePlayerController::RemotePlayerController;
    void fetchDataFeedBack(bool success) override
    {
        ++fetchEnds;
        handlePlayerEvent(PlayerEventStreamError, 0);
        platform::MainQueue::shared()->post([this, success] { RemotePlayerController::fetchDataFeedBack(success); });
    }
    int fetchEnds = 0;
};

// Catches the end of the mark-data fetch starting the pumps, the slider timer and the playing
// look behind the alert of a stream error that came in during the fetch.
TEST_F(RemotePlayer, StreamErrorDuringTheFetchKeepsThePumpsStopped)
{
    auto screen = std::make_shared<ErrorDuringFetchPlayer>(context);
    open(true, screen);
    ASSERT_TRUE(until([&] { return screen->fetchEnds > 0 && visibleAlert() != nullptr && player->isReady(); }));
    drain();
    EXPECT_EQ(visibleAlert()->message(), platform::L("play_remote_stream_error"));
    EXPECT_EQ(player->iState(), 0);
    ASSERT_TRUE(player->playbackManager());
    EXPECT_FALSE(player->playbackManager()->videoBranch()) << "pumps started behind the alert";
    EXPECT_FALSE(player->sliderTimerRunning());
    EXPECT_FALSE(player->playpauseBtn->selected);
    visibleAlert()->click(0);
    drain();
    EXPECT_TRUE(player->willQuit()) << "the alert's button leaves";
}

// Catches an end of the video that leaves the camera streaming or the screen open.
TEST_F(RemotePlayer, EndOfVideoLeaves)
{
    file = WcamFile(21, WCAM_FILE_TYPE_VIDEO, sim.objectPath(21), 0);  // a 3 s clip
    openPlaying();
    ASSERT_TRUE(until([&] { return player->willQuit(); })) << "the clip's end closes the screen";
    EXPECT_EQ(player->iState(), 0);
    EXPECT_FALSE(player->playbackManager());
    EXPECT_EQ(sim.rtsp()->waitForMethodCount("TEARDOWN", 1), 1u);
}

// Catches the download confirmation left up when the clip's end closes the screen: it stayed over
// the browser, and its Download did nothing there.
TEST_F(RemotePlayer, EndOfVideoTakesItsConfirmationAlong)
{
    file = WcamFile(21, WCAM_FILE_TYPE_VIDEO, sim.objectPath(21), 0);  // a 3 s clip
    openPlaying();
    player->downloadBtn->tap();
    auto confirmation = player->lastAlert();
    ASSERT_TRUE(confirmation);
    ASSERT_TRUE(confirmation->isVisible());
    ASSERT_TRUE(until([&] { return player->willQuit(); })) << "the clip's end closes the screen";
    EXPECT_FALSE(confirmation->isVisible());
}

// How a playing screen ends without leaving by its own buttons: the camera container's teardown
// on a lost connection, or its owner stopping the pumps and dropping it (the player events still
// bound).
struct EndedScreen : RemotePlayer, ::testing::WithParamInterface<const char *> {};

// Catches a screen kept alive by its playback manager or its bound player events once the pumps
// are stopped: it leaks, with its renderer, and goes on answering the application's
// notifications (a later screen's test then meets it).
TEST_P(EndedScreen, IsFreed)
{
    openPlaying();
    const std::string how = GetParam();
    auto manager = player->playbackManager();
    ASSERT_TRUE(manager);
    if (how == "disconnected") {
        auto screen = player;
        platform::GlobalQueues::shared()->async(platform::QueuePriority::Default, [screen] { screen->handleDisconnected(); });
        platform::GlobalQueues::shared()->waitIdle();
        drain();
        EXPECT_TRUE(player->isLeaving());
    } else {
        std::atomic<bool> done{false};
        manager->stopPlayback([&] { done = true; });
        ASSERT_TRUE(waitReal([&] { return done.load(); }));
    }
    EXPECT_FALSE(manager->videoBranch()) << "the pumps were stopped";
    root->dismiss(false);
    std::weak_ptr<RemotePlayerController> weak = player;
    player.reset();
    manager.reset();
    platform::GlobalQueues::shared()->waitIdle();
    drain();
    EXPECT_TRUE(weak.expired()) << "the screen outlived its owner";
}

INSTANTIATE_TEST_SUITE_P(RemotePlayer, EndedScreen, ::testing::Values("disconnected", "stopped"));

// Catches a back press that leaves the pumps running or the camera streaming.
TEST_F(RemotePlayer, BackStopsThePumps)
{
    openPlaying();
    auto manager = player->playbackManager();
    player->backBtn->tap();
    EXPECT_TRUE(player->isLeaving());
    ASSERT_TRUE(until([&] { return player->willQuit(); }));
    EXPECT_FALSE(player->playbackManager());
    EXPECT_FALSE(manager->videoBranch() && manager->videoBranch()->isRunning());
    EXPECT_EQ(sim.rtsp()->waitForMethodCount("TEARDOWN", 1), 1u) << "the camera was told to stop";
}

// Catches a return from the background that starts again at 0 or forgets to stop the stream it
// left.
TEST_F(RemotePlayer, BackgroundResumesAtItsPosition)
{
    openPlaying();
    const double length = player->videoDuration();
    player->playSlider->setValue(0.3);
    platform::NotificationCenter::shared()->post(platform::kWillResignActiveNotification);
    EXPECT_FLOAT_EQ(static_cast<float>(platform::UserDefaults::standard()->getDouble("lastPosition").value_or(-1)),
                    static_cast<float>(0.3 * length));
    EXPECT_FALSE(player->playbackManager());
    const std::size_t teardowns = sim.rtsp()->waitForMethodCount("TEARDOWN", 1);
    EXPECT_EQ(teardowns, 1u) << "the stream it left is stopped";
    const std::size_t plays = count("PLAY");

    platform::NotificationCenter::shared()->post(platform::kDidBecomeActiveNotification);
    ASSERT_TRUE(until([&] { return player->iState() == 1 && !player->isSeeking() && count("PLAY") >= plays + 2; }));
    std::string range = lastRangeOf("PLAY");
    EXPECT_NEAR(std::atof(range.c_str() + 4), 0.3 * length, 0.01) << range;
}

// Catches a slider that falls to 0 while the stream restarted at the stored position has shown no
// picture yet: a second trip to the background in that time would store 0 and lose the place.
TEST_F(RemotePlayer, ReturnKeepsItsPlaceUntilThePicturesCome)
{
    openPlaying();
    const double length = player->videoDuration();
    player->playSlider->setValue(0.3);
    platform::NotificationCenter::shared()->post(platform::kWillResignActiveNotification);
    sim.rtsp()->setStopRtp(true);  // the restarted stream shows nothing
    platform::NotificationCenter::shared()->post(platform::kDidBecomeActiveNotification);
    ASSERT_TRUE(until([&] { return player->iState() == 1 && player->isReady() && !player->isSeeking(); }));
    for (int i = 0; i < 40; ++i)
        tick(0.05);  // several slider ticks
    ASSERT_TRUE(player->playbackManager());
    EXPECT_FALSE(player->playbackManager()->hasCurrentTime());
    EXPECT_FLOAT_EQ(player->playSlider->value(), 0.3f);
    platform::NotificationCenter::shared()->post(platform::kWillResignActiveNotification);
    EXPECT_FLOAT_EQ(static_cast<float>(platform::UserDefaults::standard()->getDouble("lastPosition").value_or(-1)),
                    static_cast<float>(0.3 * length));
}

// Catches a slider that goes back to the last picture's time from before a seek while the stream
// at the new place has shown nothing yet: going to the background then would store the old place.
TEST_F(RemotePlayer, SeekKeepsItsPlaceUntilThePicturesCome)
{
    openPlaying();
    const double length = player->videoDuration();
    ASSERT_TRUE(until([&] { return player->playbackManager()->hasCurrentTime(); })) << "a picture";
    sim.rtsp()->setStopRtp(true);  // the stream at the new place shows nothing
    player->playSlider->slide(0.5);
    ASSERT_TRUE(until([&] { return player->iState() == 1 && !player->isSeeking(); }));
    for (int i = 0; i < 40; ++i)
        tick(0.05);  // several slider ticks
    EXPECT_FLOAT_EQ(player->playSlider->value(), 0.5f);
    platform::NotificationCenter::shared()->post(platform::kWillResignActiveNotification);
    EXPECT_FLOAT_EQ(static_cast<float>(platform::UserDefaults::standard()->getDouble("lastPosition").value_or(-1)),
                    static_cast<float>(0.5 * length));
}

TEST_F(RemotePlayer, BackgroundAtZeroStartsFromTheStart)
{
    openPlaying();
    player->playSlider->setValue(0);
    platform::NotificationCenter::shared()->post(platform::kWillResignActiveNotification);
    const std::size_t seeks = sim.rtsp()->requests().size();
    platform::NotificationCenter::shared()->post(platform::kDidBecomeActiveNotification);
    ASSERT_TRUE(until([&] { return player->iState() == 1 && player->isReady(); }));
    EXPECT_FALSE(player->indicatorView->animating);
    const auto requests = sim.rtsp()->requests();
    for (std::size_t i = seeks; i < requests.size(); ++i) {
        for (const auto &[name, value] : requests[i].headers) {
            if (name == "Range") {
                EXPECT_EQ(std::atof(value.c_str() + 4), 0.0) << value;
            }
        }
    }
}

// Catches the old pump's late stop (it sleeps while paused) ending the stream started on the
// return from a quick trip to the background.
TEST_F(RemotePlayer, QuickReturnWhilePausedKeepsTheNewStream)
{
    openPlaying();
    player->playpauseBtn->tap();
    ASSERT_TRUE(until([&] { return player->isReady() && player->iState() == 2; }));
    auto oldPump = player->playbackManager()->videoBranch();
    ASSERT_TRUE(oldPump);
    platform::NotificationCenter::shared()->post(platform::kWillResignActiveNotification);
    const std::size_t teardowns = sim.rtsp()->waitForMethodCount("TEARDOWN", 1);
    platform::NotificationCenter::shared()->post(platform::kDidBecomeActiveNotification);
    ASSERT_TRUE(until([&] { return player->iState() == 1 && player->isReady() && !player->isSeeking(); }));
    ASSERT_TRUE(oldPump->waitUntilFinished(std::chrono::seconds(30)));
    auto manager = player->playbackManager();
    ASSERT_TRUE(manager);
    const double at = manager->getCurrentTimeSec();
    ASSERT_TRUE(until([&] { return manager->getCurrentTimeSec() > at + 0.5; })) << "the new stream stopped";
    EXPECT_EQ(count("TEARDOWN"), teardowns);
}

// Catches state shared between the main thread, the pumps and the RTSP session without a lock
// (run under the thread sanitizer), and a round of pause, play, seek and background that leaves
// the next round stuck, at a stale position or without a stream.
TEST_F(RemotePlayer, PlayPauseSeekBackgroundLooped)
{
    openPlaying();
    const std::size_t teardowns = count("TEARDOWN");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        player->playpauseBtn->tap();
        ASSERT_TRUE(until([&] { return player->isReady() && player->iState() == 2; }));
        EXPECT_TRUE(player->playbackManager()->videoBranch()->isPaused());
        player->playpauseBtn->tap();
        ASSERT_TRUE(until([&] { return player->isReady() && player->iState() == 1; }));
        player->playSlider->slide(0.2 + 0.2 * round);
        ASSERT_TRUE(until([&] { return !player->isSeeking(); }));

        platform::NotificationCenter::shared()->post(platform::kWillResignActiveNotification);
        const double stored = platform::UserDefaults::standard()->getDouble("lastPosition").value_or(-1);
        EXPECT_GT(stored, 0);
        EXPECT_FALSE(player->playbackManager());
        EXPECT_EQ(sim.rtsp()->waitForMethodCount("TEARDOWN", teardowns + round + 1), teardowns + round + 1);
        const std::size_t plays = count("PLAY");
        platform::NotificationCenter::shared()->post(platform::kDidBecomeActiveNotification);
        ASSERT_TRUE(until([&] {
            return player->iState() == 1 && player->isReady() && !player->isSeeking() && count("PLAY") >= plays + 2;
        }));
        const std::string range = lastRangeOf("PLAY");
        EXPECT_NEAR(std::atof(range.c_str() + 4), stored, 0.01) << range;
    }
    auto manager = player->playbackManager();
    ASSERT_TRUE(manager);
    const double at = manager->getCurrentTimeSec();
    ASSERT_TRUE(until([&] { return manager->getCurrentTimeSec() > at + 0.3; })) << "the last stream stopped";
}

// Catches a return that plays against a camera that is gone instead of saying so.
TEST_F(RemotePlayer, ReturnWithoutCameraAlerts)
{
    openPlaying();
    platform::NotificationCenter::shared()->post(platform::kWillResignActiveNotification);
    offMain([] { return session().destroySession(); });
    sim.stop();
    platform::NotificationCenter::shared()->post(platform::kDidBecomeActiveNotification);
    ASSERT_TRUE(until([&] { return visibleAlert() != nullptr; }));
    EXPECT_EQ(visibleAlert()->message(), platform::L("connect_camera_error"));
    EXPECT_TRUE(player->isReady());
}

// Catches a download that goes outside the album, runs while paused, or says nothing (or twice).
TEST_F(RemotePlayer, DownloadNeedsAlbumAndPlaying)
{
    std::shared_ptr<FakeDownload> job;
    std::optional<platform::PhotoCollection> albumSeen;
    downloadMaker = [&](const CameraFileSelection &, const std::shared_ptr<Screen> &,
                        const platform::PhotoCollection &album,
                        const AppContextRef &context) -> std::shared_ptr<CameraFileDownload> {
        albumSeen = album;
        job = std::make_shared<FakeDownload>(context->mainQueue());
        return job;
    };
    openPlaying();
    // No application album: nothing downloads.
    player->downloadBtn->tap();
    ASSERT_TRUE(player->lastAlert());
    EXPECT_EQ(player->lastAlert()->message(), platform::L("confirm_download_str"));
    player->lastAlert()->click(1);
    drain();
    EXPECT_TRUE(toastShown("ablum_authorized_denied"));
    EXPECT_FALSE(job);
    EXPECT_EQ(player->iState(), 1);

    AppDelegate app(context);
    std::string error;
    const std::int64_t albumId = platform::PhotoLibrary::shared()->createCollection("Tavrix 360", &error);
    ASSERT_GT(albumId, 0) << error;
    app.setAlbumCollection(platform::PhotoLibrary::shared()->collections().back());
    ASSERT_TRUE(app.albumCollection());
    player->downloadBtn->tap();
    player->lastAlert()->click(0);  // cancel
    drain();
    EXPECT_FALSE(job);
    player->downloadBtn->tap();
    player->lastAlert()->click(1);
    ASSERT_TRUE(job);
    EXPECT_TRUE(job->started);
    EXPECT_EQ(albumSeen->id, app.albumCollection()->id);
    ASSERT_TRUE(until([&] { return player->isReady() && player->iState() == 2; }));
    EXPECT_FALSE(player->playpauseBtn->selected) << "the paused stream shows as paused";
    EXPECT_TRUE(player->playbackManager()->videoBranch()->isPaused());

    // Paused: the confirmation does nothing.
    auto first = job;
    player->downloadBtn->tap();
    player->lastAlert()->click(1);
    EXPECT_EQ(job, first);

    first->finish(0);
    drain();
    EXPECT_TRUE(toastShown("download_failed"));
    EXPECT_FALSE(toastShown("download_success")) << "one end message";
    EXPECT_FALSE(player->runningDownload());
}

// Catches a memory warning that keeps the thumbnail caches.
TEST_F(RemotePlayer, MemoryWarningClearsThumbnails)
{
    int cleared = 0;
    clearThumbnails = [&] { ++cleared; };
    open(false);
    window->topScreen()->didReceiveMemoryWarning();
    EXPECT_EQ(cleared, 1);
}

}  // namespace

// Catches a camera playback that leaves what it used behind when the player closes (the stream's
// cache, the decoders, the sound output): ten playbacks in a row, each played to a picture and
// left with the back button. The heap's live bytes and the resident set after each are printed;
// the live bytes and the resident set after the tenth may exceed those after the second only by
// generous margins.
TEST_F(RemotePlayer, TenPlaybacksKeepMemoryBounded)
{
    auto residentKiB = [] {
        std::ifstream statm("/proc/self/statm");
        long pages = 0, resident = 0;
        statm >> pages >> resident;
        return resident * (sysconf(_SC_PAGESIZE) / 1024);
    };
    ASSERT_TRUE(connect());
    constexpr int kPlaybacks = 10;
    std::vector<long> heap, resident;
    for (int i = 0; i < kPlaybacks; ++i) {
        SCOPED_TRACE(i);
        open(false);
        ASSERT_TRUE(until([&] { return player->iState() == 1 && player->isReady(); })) << "playing";
        auto manager = player->playbackManager();
        ASSERT_TRUE(manager);
        ASSERT_TRUE(until([&] { return manager->getCurrentTimeSec() > 1.0; })) << "a second played";
        manager.reset();
        player->backBtn->tap();
        ASSERT_TRUE(until([&] { return player->willQuit(); })) << "the player left";
        root->dismiss(false);
        std::weak_ptr<RemotePlayerController> weak = player;
        player->releaseGL();
        player.reset();
        platform::GlobalQueues::shared()->waitIdle();
        drain();
        clock->advance(1.0);
        drain();
        ASSERT_TRUE(weak.expired()) << "the player outlived its screen";
        heap.push_back(long(testheap::heapInUseBytes() / 1024));
        resident.push_back(residentKiB());
    }
    std::string h, r;
    for (long k : heap)
        h += std::to_string(k) + " ";
    for (long k : resident)
        r += std::to_string(k / 1024) + " ";
    std::printf("heap in use KiB after each playback: %s\n", h.c_str());
    std::printf("resident MiB after each playback: %s\n", r.c_str());
    EXPECT_LT(heap.back() - heap[1], 8 * 1024) << "live heap bytes grew by more than 8 MiB over "
                                               << kPlaybacks - 2 << " playbacks";
#ifndef TAVRIX_TEST_SANITIZED  // the sanitizers' allocators keep freed blocks back
    // The stream's large buffers, freed through malloc, left the next playbacks' buffers in the
    // threads' arenas, resident after the player closed: about 3 MiB more per playback here.
    EXPECT_LT(resident.back() - resident[1], 16 * 1024) << "resident set grew by more than 16 MiB over "
                                                        << kPlaybacks - 2 << " playbacks";
#endif
}
