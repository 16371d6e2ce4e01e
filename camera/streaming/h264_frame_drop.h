// H264FrameDrop: the frame-by-frame keep/drop decision of an H.264 stream. Once a frame is lost
// (a gap in the presentation times, a frame the queue refused, a frame dropped as too late)
// every following frame is dropped until the next IDR picture, so the decoder never gets a
// picture whose reference is missing. With events on, each episode is reported as event 78.
//
// Used by one thread at a time: the sink's by the receiving thread, the queue's by the
// application's video thread.
#pragma once

#include "frame_path.h"

namespace wcam {

class H264FrameDrop final : public h264_frame_drop_util {
public:
    /// Why dropping started (event 78's first integer when an IDR ends it).
    enum Reason : int { kNone = 0, kGap = 2, kRefused = 3, kTooLate = 4 };

    void init(int sessionId, bool eventsOn, double frameRate, double startNpt) override;
    bool i_frame(const uint8_t *nal, int length, double npt) override;
    void markFrameDropped(bool fromSink, double npt) override;

    bool keepFrames() const { return keepFrames_; }
    int reason() const { return reason_; }
    double frameInterval() const { return frameInterval_; }

private:
    int sessionId_ = 0;
    bool eventsOn_ = false;
    double lastNpt_ = 0;
    double frameInterval_ = 1.0 / 30;
    bool keepFrames_ = true;
    int reason_ = kNone;
    int dropNpt_ = 0;
};

/// Whole seconds of `seconds`, clamped to the int range (NaN gives 0).
int wholeSecondsClamped(double seconds);

}  // namespace wcam
