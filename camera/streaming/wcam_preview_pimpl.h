// WcamPreview_pimpl: the implementation behind WcamPreview. It picks the camera mode for a
// preview mode, opens and closes the live stream through the session's streaming client and
// hands out formats and frames; the video playback reuses its format, frame and teardown parts.
//
// Locks: the session's mutexes in its one order, audio frame -> video frame -> PTP client, each
// held by a scoped guard. Audio calls take only the audio-frame mutex, video calls only the
// video-frame mutex (the frame calls only try it: a stop or a seek holds it through a camera
// exchange); start and changePreviewMode the PTP-client mutex; stop all three.
#pragma once

#include <atomic>
#include <vector>

#include <wcam/wcam_frame_buffer.h>
#include <wcam/wcam_stream_format.h>
#include <wcam/wcam_stream_param.h>

class WcamSession_pimpl;

class WcamPreview_pimpl {
public:
    explicit WcamPreview_pimpl(WcamSession_pimpl *session) : session_(session) {}
    virtual ~WcamPreview_pimpl() = default;
    WcamPreview_pimpl(const WcamPreview_pimpl &) = delete;
    WcamPreview_pimpl &operator=(const WcamPreview_pimpl &) = delete;

    int start(WcamStreamParam *param, int previewMode, bool disableAudio);
    int stop();
    /// After the camera announced the link's loss (on the event thread): ends the stream locally
    /// and clears the flags without a mode change, and without the PTP-client lock, which an API
    /// call may hold while it waits for this very delivery to finish.
    void stopAfterLoss();
    int changePreviewMode(int previewMode);

    int getVideoFormat(WcamVideoFormat *format);
    int getAudioFormat(WcamAudioFormat *format);
    bool containsVideoStream();
    bool containsAudioStream();
    int getNextVideoFrame(WcamFrameBuffer *frame);
    int lendNextVideoFrame(int maxSize, const WcamFrameConsumer &consume);
    int getNextAudioFrame(WcamFrameBuffer *frame);

    /// The camera mode that serves a preview mode; 0xFFBF when the camera's modes are unreadable.
    int getCameraModeForPreviewMode(int previewMode);
    /// True when the camera offers neither time-lapse ready mode (9, 10) or its modes are unreadable.
    bool isOldTimelapseFw();

    /// The shared teardown of the live view and the playback: takes the three session mutexes in
    /// order, asks for `expectedMode` (unless the camera is in one of `keepModes`), stops the
    /// stream whatever the mode change answered, clears the flags (`videoPlaybackOn` too when
    /// `playback`), and returns the mode change's failure or else the stop's result.
    int stopStream(int expectedMode, const std::vector<int> &keepModes, bool playback);
    /// Stops the client's stream and clears the stream's flags (the playback flag too when asked);
    /// the caller holds the frame locks. The client's stop result.
    int endStreamLocked(bool playback);

    bool isStreaming() const { return streaming_; }
    void setStreaming(bool on) { streaming_ = on; }
    int getStreamWidth() const { return width_; }
    int getStreamHeight() const { return height_; }

    WcamSession_pimpl *session() const { return session_; }

private:
    WcamSession_pimpl *session_; // the owning session
    /// Camera modes in which stopping the live view needs no mode change.
    const std::vector<int> stopList_ = {3, 17, 1, 7, 9, 8, 10};
    std::atomic<bool> streaming_{false};
    std::atomic<int> width_{0};
    std::atomic<int> height_{0};
};
