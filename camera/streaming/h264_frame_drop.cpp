// The H.264 drop-to-next-IDR state and its event 78 reports.
#include "h264_frame_drop.h"

#include <climits>
#include <cmath>

#include "sdk_log.h"
#include "stream_events.h"

namespace wcam {

namespace {

constexpr const char *kTag = "h264_frame_drop";

const char *tf(bool v) { return v ? "true" : "false"; }

// Values that reach an event's int must fit one: a hostile npt (huge, infinite or NaN) would
// make the conversion undefined.
int clampToInt(double v)
{
    // NaN maps to 0, and values outside the int range saturate: 1e12 gives INT_MAX.
    if (std::isnan(v))
        return 0;
    if (v >= double(INT_MAX))
        return INT_MAX;
    if (v <= double(INT_MIN))
        return INT_MIN;
    return int(v);
}

}  // namespace

// Truncates toward zero before clamping, so 12.9 gives 12 and -0.5 gives 0.
int wholeSecondsClamped(double seconds) { return clampToInt(std::trunc(seconds)); }

void H264FrameDrop::init(int sessionId, bool eventsOn, double frameRate, double startNpt)
{
    sessionId_ = sessionId;
    eventsOn_ = eventsOn;
    // A missing or hostile frame rate would make the interval infinite or negative.
    if (!(frameRate > 0) || !std::isfinite(frameRate))
        frameRate = 30;
    frameInterval_ = 1.0 / frameRate;
    lastNpt_ = startNpt;
    keepFrames_ = true;
    reason_ = kNone;
    dropNpt_ = 0;
    sdkLog(kChannelRtp, kLevelInfo, kTag, "contructor [%.4f, %.4f, %s]", frameRate, startNpt, tf(eventsOn));
}

bool H264FrameDrop::i_frame(const uint8_t *nal, int length, double npt)
{
    double gap = npt - lastNpt_;
    // A gap over one and a half intervals counts as lost frames; at 0.04 s the threshold is 0.06
    // s. For lastNpt_ 10.0 and npt 12.3, the event's int2 is 2 whole seconds / 0.04 = 50.
    if (gap > 1.5 * frameInterval_) {
        if (eventsOn_) {
            StreamEventParams p;
            p.int1 = 1;
            p.int2 = clampToInt(double(wholeSecondsClamped(gap)) / frameInterval_);
            p.double1 = lastNpt_;
            p.double2 = npt;
            p.double3 = frameInterval_;
            queueStreamEvent(kEventFrameDropStatistics, sessionId_, p);
            // Only the first gap of an episode records a reason and a drop time. Later gaps while
            // already dropping only queue the statistics event.
            if (keepFrames_) {
                reason_ = kGap;
                dropNpt_ = wholeSecondsClamped(npt);
                keepFrames_ = false;
            }
        } else {
            if (keepFrames_)
                sdkLog(kChannelRtp, kLevelWarn, kTag, "%d, This will never happen, please check the SDK frame manager.",
                       46);
            keepFrames_ = false;
        }
        sdkLog(kChannelRtp, kLevelInfo, kTag, "Check frame dropped from %s [%.4f, %.4f %.4f]",
               eventsOn_ ? "sink" : "queue", lastNpt_, npt, frameInterval_);
    }
    // lastNpt_ advances on every frame, kept or dropped, so each gap is measured from the previous
    // frame seen.
    lastNpt_ = npt;
    bool idr = isIDRFrame(nal, length);
    // The IDR test comes after the gap test, so a gap that lands on an IDR picture starts and ends
    // dropping in the same call, and that frame is kept.
    if (!keepFrames_ && idr) {
        // The end-of-episode event is queued only when a reason was recorded; double1 carries the
        // whole second at which dropping began.
        if (reason_ != kNone) {
            StreamEventParams p;
            p.int1 = reason_;
            p.double1 = dropNpt_;
            p.double2 = npt;
            queueStreamEvent(kEventFrameDropStatistics, sessionId_, p);
        } else {
            sdkLog(kChannelRtp, kLevelWarn, kTag, "%d, This will never happen, please check the SDK frame manager.", 78);
        }
        reason_ = kNone;
        dropNpt_ = 0;
        keepFrames_ = true;
        sdkLog(kChannelRtp, kLevelInfo, kTag, "a new i frame, frame dropped to true");
    }
    if (sdkLogLevelOff(kChannelRtp, kLevelVerbose) == 0)
        sdkLog(kChannelRtp, kLevelVerbose, kTag, "i_frame: %s, f_npt: %.4f, frm_not_drop: %s", tf(idr), npt,
               tf(keepFrames_));
    return keepFrames_;
}

void H264FrameDrop::markFrameDropped(bool fromSink, double npt)
{
    keepFrames_ = false;
    // The latest cause overwrites any reason already set; the next IDR passed to i_frame ends the
    // episode.
    reason_ = fromSink ? kRefused : kTooLate;
    dropNpt_ = wholeSecondsClamped(npt);
    sdkLog(kChannelRtp, kLevelInfo, kTag, "frame_dropped, frm_not_drop to false, reason: %d", reason_);
}

}  // namespace wcam
