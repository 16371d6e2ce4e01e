// WcamVideoPlayback: playback of a video file that lies on the camera, streamed over RTSP and
// pulled frame by frame as the live view is. A thin public object that forwards to its
// implementation.
#pragma once

#include <wcam/wcam_file.h>
#include <wcam/wcam_frame_buffer.h>
#include <wcam/wcam_stream_format.h>

class WcamVideoPlayback_pimpl;

/// Created by WcamSession::prepareSession around the session's implementation object and
/// deleted by WcamSession::destroySession; the caller never deletes it.
class WcamVideoPlayback {
public:
    explicit WcamVideoPlayback(WcamVideoPlayback_pimpl *impl) : impl_(impl) {}
    WcamVideoPlayback(const WcamVideoPlayback &) = delete;
    WcamVideoPlayback &operator=(const WcamVideoPlayback &) = delete;

    /// Streams `file` from the camera (the camera is first brought to mode 3 unless it is in 3 or
    /// 2). Returns 0 when this playback runs; WCAM_ERR_MODE_UNKNOWN to WCAM_ERR_MODE_CHANGE_FAILED
    /// mode codes; WCAM_ERR_INVALID_PATH for a path under 2 characters; WCAM_ERR_STREAM_NOT_ALLOWED
    /// while the live view holds the stream; or the stream start's code.
    int play(WcamFile file);
    /// Stops the playback. The stream is torn down locally even when the mode change fails; the
    /// result is then the mode change's code, otherwise the stream stop's (WCAM_ERR_NO_STREAM
    /// without one).
    int stop();
    bool containsVideoStream();
    bool containsAudioStream();
    /// As WcamPreview::getVideoFormat; the size is the stream's own.
    int getVideoFormat(WcamVideoFormat *format);
    int getAudioFormat(WcamAudioFormat *format);
    /// As WcamPreview's frame calls; WCAM_ERR_VIDEO_CLOSED / WCAM_ERR_AUDIO_CLOSED once the file
    /// has played to its end.
    int getNextVideoFrame(WcamFrameBuffer *frame);
    int getNextAudioFrame(WcamFrameBuffer *frame);
    /// The file's length in seconds into `seconds`: 0, WCAM_ERR_NOT_AVAILABLE unknown,
    /// WCAM_ERR_INVALID_ARGUMENT null, or WCAM_ERR_NO_STREAM without a stream.
    int getLength(double *seconds);
    /// Pause and resume the camera's stream: 0 or the stream's code (WCAM_ERR_NO_STREAM without
    /// one).
    int pause();
    int resume();
    /// Restarts the stream at `seconds`: 0 or the stream's code (WCAM_ERR_NO_STREAM without one).
    int seek(double seconds);

private:
    WcamVideoPlayback_pimpl *impl_; // owned by the session's implementation
};
