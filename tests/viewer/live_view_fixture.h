// The live view's end-to-end fixture: the camera simulator in-process on 127.0.0.1 behind the
// session object, the screen in the camera container of a window, a headless renderer, the main
// queue on a manual clock (camera work and the pump run in real time).
#pragma once

#include "app/test_context.h"
#include "app/camera_fixture.h"

#include <live/device_preview_controller.h>

#include <tavrix_app/camera_screens/camera_navigation_controller.h>

#include <mediagen/container_writer.h>
#include <mediagen/record_builder.h>

#include <platform/gl/gl_context.h>
#include <platform/log.h>
#include <platform/ui/window.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace liveview {

using namespace tavrix;
using namespace platform::ui;

// The sounds the screen played, by name.
class RecordingSounds : public platform::SoundPlayer {
public:
    void play(const std::string &name) override
    {
        std::lock_guard lock(mutex);
        played.push_back(name);
    }
    int count(const std::string &name)
    {
        std::lock_guard lock(mutex);
        return static_cast<int>(std::count(played.begin(), played.end(), name));
    }
    std::mutex mutex;
    std::vector<std::string> played;
};

constexpr int kW = 375, kH = 667;

// The window with its root screen; open() shows the live view in its camera container.
struct LiveView : CameraFixture {
    void SetUp() override
    {
        CameraFixture::SetUp();
        // The screen plays its sounds through its context; the rest is the installed services.
        sounds = std::make_shared<RecordingSounds>();
        auto given = std::make_shared<platform::Services>();
        given->soundPlayer = sounds;
        auto made = std::make_shared<AppContext>();
        made->services = given;
        context = completedContext(*made);
        platform::MainQueue::shared()->bindToCurrentThread();
        platform::Paths::setResources(sourceDir / "resources");
        sim.setObjectContent(31, mediagen::calibrationIni(mediagen::buildRecord()));  // CONFIG.INI
        sim.setPropertyValue(0xD7AB, (704u << 19) | (352u << 8) | 50u);                // H.264 704 x 352
        std::string error;
        ctx = platform::gl::GlContext::create(kW, kH, &error);
        ASSERT_TRUE(ctx) << error;
        window = std::make_unique<Window>(Size{kW, kH});
        window->makeKeyAndVisible();
        root = std::make_shared<Screen>("root");
        window->setRootScreen(root);
    }
    void TearDown() override
    {
        if (container) {
            container->deleConnectionListener();
            container->dismiss(false);
        }
        preview.reset();
        container.reset();
        drain();
        window.reset();
        ctx.reset();
        CameraFixture::TearDown();
    }
    // Connects and shows the live view as the connect screen does; true once it is ready.
    bool open()
    {
        if (!connect())
            return false;
        preview = std::make_shared<DevicePreviewController>(context);
        preview->setRenderType(RenderTypeVideo);
        container = std::make_shared<CameraNavigationController>(preview, context);
        container->addConnectionListener();
        root->present(container, false);
        return mainUntil([&] { return preview->isReady() && preview->picturesShown() >= 2; });
    }
    // Leaves with the back button and confirms, as the user does; true once the session is closed
    // and the camera side gone.
    ::testing::AssertionResult leave()
    {
        preview->backButton->tap();
        auto confirm = alertWith("confirm_disconnect_camera");
        if (!confirm)
            return ::testing::AssertionFailure() << "no leave confirmation";
        if (confirm->tag != 1)
            return ::testing::AssertionFailure() << "confirmation tag " << confirm->tag;
        confirm->click(1);
        if (!mainUntil([&] { return !session().hasLibrarySession(); }))
            return ::testing::AssertionFailure() << "the session still open";
        if (!pumpUntil([&] { return root->presentedScreen() == nullptr; }))
            return ::testing::AssertionFailure() << "the live view still shown";
        return ::testing::AssertionSuccess();
    }
    // Lets `seconds` pass on the main queue's clock, one step at a time.
    void pass(double seconds)
    {
        for (double t = 0; t < seconds - 1e-9; t += 0.25) {
            clock->advance(0.25);
            platform::MainQueue::shared()->runOnce();
        }
    }
    void drain()
    {
        for (int i = 0; i < 3; ++i) {
            platform::GlobalQueues::shared()->waitIdle();
            platform::MainQueue::shared()->runOnce();
        }
    }
    // As pass, with the camera answering in step: the camera calls asked by then have come back
    // before the clock moves on (the screen watches a camera it waits on, against this clock).
    void passAnswered(double seconds)
    {
        for (double t = 0; t < seconds - 1e-9; t += 0.25) {
            platform::GlobalQueues::shared()->waitIdle();
            platform::MainQueue::shared()->runOnce();
            clock->advance(0.25);
            platform::MainQueue::shared()->runOnce();
        }
    }
    std::string recentLog()
    {
        const std::vector<std::string> lines = liveLog.lines();
        std::string out;
        for (std::size_t i = lines.size() > 40 ? lines.size() - 40 : 0; i < lines.size(); ++i)
            out += lines[i] + "\n";
        return out;
    }
    bool logged(const std::string &text) { return liveLog.contains(text); }
    std::vector<std::string> visibleAlerts() { return visibleAlertMessages(*window); }
    bool alertShown(const std::string &key)
    {
        const auto shown = visibleAlerts();
        return std::find(shown.begin(), shown.end(), platform::L(key)) != shown.end();
    }
    std::shared_ptr<Alert> alertWith(const std::string &key)
    {
        for (const auto &a : window->alerts())
            if (a->isVisible() && a->message() == platform::L(key))
                return a;
        return nullptr;
    }

    platform::LogCapture liveLog;
    std::shared_ptr<RecordingSounds> sounds;
    AppContextRef context;
    std::unique_ptr<platform::gl::GlContext> ctx;
    std::unique_ptr<Window> window;
    std::shared_ptr<Screen> root;
    std::shared_ptr<DevicePreviewController> preview;
    std::shared_ptr<CameraNavigationController> container;
};

}  // namespace liveview
