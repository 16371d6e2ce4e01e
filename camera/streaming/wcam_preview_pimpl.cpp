// WcamPreview and WcamPreview_pimpl: the live view's start and stop, its camera modes, and the
// format and frame hand-out shared with the video playback.
//
// Index: ---- Camera modes ---- / ---- Start and stop ---- / ---- Formats and frames ----
//        ---- Public forwarding ----
#include <wcam/wcam_camera_property.h>
#include <wcam/wcam_error.h>
#include <wcam/wcam_preview.h>

#include <algorithm>
#include <mutex>
#include <string>

#include "api_scope.h"
#include "media_video_format.h"
#include "mode_manager.h"
#include "property_util.h"
#include "sdk_log.h"
#include "streaming_media_client.h"
#include "wcam_preview_pimpl.h"
#include "wcam_session_pimpl.h"

using namespace wcam;

namespace {

bool contains(const std::vector<int> &modes, int mode)
{
    return std::find(modes.begin(), modes.end(), mode) != modes.end();
}

} // namespace

// ---- Camera modes ----

int WcamPreview_pimpl::getCameraModeForPreviewMode(int previewMode)
{
    std::vector<int> offered;
    ModeManager *modes = session_->getModeManager();
    int cameraMode = kModeUnknown;
    if (modes && modes->getSupportedCameraModes(offered) == 0) {
        switch (previewMode) {
        case 4:
            cameraMode = contains(offered, kModeTimelapseVideoReady) ? kModeTimelapseVideoReady : kModeVideo;
            break;
        case 3:
            cameraMode = contains(offered, kModeTimelapseStillReady) ? kModeTimelapseStillReady : kModeStill;
            break;
        case 2:
            cameraMode = kModeVideo;
            break;
        default:
            cameraMode = kModeStill;
            break;
        }
    }
    sdkLog(kChannelRtp, kLevelInfo, "preview", "preview mode: %d, camera mode: %d", previewMode, cameraMode);
    return cameraMode;
}

bool WcamPreview_pimpl::isOldTimelapseFw()
{
    std::vector<int> offered;
    ModeManager *modes = session_->getModeManager();
    if (!modes || modes->getSupportedCameraModes(offered) != 0) {
        sdkLog(kChannelRtp, kLevelError, "Preview", "get supported cameraMode error");
        return true;
    }
    if (!contains(offered, kModeTimelapseVideoReady) && !contains(offered, kModeTimelapseStillReady)) {
        sdkLog(kChannelRtp, kLevelInfo, "Preview", "old timelpase fw");
        return true;
    }
    sdkLog(kChannelRtp, kLevelInfo, "Preview", "contains new timelpase mode, new FW");
    return false;
}

int WcamPreview_pimpl::changePreviewMode(int previewMode)
{
    ApiScope api("changePreviewMode", kChannelRtp);
    sdkLog(kChannelRtp, kLevelInfo, "preview", "preview mode: %d", previewMode);
    std::lock_guard ptp(session_->ptpClientMutex());
    return session_->changeCameraMode(getCameraModeForPreviewMode(previewMode));
}

// ---- Start and stop ----

int WcamPreview_pimpl::start(WcamStreamParam *param, int previewMode, bool disableAudio)
{
    ApiScope api("start", kChannelRtp);
    if (!param)
        return WCAM_ERR_INVALID_ARGUMENT;
    ApiScope priv("start_priv", kChannelRtp);
    sdkLog(kChannelRtp, kLevelInfo, "preview", "preview mode: %d, disable audio: %d", previewMode, int(disableAudio));

    {
        std::lock_guard ptp(session_->ptpClientMutex());
        const int target = getCameraModeForPreviewMode(previewMode);
        // Current modes in which the camera already serves this preview.
        std::vector<int> keep;
        switch (target) {
        case kModeVideo:
            keep = {kModeRecording};
            if (isOldTimelapseFw())
                keep.push_back(kModeTimelapseVideoRunning);
            break;
        case kModeStill:
            if (isOldTimelapseFw())
                keep = {kModeTimelapseStillRunning};
            break;
        case kModeTimelapseStillReady:
            keep = {kModeTimelapseStillRunning};
            break;
        case kModeTimelapseVideoReady:
            keep = {kModeTimelapseVideoRunning};
            break;
        default:
            break;
        }
        if (int rc = session_->prepareCameraMode(target, keep); rc != 0)
            return rc;
    }

    // The permission read takes the PTP-client mutex itself.
    CameraCapability *capability = session_->getCapability();
    if (capability && capability->supportProperty(WCAM_PROPERTY_PREVIEW_PERMISSION)) {
        uint32_t allowed = 0;
        if (int rc = PropertyUtil::readUint32(session_, WCAM_PROPERTY_PREVIEW_PERMISSION, allowed); rc != 0)
            return rc;
        if (allowed == 0) {
            sdkLog(kChannelRtp, kLevelError, "preview", "camera refuses the preview");
            return WCAM_ERR_STREAM_NOT_ALLOWED;
        }
    }

    std::lock_guard ptp(session_->ptpClientMutex());
    StreamingMediaClient *client = session_->getStreamingClient();
    int rc = WCAM_ERR_NO_STREAM;
    if (client) {
        const std::string path = param->getURL();
        rc = client->startMediaStream(path, 0, 0, disableAudio ? 1 : 0, 1, 1);
    }
    // Only this stream running makes the live view's flags true: a start the client refused
    // (a playback holds the stream) or one that did not come up leaves them as they were.
    if (rc == WCAM_OK && client->isStreaming()) {
        streaming_ = true;
        if (ModeManager *modes = session_->getModeManager())
            modes->setMediaStreamOn(true);
    }
    width_ = param->getWidth();
    height_ = param->getHeight();
    return rc;
}

int WcamPreview_pimpl::stop()
{
    return stopStream(kModeStill, stopList_, false);
}

void WcamPreview_pimpl::stopAfterLoss()
{
    std::lock_guard audio(session_->audioFrameMutex());
    std::lock_guard video(session_->videoFrameMutex());
    ApiScope api("stopAfterLoss", kChannelRtp);
    endStreamLocked(true); // whatever ran, the link is gone
}

int WcamPreview_pimpl::endStreamLocked(bool playback)
{
    StreamingMediaClient *client = session_->getStreamingClient();
    const int rc = client ? client->stopMediaStream() : WCAM_ERR_NO_STREAM;
    streaming_ = false;
    width_ = 0;
    height_ = 0;
    if (ModeManager *modes = session_->getModeManager()) {
        modes->setMediaStreamOn(false);
        if (playback)
            modes->setVideoPlaybackOn(false);
    }
    return rc;
}

int WcamPreview_pimpl::stopStream(int expectedMode, const std::vector<int> &keepModes, bool playback)
{
    std::lock_guard audio(session_->audioFrameMutex());
    std::lock_guard video(session_->videoFrameMutex());
    std::lock_guard ptp(session_->ptpClientMutex());
    ApiScope api("stop", kChannelRtp);

    // A camera that cannot change its mode (dead link, unknown mode) must not keep the stream's
    // thread and sockets alive: the stream is torn down here whatever the mode change answered.
    const int modeRc = session_->prepareCameraMode(expectedMode, keepModes);
    if (modeRc != 0)
        sdkLog(kChannelRtp, kLevelError, "preview", "mode change before stop failed: %d", modeRc);
    const int rc = endStreamLocked(playback);
    return modeRc != 0 ? modeRc : rc;
}

// ---- Formats and frames ----
//
// A stop and a seek hold the frame locks through their exchanges with the camera (a mode change,
// a PAUSE and PLAY, a stream opened again), which last up to the camera's deadline. The frame
// calls, polled by the threads that draw and play, do not wait for them: they only try the lock
// and answer WCAM_ERR_TRY_AGAIN while it is held. The format and stream queries, asked once per
// stream, wait for it.

int WcamPreview_pimpl::getVideoFormat(WcamVideoFormat *format)
{
    ApiScope api("getVideoFormat", kChannelRtp);
    if (!streaming_)
        return WCAM_ERR_NO_STREAM;
    if (!format)
        return WCAM_ERR_INVALID_ARGUMENT;
    std::lock_guard video(session_->videoFrameMutex());
    StreamingMediaClient *client = session_->getStreamingClient();
    if (!client)
        return WCAM_ERR_NO_STREAM;
    MediaVideoFormat media;
    if (int rc = client->getVideoFormat(&media); rc != 0)
        return rc;
    if (media.getCodec() == 41)
        format->setMineType("video/avc");
    const int w = width_, h = height_;
    if (w != 0 && h != 0) {
        format->setVideoW(w);
        format->setVideoH(h);
    } else {
        format->setVideoW(media.getWidth());
        format->setVideoH(media.getHeight());
    }
    format->setCodec(media.getCodec());
    if (media.getCsd0Size() > 0)
        if (int rc = format->setCsd_0(media.getCsd0(), media.getCsd0Size()); rc != 0)
            return rc;
    if (media.getCsd1Size() > 0)
        if (int rc = format->setCsd_1(media.getCsd1(), media.getCsd1Size()); rc != 0)
            return rc;
    return WCAM_OK;
}

int WcamPreview_pimpl::getAudioFormat(WcamAudioFormat *format)
{
    ApiScope api("getAudioFormat", kChannelRtp);
    if (!streaming_)
        return WCAM_ERR_NO_STREAM;
    if (!format)
        return WCAM_ERR_INVALID_ARGUMENT;
    std::lock_guard audio(session_->audioFrameMutex());
    StreamingMediaClient *client = session_->getStreamingClient();
    if (!client)
        return WCAM_ERR_NO_STREAM;
    WcamAudioFormat stream;
    if (int rc = client->getAudioFormat(&stream); rc != 0)
        return rc;
    format->setCodec(stream.getCodec());
    format->setFrequency(stream.getFrequency());
    format->setNChannels(stream.getNChannels());
    format->setSampleBits(stream.getSampleBits());
    return WCAM_OK;
}

bool WcamPreview_pimpl::containsVideoStream()
{
    ApiScope api("containsVideoStream", kChannelRtp);
    if (!streaming_)
        return false;
    std::lock_guard video(session_->videoFrameMutex());
    StreamingMediaClient *client = session_->getStreamingClient();
    return client && client->containsVideoStream();
}

bool WcamPreview_pimpl::containsAudioStream()
{
    ApiScope api("containsAudioStream", kChannelRtp);
    if (!streaming_)
        return false;
    std::lock_guard audio(session_->audioFrameMutex());
    StreamingMediaClient *client = session_->getStreamingClient();
    return client && client->containsAudioStream();
}

int WcamPreview_pimpl::getNextVideoFrame(WcamFrameBuffer *frame)
{
    if (!streaming_)
        return WCAM_ERR_NO_STREAM;
    if (!frame || !frame->getBuffer())
        return WCAM_ERR_INVALID_ARGUMENT;
    std::unique_lock video(session_->videoFrameMutex(), std::try_to_lock);
    if (!video.owns_lock())
        return WCAM_ERR_TRY_AGAIN;  // a stop or a seek: ask again after it
    StreamingMediaClient *client = session_->getStreamingClient();
    return client ? client->getNextVideoFrame(frame) : WCAM_ERR_NO_STREAM;
}

int WcamPreview_pimpl::lendNextVideoFrame(int maxSize, const WcamFrameConsumer &consume)
{
    if (!streaming_)
        return WCAM_ERR_NO_STREAM;
    if (!consume)
        return WCAM_ERR_INVALID_ARGUMENT;
    // Held through the consumer: the stream (and the frame lent from it) outlasts the call.
    std::unique_lock video(session_->videoFrameMutex(), std::try_to_lock);
    if (!video.owns_lock())
        return WCAM_ERR_TRY_AGAIN;
    StreamingMediaClient *client = session_->getStreamingClient();
    return client ? client->lendNextVideoFrame(maxSize, consume) : WCAM_ERR_NO_STREAM;
}

int WcamPreview_pimpl::getNextAudioFrame(WcamFrameBuffer *frame)
{
    if (!streaming_)
        return WCAM_ERR_NO_STREAM;
    if (!frame || !frame->getBuffer())
        return WCAM_ERR_INVALID_ARGUMENT;
    std::unique_lock audio(session_->audioFrameMutex(), std::try_to_lock);
    if (!audio.owns_lock())
        return WCAM_ERR_TRY_AGAIN;
    StreamingMediaClient *client = session_->getStreamingClient();
    return client ? client->getNextAudioFrame(frame) : WCAM_ERR_NO_STREAM;
}

// ---- Public forwarding ----

int WcamPreview::start(WcamStreamParam *param, CameraPreviewMode mode, bool disableAudio)
{
    return impl_->start(param, mode, disableAudio);
}
int WcamPreview::stop() { return impl_->stop(); }
int WcamPreview::changePreviewMode(CameraPreviewMode mode) { return impl_->changePreviewMode(mode); }
int WcamPreview::getVideoFormat(WcamVideoFormat *format) { return impl_->getVideoFormat(format); }
int WcamPreview::getAudioFormat(WcamAudioFormat *format) { return impl_->getAudioFormat(format); }
bool WcamPreview::containsAudioStream() { return impl_->containsAudioStream(); }
int WcamPreview::getNextVideoFrame(WcamFrameBuffer *frame) { return impl_->getNextVideoFrame(frame); }
int WcamPreview::lendNextVideoFrame(int maxSize, const WcamFrameConsumer &consume)
{
    return impl_->lendNextVideoFrame(maxSize, consume);
}
int WcamPreview::getNextAudioFrame(WcamFrameBuffer *frame) { return impl_->getNextAudioFrame(frame); }
