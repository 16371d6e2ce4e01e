// PictureStallWatch: notices a stream whose pictures stop after they have started. A camera
// whose control connection still answers while its stream has gone quiet sends no error of any
// kind: without this the last picture stayed up for ever.
#pragma once

#include <platform/clock.h>

namespace tavrix {

class PictureStallWatch {
public:
    /// `clock` is the pump's (tests inject theirs); `limitSeconds` the time without a picture
    /// that counts as a stalled stream.
    PictureStallWatch(platform::Clock &clock, double limitSeconds)
        : clock_(clock), limit_(platform::seconds(limitSeconds))
    {
    }

    /// A picture came.
    void picture()
    {
        started_ = true;
        last_ = clock_.now();
    }
    /// No picture is due now (paused): the time without one starts again.
    void hold() { last_ = clock_.now(); }
    /// True once: pictures had started and none came for the limit since the last one (or hold).
    bool stalled()
    {
        if (!started_ || reported_ || clock_.now() - last_ < limit_)
            return false;
        reported_ = true;
        return true;
    }

private:
    platform::Clock &clock_;
    const platform::Duration limit_;
    platform::TimePoint last_{};
    bool started_ = false;
    bool reported_ = false;
};

}  // namespace tavrix
