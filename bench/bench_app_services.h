// What the benchmarks that drive the application's screens headless share: opening its services
// (strings, paths, settings, the photo library, notifications, the main queue bound to this thread)
// and looking at a grid's visible cells.
#pragma once

#include "grid/media_cell.h"

#include <tavrix_app/shell/app_delegate.h>

#include <platform/app_settings.h>
#include <platform/main_queue.h>
#include <platform/notifier.h>
#include <platform/paths.h>
#include <platform/photo_library.h>
#include <platform/services.h>
#include <platform/strings.h>
#include <platform/ui/window.h>
#include <platform/user_defaults.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace benchapp {

// The source tree whose resources the screens load: $TAVRIX_SOURCE_DIR, else the one this was built from.
inline std::filesystem::path sourceDir()
{
    const char *sourceEnv = std::getenv("TAVRIX_SOURCE_DIR");
    return sourceEnv && *sourceEnv ? std::filesystem::path(sourceEnv) : std::filesystem::path(TAVRIX_SOURCE_DIR_DEFAULT);
}

// Opens the services with `home` as the user's folder; `name` heads the message when it cannot.
// The caller registers the screens it drives afterwards.
inline bool openServices(const std::filesystem::path &home, const std::filesystem::path &source, const char *name)
{
    if (!platform::loadStrings(source / "resources/strings/en.json"))
        return false;
    platform::Paths::setResources(source / "resources");
    if (!platform::Paths::init(home.string()))
        return false;
    platform::Services services;
    services.userDefaults = std::make_shared<platform::UserDefaults>(home / "defaults.json");
    services.appSettings = std::make_shared<platform::AppSettings>(tavrix::appSettingDefaults(), home / "settings.json");
    std::string error;
    services.photoLibrary = platform::PhotoLibrary::open(home / "Photos", &error);
    if (!services.photoLibrary) {
        std::fprintf(stderr, "%s: cannot open the photo library: %s\n", name, error.c_str());
        return false;
    }
    services.notifier = std::make_shared<platform::Notifier>(home / "notifications");
    services.mainQueue = std::make_shared<platform::MainQueue>();
    platform::Services::install(std::move(services));  // once, as the application does
    platform::MainQueue::shared()->bindToCurrentThread();
    return true;
}

// The visible media cells; `all` tells whether each shows a picture.
inline int visibleMediaCells(platform::ui::Grid &grid, bool *all)
{
    int count = 0;
    *all = true;
    for (const auto &view : grid.visibleCells()) {
        auto cell = std::dynamic_pointer_cast<tavrix::MediaCell>(view);
        if (!cell)
            continue;
        ++count;
        if (!cell->lazeImageView->image)
            *all = false;
    }
    return count;
}

// Scrolls `grid` on by a screen; true when it already stood at its end.
inline bool scrollScreen(platform::ui::Grid &grid)
{
    const double end = std::max(0.0, grid.contentHeight() - grid.frame().height());
    const double y = grid.contentOffset().y;
    if (y >= end)
        return true;
    grid.setContentOffset({0, std::min(end, y + grid.frame().height())});
    return false;
}

// Keeps frames driven by hand to the frame driver's rate, as the window keeps them.
class FramePacer {
public:
    FramePacer(double intervalSeconds, std::chrono::steady_clock::time_point start)
        : interval_(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
              std::chrono::duration<double>(intervalSeconds))),
          next_(start)
    {
    }

    // Sleeps until the next frame is due.
    void waitForNextFrame()
    {
        next_ += interval_;
        const auto now = std::chrono::steady_clock::now();
        if (next_ > now)
            std::this_thread::sleep_until(next_);
        else
            next_ = now;  // a late frame: the next one a full interval on
    }

    // Waits as the window waits between frames: the main queue's tasks run as they are posted,
    // and when one asked the window for a draw (a thumbnail came) the next frame comes a quarter
    // interval after the last one (`lastFrame`, when it ended) at the earliest instead of at the
    // regular time; the regular frames then count from it. Returns the longest run of tasks in ms,
    // a main-thread stall as a frame's is. `regular`: the frame comes at its regular time (or
    // late), not early for a request.
    double waitForNextFrame(platform::MainQueue &queue, platform::ui::Window &window,
                            std::chrono::steady_clock::time_point lastFrame, bool *regular)
    {
        using Clock = std::chrono::steady_clock;
        next_ += interval_;
        const auto soonest = lastFrame + interval_ / 4;
        double longest = 0;
        for (;;) {
            const auto now = Clock::now();
            const auto until = window.drawRequested() ? std::min(next_, soonest) : next_;
            if (until <= now) {
                *regular = until >= next_;
                if (next_ < now || !*regular)
                    next_ = now;  // a late or an early frame: the regular ones count from it
                return longest;
            }
            queue.waitForWork(until - now);
            const auto ran = Clock::now();
            if (queue.runOnce() > 0)
                longest = std::max(longest, std::chrono::duration<double, std::milli>(Clock::now() - ran).count());
        }
    }

private:
    std::chrono::steady_clock::duration interval_;
    std::chrono::steady_clock::time_point next_;
};

}  // namespace benchapp
