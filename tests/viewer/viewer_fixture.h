// Shared set-up of the renderer tests: a manual-clock main queue, a data folder, the resources
// from the source tree, a scripted motion source (the controllers' through their context), a
// headless GL context, and a controller that records its fetch results.
#pragma once

#include "app/test_context.h"
#include <viewer/base_gl_controller.h>
#include "platform/temp_dir.h"

#include <mediagen/container_writer.h>
#include <mediagen/fisheye_renderer.h>
#include <mediagen/record_builder.h>

#include <platform/gl/gl_context.h>
#include <platform/log.h>
#include <platform/main_queue.h>
#include <platform/motion/motion_source.h>
#include <platform/paths.h>
#include <platform/services.h>
#include <platform/ui/device.h>
#include <platform/user_defaults.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

namespace viewertest {

class TestController : public tavrix::BaseGLController {
public:
    using BaseGLController::BaseGLController;
    void fetchDataFeedBack(bool success) override
    {
        results.push_back(success);
        BaseGLController::fetchDataFeedBack(success);
    }
    std::vector<bool> results;
};

/// The record buffer of a media item: the stored record at its start, PANO_MARK_DATA_LENGTH bytes.
inline std::vector<uint8_t> recordBuffer(const PanoCalibration &cal)
{
    mediagen::RecordSpec spec;
    spec.lensData = mediagen::lensDataBytes(cal);
    mediagen::Bytes record = mediagen::buildRecord(spec);
    std::vector<uint8_t> buffer(8000, 0);
    std::copy(record.begin(), record.begin() + static_cast<long>(std::min<std::size_t>(record.size(), 8000)), buffer.begin());
    return buffer;
}

template <int W = 640, int H = 320>
struct ViewerFixtureT : ::testing::Test {
    static constexpr int kWidth = W, kHeight = H;

    void SetUp() override
    {
        clock = std::make_shared<platform::ManualClock>();
        ASSERT_TRUE(platform::Paths::init(temp.path.string()));
        const char *source = std::getenv("TAVRIX_SOURCE_DIR");
        ASSERT_TRUE(source) << "TAVRIX_SOURCE_DIR is not set";
        platform::Paths::setResources(std::filesystem::path(source) / "resources");
        services.mainQueue = std::make_shared<platform::MainQueue>(clock);
        services.userDefaults = std::make_shared<platform::UserDefaults>(temp.path / "defaults.json");
        motion = std::make_shared<platform::motion::ScriptedMotionSource>();
        services.motionSource = motion;  // the screens not made by makeController
        reinstallServices();
        platform::MainQueue::shared()->bindToCurrentThread();
        std::string error;
        ctx = platform::gl::GlContext::create(W, H, &error);
        ASSERT_TRUE(ctx) << error;
    }
    void TearDown() override
    {
        controllers.clear();
        platform::Services::uninstall();
    }
    /// Makes `services` (changed by the test) current in place of the installed value. Only where
    /// no thread uses services.
    void reinstallServices()
    {
        platform::Services::uninstall();
        platform::Services::install(services);
    }
    /// Gives the controllers made from here on `source` as their motion source.
    void useMotion(std::shared_ptr<platform::motion::ScriptedMotionSource> source) { motion = std::move(source); }

    /// A controller's context: `motion` as its motion source, the rest the installed services.
    tavrix::AppContextRef controllerContext() const
    {
        auto given = std::make_shared<platform::Services>();
        given->motionSource = motion;
        auto context = std::make_shared<tavrix::AppContext>();
        context->services = given;
        return tavrix::completedContext(*context);
    }

    std::shared_ptr<TestController> makeController(int renderType, platform::ui::Size viewSize = {W, H})
    {
        auto c = std::make_shared<TestController>("panorama", controllerContext());
        c->setRenderType(renderType);
        c->mGLView = std::make_shared<platform::ui::GlView>("glView", platform::ui::Rect{{0, 0}, viewSize});
        c->glViewSize = viewSize;
        c->view();
        controllers.push_back(c);
        return c;
    }

    /// Runs the main queue until the controller has had `count` fetch results.
    bool waitResults(TestController &c, std::size_t count)
    {
        return platform::MainQueue::shared()->runUntil([&] { return c.results.size() >= count; }, std::chrono::seconds(60));
    }

    bool logged(const std::string &needle) { return capturedLog.contains(needle); }

    platform::LogCapture capturedLog{platform::LogCapture::Quiet};  // first: the members log as they go
    TempDir temp;
    std::shared_ptr<platform::ManualClock> clock;
    platform::Services services;  // installed in SetUp, uninstalled in TearDown
    std::shared_ptr<platform::motion::ScriptedMotionSource> motion;
    std::unique_ptr<platform::gl::GlContext> ctx;
    std::vector<std::shared_ptr<TestController>> controllers;  // released before the context
};

using ViewerFixture = ViewerFixtureT<>;

}  // namespace viewertest
