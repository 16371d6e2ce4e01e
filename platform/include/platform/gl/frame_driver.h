// The per-frame loop of a GL screen: at the preferred rate, first the screen's update step, then
// its drawing. The window calls step() once per frame; tests call it directly.
#pragma once

#include <functional>

namespace platform::gl {

class FrameDriver {
public:
    FrameDriver(std::function<void()> update, std::function<void()> draw)
        : update_(std::move(update)), draw_(std::move(draw))
    {
    }

    int preferredFramesPerSecond() const { return fps_; }
    void setPreferredFramesPerSecond(int fps) { fps_ = fps > 0 ? fps : 30; }
    /// Seconds between two frames at the preferred rate.
    double frameInterval() const { return 1.0 / fps_; }

    /// One frame: update, then draw. Returns the number of frames run so far.
    long step()
    {
        if (update_)
            update_();
        if (draw_)
            draw_();
        return ++frames_;
    }
    long frames() const { return frames_; }

private:
    std::function<void()> update_;
    std::function<void()> draw_;
    int fps_ = 30;
    long frames_ = 0;
};

}  // namespace platform::gl
