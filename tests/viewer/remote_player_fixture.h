// The camera video player's fixture: the camera simulator in-process on 127.0.0.1 behind the
// session object, the player presented in a window with a headless GL renderer, its sound into a
// recording output, the main queue on a manual clock (camera work and the pumps run in real time).
#pragma once

#include "app/camera_fixture.h"
#include "app/test_context.h"
#include <player/playback_manager.h>
#include <player/remote_player_controller.h>

#include <tavrix_app/camera_screens/camera_navigation_controller.h>
#include <tavrix_app/shell/app_context.h>
#include <tavrix_app/shell/seams.h>

#include "sdk_config.h"

#include <mediagen/container_writer.h>
#include <mediagen/record_builder.h>

#include <platform/gl/gl_context.h>
#include <platform/motion/motion_source.h>
#include <platform/notification_center.h>
#include <platform/ui/window.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace remoteplayer {

using namespace tavrix;
using namespace platform::ui;

// The sound output the audio pump writes to: it counts what was queued.
struct RecordingOutput : PcmOutput {
    explicit RecordingOutput(std::shared_ptr<std::atomic<int>> n) : inserts(std::move(n)) {}
    bool initOpenAL(int, int, int) override { return true; }
    bool insertPCMDataToQueue(const uint8_t *, int) override
    {
        ++*inserts;
        return true;
    }
    int getInfo() override { return 0; }
    void clean() override {}
    std::shared_ptr<std::atomic<int>> inserts;
};

// The window with its root screen; open() presents the player on the simulator's 10 s panorama
// clip, openPlayingInCameraSide() inside the camera container that listens for the camera's loss.
struct RemotePlayer : CameraFixture {
    void SetUp() override
    {
        services.motionSource = std::make_shared<platform::motion::ScriptedMotionSource>();
        CameraFixture::SetUp();
        platform::MainQueue::shared()->bindToCurrentThread();
        platform::Paths::setResources(sourceDir / "resources");
        std::string error;
        ctx = platform::gl::GlContext::create(640, 320, &error);
        ASSERT_TRUE(ctx) << error;
        window = std::make_unique<Window>(Size{667, 375});
        window->makeKeyAndVisible();
        root = std::make_shared<Screen>("Root");
        window->setRootScreen(root);
        inserts = std::make_shared<std::atomic<int>>(0);
        env.makeOutput = [n = inserts] { return std::make_unique<RecordingOutput>(n); };
        // The camera's calibration file, as the demo camera serves it: the clip's lenses.
        for (const camsim::SimObject &object : sim.objects())
            if (object.name == "CONFIG.INI")
                sim.setObjectContent(object.handle, mediagen::calibrationIni(mediagen::buildRecord()));
        // The simulator streams the 10 s panorama clip for names starting with PANO.
        file = WcamFile(21, WCAM_FILE_TYPE_VIDEO, "/DCIM/VIDEO/PANO_0002.MP4", 0);
        // The camera sends at twice the clip's pace: a playback starts once its cache holds 5 s,
        // which then fills in 2.5 s of real time rather than 5 (the player's own clock is the
        // test's either way).
        sim.rtsp()->setPace(2.0);
        // The screens' seams: the selected file, and the download job and cache clearing each
        // test sets in downloadMaker and clearThumbnails.
        auto made = std::make_shared<AppSeams>();
        made->selectedCameraFileSource = [this]() -> std::optional<CameraFileSelection> {
            return CameraFileSelection{file, file.getName()};
        };
        made->cameraFileDownloadMaker = [this](const CameraFileSelection &selection, const std::shared_ptr<Screen> &screen,
                                               const platform::PhotoCollection &album,
                                               const AppContextRef &context) -> std::shared_ptr<CameraFileDownload> {
            return downloadMaker ? downloadMaker(selection, screen, album, context) : nullptr;
        };
        made->thumbnailCacheClearer = [this] {
            if (clearThumbnails)
                clearThumbnails();
        };
        // The screens' context: the installed services and camera, these seams, this window.
        auto given = std::make_shared<AppContext>();
        given->seams = made;
        given->shell = tavrix_test::shellWith(window.get());
        context = completedContext(*given);
    }
    void TearDown() override
    {
        if (player) {
            if (auto m = player->playbackManager()) {
                std::atomic<bool> done{false};
                m->stopPlayback([&] { done = true; });
                waitReal([&] { return done.load(); });
            }
            player->releaseGL();
        }
        downloadMaker = nullptr;  // they hold the finished test's locals
        clearThumbnails = nullptr;
        platform::GlobalQueues::shared()->waitIdle();
        drain();
        // The delayed ends of animated transitions hold screens: run them here, so a freed
        // screen goes with this test and not with the next one's main queue.
        clock->advance(1.0);
        drain();
        // The root holds the presented player, whose timers need the main queue: both go before
        // the fixture's services (the queue among them).
        player.reset();
        root.reset();
        window.reset();
        CameraFixture::TearDown();
    }
    // Runs main-queue work and moves the clock on by `seconds`.
    void tick(double seconds = 0.05)
    {
        clock->advance(seconds);
        platform::MainQueue::shared()->runOnce();
    }
    void drain()
    {
        for (int i = 0; i < 20; ++i)
            platform::MainQueue::shared()->runOnce();
    }
    // Runs the main queue (advancing the clock a little each pass) until `pred` holds; bounded.
    bool until(const std::function<bool()> &pred)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            tick(0.01);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // Runs the main queue with the clock moving a little each pass until `pred` holds, in real
    // time (a stream's loss shows after the cached pictures play out); bounded at 90 s.
    bool tickUntilReal(const std::function<bool()> &pred)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (!pred() && std::chrono::steady_clock::now() < deadline) {
            tick(0.01);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return pred();
    }
    // The one stream-error alert up with the player stopped and its pumps too; its button leaves.
    void expectStreamErrorAlertThatLeaves(PlaybackManager &manager, const std::string &key = "play_remote_stream_error")
    {
        EXPECT_EQ(visibleAlert()->message(), platform::L(key));
        EXPECT_EQ(window->alerts().size(), 1u) << "one alert";
        EXPECT_EQ(player->iState(), 0);
        EXPECT_FALSE(manager.videoBranch()) << "the pumps were stopped";
        visibleAlert()->click(0);
        drain();
        EXPECT_TRUE(player->isLeaving());
        EXPECT_TRUE(player->willQuit()) << "the alert's button leaves";
    }
    static bool waitReal(const std::function<bool()> &pred)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    void open(bool connected = true, std::shared_ptr<RemotePlayerController> screen = nullptr)
    {
        if (connected) {
            ASSERT_TRUE(connect());
        }
        player = screen ? std::move(screen) : std::make_shared<RemotePlayerController>(context);
        player->setPlaybackEnvironment(env);
        root->present(player, false);
        drain();
    }
    void openPlaying(std::shared_ptr<RemotePlayerController> screen = nullptr)
    {
        open(true, std::move(screen));
        ASSERT_TRUE(until([&] { return player->iState() == 1 && player->isReady(); }));
    }
    // Connects with a quick connection check, opens the camera side listening for the camera's
    // loss (as the search screen leaves it) and the player over it, until it shows a picture.
    void openPlayingInCameraSide(std::shared_ptr<CameraNavigationController> *out)
    {
        wcam::SDKConfig::getInstance()->setConnectionCheck(1, 1, 0.1);
        ASSERT_NO_FATAL_FAILURE(presentPlayerInCameraSide(out));
        ASSERT_TRUE(until([&] { return player->playbackManager()->getCurrentTimeSec() > 0; })) << "a picture";
    }
    // Connects, shows the camera side (listening for the loss) and the player over it, and waits
    // until the player says it plays.
    void presentPlayerInCameraSide(std::shared_ptr<CameraNavigationController> *out)
    {
        ASSERT_TRUE(connect());
        auto container = std::make_shared<CameraNavigationController>(std::make_shared<Screen>("LiveView"), context);
        *out = container;
        container->addConnectionListener();  // as the search screen does once connected
        root->present(container, false);
        drain();
        player = std::make_shared<RemotePlayerController>(context);
        player->setPlaybackEnvironment(env);
        container->topScreen()->present(player, false);
        drain();
        ASSERT_TRUE(until([&] { return player->iState() == 1 && player->isReady(); })) << "playing";
    }
    std::size_t count(const std::string &method) { return sim.rtsp()->methodCount(method); }
    std::vector<std::string> toasts()
    {
        std::vector<std::string> out;
        std::function<void(const View &)> walk = [&](const View &v) {
            if (auto *label = dynamic_cast<const Label *>(&v))
                out.push_back(label->text);
            for (const auto &child : v.subviews())
                walk(*child);
        };
        for (const auto &overlay : window->overlays())
            walk(*overlay);
        return out;
    }
    bool toastShown(const std::string &key)
    {
        for (const auto &t : toasts())
            if (t == platform::L(key))
                return true;
        return false;
    }
    std::string lastRangeOf(const std::string &method)
    {
        std::string range;
        for (const auto &r : sim.rtsp()->requests())
            if (r.method == method)
                for (const auto &[name, value] : r.headers)
                    if (name == "Range")
                        range = value;
        return range;
    }
    std::shared_ptr<Alert> visibleAlert()
    {
        return window->alerts().empty() ? nullptr : window->alerts().back();
    }

    std::unique_ptr<platform::gl::GlContext> ctx;
    std::unique_ptr<Window> window;
    std::shared_ptr<Screen> root;
    std::shared_ptr<std::atomic<int>> inserts;
    PlaybackEnvironment env;
    WcamFile file{0, WCAM_FILE_TYPE_VIDEO, "", 0};
    std::shared_ptr<RemotePlayerController> player;
    AppContextRef context;
    CameraFileDownloadMaker downloadMaker;
    std::function<void()> clearThumbnails;
};

}  // namespace remoteplayer
