// The live preview's frame manager: byte budgets.
#include "streaming_frame_manager_live.h"

#include <wcam/wcam_error.h>

#include "sdk_log.h"
#include "streaming_media_control.h"

namespace wcam {

Streaming_FrameManagerLive::Streaming_FrameManagerLive(Streaming_MediaControl &control, bool hasAudio,
                                                       int64_t audioBudget, bool hasVideo, int64_t videoBudget)
    : control_(control)
{
    audio_.budget = audioBudget;
    audio_.enabled = hasAudio;
    video_.budget = videoBudget;
    video_.enabled = hasVideo;
}

int Streaming_FrameManagerLive::canGetFrame(bool isVideo)
{
    Stream &s = stream(isVideo);
    int absent = isVideo ? -85 : -86;
    if (s.saved > 0)
        return s.enabled ? 0 : absent;
    if (closed_) {
        s.enabled = false;
        return absent;
    }
    return -5;
}

int Streaming_FrameManagerLive::canPutFrame(bool isVideo, int64_t length, double)
{
    Stream &s = stream(isVideo);
    if (!s.enabled) {
        if (isVideo)
            sdkLog(kChannelRtp, kLevelError, "frame_manager_live", "stream closed.");
        return isVideo ? -85 : -86;
    }
    if (s.saved + length <= s.budget)
        return 0;
    sdkLog(kChannelRtp, kLevelError, "frame_manager_live", "put for %s sizes reaches the max: %ld",
           isVideo ? "video" : "audio", static_cast<long>(s.saved.load()));
    return -5;
}

void Streaming_FrameManagerLive::updateIncomeStreamStatus(bool isVideo, int64_t length, double npt)
{
    Stream &s = stream(isVideo);
    s.saved += length;
    s.inNpt = npt;
}

void Streaming_FrameManagerLive::updateOutputStreamStatus(bool isVideo, int64_t length, double npt)
{
    Stream &s = stream(isVideo);
    s.saved -= length;
    s.outNpt = npt;
}

double Streaming_FrameManagerLive::getCachingDuration(bool isVideo)
{
    const Stream &s = stream(isVideo);
    return s.inNpt - s.outNpt;
}

int Streaming_FrameManagerLive::getResumeTime(double *)
{
    return WCAM_ERR_NOT_AVAILABLE;
}

void Streaming_FrameManagerLive::updateStatusInfo(bool isVideo, int64_t savedBytes, bool, double, double)
{
    // A reset removed frames without taking them out: what is left is what counts, or the
    // budget would shrink for good with every reset. The npts stay those of the last frame in
    // and out (a reset's times are those of the request, not of the live stream).
    stream(isVideo).saved = savedBytes;
}

}  // namespace wcam
