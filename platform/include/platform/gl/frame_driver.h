// The per-frame loop of a GL screen: at the preferred rate, first the screen's update step, then
// its drawing. The window calls step() once per frame; tests call it directly.
//
// A screen whose picture changed between frames (a live picture arrived) asks for a draw: the
// host then runs the next frame soon after the last one instead of a whole frame interval later,
// so the picture is not left waiting for the regular tick. Requests are only noted here; when
// frames run stays the host's choice (tests that step by hand see no change).
#pragma once

#include <chrono>
#include <functional>

namespace platform::gl {

class FrameDriver {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    FrameDriver(std::function<void()> update, std::function<void()> draw)
        : update_(std::move(update)), draw_(std::move(draw))
    {
    }

    int preferredFramesPerSecond() const { return fps_; }
    void setPreferredFramesPerSecond(int fps) { fps_ = fps > 0 ? fps : 30; }
    /// Seconds between two frames at the preferred rate.
    double frameInterval() const { return 1.0 / fps_; }

    /// Asks for the next frame to run soon (main thread); the next step() answers it.
    void requestDraw() { drawRequested_ = true; }
    bool drawRequested() const { return drawRequested_; }
    /// When the host should run the next frame, the last one having run at `lastFrame`: one frame
    /// interval later, or a quarter of one when a draw was requested. The quarter keeps a stream
    /// of requests from drawing more than four times the preferred rate. After a frame that
    /// answered a request the regular one waits a quarter interval longer, so that a stream's
    /// next picture, a little late, brings its own frame instead of following a regular one
    /// that showed nothing new.
    TimePoint nextFrameDue(TimePoint lastFrame) const
    {
        const double quarters = drawRequested_ ? 1 : lastAnsweredRequest_ ? 5 : 4;
        const std::chrono::duration<double> interval(frameInterval() * quarters / 4);
        return lastFrame + std::chrono::duration_cast<TimePoint::duration>(interval);
    }

    /// One frame: update, then draw. Returns the number of frames run so far.
    long step()
    {
        lastAnsweredRequest_ = drawRequested_;
        drawRequested_ = false;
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
    bool drawRequested_ = false;
    bool lastAnsweredRequest_ = false;
};

}  // namespace platform::gl
