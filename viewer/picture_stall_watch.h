// PictureStallWatch: notices a stream whose pictures never start or stop after they have
// started. A camera whose control connection still answers while its stream has gone quiet (or
// never sends a picture at all) sends no error of any kind: without this the screen stayed black,
// or the last picture stayed up, for ever.
#pragma once

#include <platform/clock.h>

namespace tavrix {

class PictureStallWatch {
public:
    /// Armed at construction: make it when the stream is asked to play. `clock` is the pump's
    /// (tests inject theirs); `firstLimitSeconds` the time to the first picture, `limitSeconds`
    /// the time between pictures after it, that count as a stalled stream.
    PictureStallWatch(platform::Clock &clock, double firstLimitSeconds, double limitSeconds)
        : clock_(clock), firstLimit_(platform::seconds(firstLimitSeconds)), limit_(platform::seconds(limitSeconds)),
          last_(clock.now())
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
    /// True once: no first picture within the first limit since the start (or hold), or none
    /// within the limit since the last one (or hold).
    bool stalled()
    {
        if (reported_ || clock_.now() - last_ < (started_ ? limit_ : firstLimit_))
            return false;
        reported_ = true;
        return true;
    }
    /// Whether a picture has come.
    bool hadPicture() const { return started_; }
    /// How long no picture has come (since the start, the last picture or hold).
    platform::Duration quiet() const { return clock_.now() - last_; }

private:
    platform::Clock &clock_;
    const platform::Duration firstLimit_;
    const platform::Duration limit_;
    platform::TimePoint last_;
    bool started_ = false;
    bool reported_ = false;
};

}  // namespace tavrix
