// Streaming_FrameManager: the flow-control authority of one stream's frame queue. The queue
// asks it, per stream, whether a received frame may be stored and whether the application may
// take one out, and reports every frame that goes in or out: delivered, dropped, lost to a
// small buffer or removed by a reset, so that the bytes it counts are the bytes queued.
#pragma once

#include <cstdint>

namespace wcam {

class Streaming_FrameManager {
public:
    virtual ~Streaming_FrameManager() = default;

    /// 0 when a frame of the stream may be taken out; WCAM_ERR_TRY_AGAIN none yet,
    /// WCAM_ERR_NO_STREAM closed, WCAM_ERR_CACHING_PAUSED output paused while caching,
    /// WCAM_ERR_VIDEO_CLOSED/WCAM_ERR_AUDIO_CLOSED video/audio absent, disabled or ended.
    virtual int canGetFrame(bool isVideo) = 0;
    /// 0 when the frame may be stored; WCAM_ERR_TRY_AGAIN budget or window full,
    /// WCAM_ERR_OPERATION_FAILED beyond the range end, WCAM_ERR_NO_STREAM closed,
    /// WCAM_ERR_CACHING_PAUSED the camera stream is being paused,
    /// WCAM_ERR_VIDEO_CLOSED/WCAM_ERR_AUDIO_CLOSED stream absent or disabled.
    virtual int canPutFrame(bool isVideo, int64_t length, double npt) = 0;
    virtual void updateIncomeStreamStatus(bool isVideo, int64_t length, double npt) = 0;
    virtual void updateOutputStreamStatus(bool isVideo, int64_t length, double npt) = 0;
    /// The RTSP stream has closed: the manager refuses frames from now on.
    virtual void close() = 0;
    virtual void setPaused(bool paused, bool withEvents) = 0;
    virtual void setCachingTime(double time) = 0;
    /// Seconds of media between the last frame stored and the last taken out.
    virtual double getCachingDuration(bool isVideo) = 0;
    virtual int getResumeTime(double *time) = 0;
    /// A reset left `savedBytes` queued, from playTime (oldest) to cachingTime (newest).
    virtual void updateStatusInfo(bool isVideo, int64_t savedBytes, bool resume, double playTime,
                                  double cachingTime) = 0;
    /// The camera has answered a PLAY: the frames that follow are stored again (see
    /// Streaming_FrameQueue::cameraPlaying). This default has no pause to end.
    virtual void cameraPlaying() {}
    /// A seek leaves the place the pause and resume requests not yet sent were made for: they are
    /// dropped. This default sends none.
    virtual void dropPauseRequests() {}
    /// Ends the manager's own threads for good and joins them; afterwards it is closed. Never
    /// called from the stream's loop thread (a command may be waiting for a reply from it).
    virtual void shutdown() {}
};

}  // namespace wcam
