// The stage the media browsers' tests show them on: the main queue bound to the test's thread, the
// resources, a GL context, the media library's screens registered, and a 640 x 320 window with a
// plain presenter at its root.
#pragma once

#include "media/media_context.h"
#include <media/library/media_library_controller.h>

#include <platform/gl/gl_context.h>
#include <platform/main_queue.h>
#include <platform/paths.h>
#include <platform/ui/widgets.h>
#include <platform/ui/window.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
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
        tavrix::registerMediaLibraryScreens(tavrix::installedContext(std::move(seams)));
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

    // Every shown button of `bars` (the browser's top and bottom bars) lies inside the window and
    // apart from the others, its title with room inside its border (at least `inset` points a
    // side, by the measurer the screens lay out with).
    void expectTitlesHaveRoom(const std::vector<std::shared_ptr<platform::ui::View>> &bars, double inset)
    {
        using namespace platform::ui;
        std::vector<std::pair<std::string, Rect>> placed;
        std::function<void(const View &, Point)> walk = [&](const View &view, Point origin) {
            if (view.hidden())
                return;
            const Rect frame = view.frame();
            const Point at{origin.x + frame.x(), origin.y + frame.y()};
            if (const auto *button = dynamic_cast<const Button *>(&view); button && !button->title.empty()) {
                const Size text = ToastCenter::measurer()->measure(button->title, button->fontSize, button->bold, 1e6);
                EXPECT_GE(frame.width(), text.width + 2 * inset) << "\"" << button->title << "\" touches its border";
                placed.push_back({button->title, makeRect(at.x, at.y, frame.width(), frame.height())});
            }
            for (const auto &child : view.subviews())
                walk(*child, at);
        };
        for (const auto &bar : bars)
            walk(*bar, Point{0, 0});
        const Size size = window->size();
        for (std::size_t i = 0; i < placed.size(); ++i) {
            const Rect &a = placed[i].second;
            EXPECT_TRUE(a.x() >= 0 && a.y() >= 0 && a.x() + a.width() <= size.width && a.y() + a.height() <= size.height)
                << "\"" << placed[i].first << "\" outside the window";
            for (std::size_t j = i + 1; j < placed.size(); ++j) {
                const Rect &b = placed[j].second;
                const bool apart = a.x() + a.width() <= b.x() || b.x() + b.width() <= a.x() ||
                                   a.y() + a.height() <= b.y() || b.y() + b.height() <= a.y();
                EXPECT_TRUE(apart) << "\"" << placed[i].first << "\" over \"" << placed[j].first << "\"";
            }
        }
    }

    std::unique_ptr<platform::gl::GlContext> ctx;
    std::unique_ptr<platform::ui::Window> window;
    std::shared_ptr<platform::ui::Screen> presenter;
};
