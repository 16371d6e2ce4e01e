// WcamPreview: the camera's live view. Starting it puts the camera into the mode that belongs
// to the preview mode and opens the live stream; the caller then pulls video and audio frames,
// each on a thread of its own. A thin public object that forwards to its implementation.
#pragma once

#include <wcam/wcam_frame_buffer.h>
#include <wcam/wcam_stream_format.h>
#include <wcam/wcam_stream_param.h>

class WcamPreview_pimpl;

/// The preview modes the application asks for.
enum CameraPreviewMode : int {
    CAMERA_PREVIEW_MODE_PHOTO = 1,
    CAMERA_PREVIEW_MODE_VIDEO = 2,
    CAMERA_PREVIEW_MODE_TIMELAPSE_STILL = 3,
    CAMERA_PREVIEW_MODE_TIMELAPSE_VIDEO = 4,
};

/// Created by WcamSession::prepareSession around the session's implementation object and
/// deleted by WcamSession::destroySession; the caller never deletes it.
class WcamPreview {
public:
    explicit WcamPreview(WcamPreview_pimpl *impl) : impl_(impl) {}
    WcamPreview(const WcamPreview &) = delete;
    WcamPreview &operator=(const WcamPreview &) = delete;

    /// Brings the camera into the preview mode's camera mode and opens the live stream built from
    /// `param` (borrowed for the call). Returns 0 when this stream runs; WCAM_ERR_MODE_UNKNOWN to
    /// WCAM_ERR_MODE_CHANGE_FAILED when the camera cannot take the mode;
    /// WCAM_ERR_STREAM_NOT_ALLOWED when the camera refuses previews (0xD7FF is 0) or a file
    /// playback holds the stream; WCAM_ERR_INVALID_ARGUMENT for a null parameter; or the stream
    /// start's code. A failed start may leave the camera in the new mode.
    int start(WcamStreamParam *param, CameraPreviewMode mode, bool disableAudio);
    /// Stops the stream and brings the camera back to a mode without preview. The stream is torn
    /// down locally even when the mode change fails; the result is then the mode change's code,
    /// otherwise the stream stop's (WCAM_ERR_NO_STREAM when no stream ran).
    int stop();
    /// Switches the camera among the preview modes while the stream runs: 0 or a mode code.
    int changePreviewMode(CameraPreviewMode mode);
    /// Fills `format` (the caller's): 0, WCAM_ERR_NO_STREAM without a stream,
    /// WCAM_ERR_INVALID_ARGUMENT for null, WCAM_ERR_BUFFER_TOO_SMALL for codec data of 256 bytes or
    /// more, or the stream's code. H.264 gets the MIME type "video/avc". The format calls (and
    /// containsAudioStream) wait for a stop or a seek, which may last up to the camera's deadline.
    int getVideoFormat(WcamVideoFormat *format);
    /// Fills `format` (the caller's): 0, WCAM_ERR_NO_STREAM without a stream,
    /// WCAM_ERR_INVALID_ARGUMENT for null, or the stream's code.
    int getAudioFormat(WcamAudioFormat *format);
    /// False without a stream.
    bool containsAudioStream();
    /// Copies the next video frame into `frame` (the caller's): 0, WCAM_ERR_NO_STREAM without a
    /// stream, WCAM_ERR_INVALID_ARGUMENT for a null buffer or one without data area,
    /// WCAM_ERR_TRY_AGAIN none ready yet (or a stop or seek is under way: the frame calls never
    /// wait for one), WCAM_ERR_VIDEO_CLOSED the video ended, or the stream's code.
    int getNextVideoFrame(WcamFrameBuffer *frame);
    /// As getNextVideoFrame, the frame lent to `consume` (on this thread, before the call returns)
    /// instead of copied: the bytes are the library's own and valid until `consume` returns; the
    /// next frame waits until then. A frame of more than `maxSize` bytes is lost as one too large
    /// for getNextVideoFrame's buffer of that size. WCAM_ERR_INVALID_ARGUMENT without a consumer.
    int lendNextVideoFrame(int maxSize, const WcamFrameConsumer &consume);
    /// As getNextVideoFrame for audio; WCAM_ERR_AUDIO_CLOSED when the audio ended.
    int getNextAudioFrame(WcamFrameBuffer *frame);

private:
    WcamPreview_pimpl *impl_; // owned by the session's implementation
};
