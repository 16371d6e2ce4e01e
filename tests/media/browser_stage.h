// The stage the media browsers' tests show them on: the main queue bound to the test's thread, the
// resources, a GL context, the media library's screens registered, and a 640 x 320 window with a
// plain presenter at its root.
#pragma once

#include <media/library/media_library_controller.h>

#include <platform/gl/gl_context.h>
#include <platform/main_queue.h>
#include <platform/paths.h>
#include <platform/ui/window.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

struct BrowserStage {
    // Call from SetUp through ASSERT_NO_FATAL_FAILURE; the library's screens are made with `seams`.
    void openBrowserStage(const std::filesystem::path &sourceDir, tavrix::AppSeamsRef seams = nullptr)
    {
        platform::MainQueue::shared()->bindToCurrentThread();
        platform::Paths::setResources(sourceDir / "resources");
        std::string error;
        ctx = platform::gl::GlContext::create(640, 320, &error);
        ASSERT_TRUE(ctx) << error;
        tavrix::registerMediaLibraryScreens(std::move(seams));
        window = std::make_unique<platform::ui::Window>(platform::ui::Size{640, 320});
        window->makeKeyAndVisible();
        presenter = std::make_shared<platform::ui::Screen>("Presenter");
        window->setRootScreen(presenter);
    }
    std::vector<std::string> alertTexts()
    {
        std::vector<std::string> out;
        for (const auto &a : window->alerts())
            out.push_back(a->message());
        return out;
    }

    std::unique_ptr<platform::gl::GlContext> ctx;
    std::unique_ptr<platform::ui::Window> window;
    std::shared_ptr<platform::ui::Screen> presenter;
};
