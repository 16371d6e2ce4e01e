// WcamVideoPlayback and WcamVideoPlayback_pimpl: a camera file played as an RTSP stream, with
// pause, resume, seek and its length.
#include <wcam/wcam_error.h>
#include <wcam/wcam_video_playback.h>

#include <mutex>

#include "api_scope.h"
#include "mode_manager.h"
#include "sdk_log.h"
#include "streaming_media_client.h"
#include "wcam_session_pimpl.h"
#include "wcam_video_playback_pimpl.h"

using namespace wcam;

// Example: "Xfoo/a.mp4" becomes "/foo/a.mp4"; innerPlay turns the empty result for a short path
// into WCAM_ERR_INVALID_PATH.
std::string WcamVideoPlayback_pimpl::streamPathOf(const std::string &cameraPath)
{
    if (cameraPath.size() < 2)
        return {};
    return "/" + cameraPath.substr(1);
}

// Holds only the PTP-client mutex, not the frame mutexes, and always plays remotely with reserved
// 0 and audio on.
int WcamVideoPlayback_pimpl::play(const WcamFile &file)
{
    std::lock_guard ptp(session_->ptpClientMutex());
    ApiScope api("play", kChannelRtp);
    return innerPlay(file, 0, 0, true);
}

int WcamVideoPlayback_pimpl::innerPlay(const WcamFile &file, int reserved, int disableAudio, bool remote)
{
    // The camera must reach kModeStill, or already be in one of keepModes_, before any path is
    // built; on failure nothing is started and the flags stay as they were.
    if (int rc = session_->prepareCameraMode(kModeStill, keepModes_); rc != 0) {
        sdkLog(kChannelRtp, kLevelInfo, "C++ API", "API OUT: %s", "innerPlay");
        return rc;
    }
    sdkLog(kChannelRtp, kLevelInfo, "MediaPlayback", "in play, environment check ok");
    std::string path = streamPathOf(file.getPath());
    if (path.empty())
        return WCAM_ERR_INVALID_PATH;
    if (!remote)
        path = "file://" + path;
    StreamingMediaClient *client = session_->getStreamingClient();
    if (!client)
        return WCAM_ERR_NO_STREAM;
    const int rc = client->startMediaStream(path, 1, reserved, disableAudio, 1, 1);
    // A playback refused while the live view holds the stream (WCAM_ERR_STREAM_NOT_ALLOWED) must
    // not take over the preview's frames: the flags follow only a stream of our own.
    if (rc == WCAM_OK && client->isStreaming()) {
        // Sets the flag that isStreaming reports, and the mode manager learns that a playback, not
        // a live view, owns the stream; stop clears both.
        preview_.setStreaming(true);
        if (ModeManager *modes = session_->getModeManager())
            modes->setVideoPlaybackOn(true);
    }
    return rc;
}

// The shared teardown takes the audio-frame, video-frame and PTP-client mutexes itself; playback
// true also clears videoPlaybackOn.
int WcamVideoPlayback_pimpl::stop()
{
    return preview_.stopStream(kModeStill, keepModes_, true);
}

int WcamVideoPlayback_pimpl::getLength(double *seconds)
{
    std::lock_guard ptp(session_->ptpClientMutex());
    ApiScope api("getLength", kChannelRtp);
    // A null output is refused before the client is touched.
    if (!seconds)
        return WCAM_ERR_INVALID_ARGUMENT;
    StreamingMediaClient *client = session_->getStreamingClient();
    const int rc = client ? client->getLength(seconds) : WCAM_ERR_NO_STREAM;
    // On failure *seconds may hold nothing the client wrote, so the log shows 0.0 instead.
    sdkLog(kChannelRtp, kLevelInfo, "MediaPlayback", "video length: %f", rc == 0 ? *seconds : 0.0);
    return rc;
}

int WcamVideoPlayback_pimpl::pause()
{
    std::lock_guard ptp(session_->ptpClientMutex());
    ApiScope api("pause", kChannelRtp);
    StreamingMediaClient *client = session_->getStreamingClient();
    return client ? client->pause() : WCAM_ERR_NO_STREAM;
}

int WcamVideoPlayback_pimpl::resume()
{
    std::lock_guard ptp(session_->ptpClientMutex());
    ApiScope api("resume", kChannelRtp);
    StreamingMediaClient *client = session_->getStreamingClient();
    return client ? client->resume() : WCAM_ERR_NO_STREAM;
}

// The frame mutexes are taken first, in the session's order, and held through the camera exchange;
// frame calls only try the video-frame lock, so they return at once instead of blocking during the
// seek.
int WcamVideoPlayback_pimpl::seek(double seconds)
{
    std::lock_guard audio(session_->audioFrameMutex());
    std::lock_guard video(session_->videoFrameMutex());
    std::lock_guard ptp(session_->ptpClientMutex());
    ApiScope api("seek", kChannelRtp);
    StreamingMediaClient *client = session_->getStreamingClient();
    return client ? client->seek(seconds) : WCAM_ERR_NO_STREAM;
}

// ---- Public forwarding ----

int WcamVideoPlayback::play(WcamFile file) { return impl_->play(file); }
// Each public call forwards unchanged; play's by-value file is passed on by reference.
int WcamVideoPlayback::stop() { return impl_->stop(); }
bool WcamVideoPlayback::containsVideoStream() { return impl_->containsVideoStream(); }
bool WcamVideoPlayback::containsAudioStream() { return impl_->containsAudioStream(); }
int WcamVideoPlayback::getVideoFormat(WcamVideoFormat *format) { return impl_->getVideoFormat(format); }
int WcamVideoPlayback::getAudioFormat(WcamAudioFormat *format) { return impl_->getAudioFormat(format); }
int WcamVideoPlayback::getNextVideoFrame(WcamFrameBuffer *frame) { return impl_->getNextVideoFrame(frame); }
int WcamVideoPlayback::getNextAudioFrame(WcamFrameBuffer *frame) { return impl_->getNextAudioFrame(frame); }
int WcamVideoPlayback::getLength(double *seconds) { return impl_->getLength(seconds); }
int WcamVideoPlayback::pause() { return impl_->pause(); }
int WcamVideoPlayback::resume() { return impl_->resume(); }
int WcamVideoPlayback::seek(double seconds) { return impl_->seek(seconds); }
