// When a window's regular frames may slow down: a screen that has stood still for a while (no
// input, no main-queue task, nothing moving, no draw asked for) draws the same picture every
// frame, so the host then draws it only now and then instead of 30 times a second, and an idle
// album screen does not keep a core busy. Anything that happens brings the regular frames back.
#pragma once

#include <chrono>

namespace platform::ui {

class IdleFrames {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    /// Quiet frames before the pause: the widgets' pressed and hovered states settle in a few
    /// frames after the last input.
    static constexpr int kSettleFrames = 10;
    /// The frame interval while paused: a change nothing reported still shows within it.
    static constexpr std::chrono::milliseconds kIdleInterval{500};

    /// A frame ran; `quiet` when nothing happened since the one before (no input, no task) and
    /// the window was at rest.
    void frameRan(bool quiet) { quietFrames_ = quiet ? quietFrames_ + 1 : 0; }
    /// Something happened between frames (input, a task ran): the next frame is a regular one.
    void wake() { quietFrames_ = 0; }
    bool paused() const { return quietFrames_ >= kSettleFrames; }

    /// When the next frame is due, the last one having run at `lastFrame` and the regular one
    /// being due at `regular`.
    TimePoint nextFrameDue(TimePoint lastFrame, TimePoint regular) const
    {
        if (!paused())
            return regular;
        const TimePoint idle = lastFrame + kIdleInterval;
        return idle > regular ? idle : regular;
    }

private:
    int quietFrames_ = 0;
};

}  // namespace platform::ui
