// Media API: start and stop of a stream's thread, and the per-stream operations.
#include "streaming_media_api.h"

#include <wcam/wcam_error.h>

#include "live555_media_client.h"
#include "rtsp/event_loop.h"
#include "sdk_config.h"
#include "sdk_log.h"

namespace wcam {

namespace {
const char *tf(bool v) { return v ? "true" : "false"; }
}  // namespace

Streaming_MediaAPI::~Streaming_MediaAPI() = default;

int Streaming_MediaAPI::init()
{
    std::lock_guard life(lifeMutex_);
    control_ = createMediaControl();
    if (!control_)
        return WCAM_ERR_SETUP_FAILED;
    control_->reset();
    return WCAM_OK;
}

int Streaming_MediaAPI::startStream(const std::string &url, int isVideoPb, int, int disableAudio, int checkJpegStart,
                                    int decodeAac)
{
    {
        std::lock_guard life(lifeMutex_);
        if (!control_)
            return WCAM_ERR_SETUP_FAILED;
        url_ = url;
        startFlags_ = {isVideoPb, disableAudio, checkJpegStart, decodeAac};
    }
    return openStream(0);
}

int Streaming_MediaAPI::openStream(double from)
{
    std::unique_lock life(lifeMutex_);
    Streaming_MediaControl &c = *control_;  // made once by init, never replaced: safe to wait on unlocked
    const StartFlags &f = startFlags_;
    c.reset();
    c.url = url_;
    c.isVideoPb = f.isVideoPb != 0;
    c.videoEnabled = true;
    c.audioEnabled = f.disableAudio == 0;
    c.checkJpegStart = f.checkJpegStart != 0;
    c.decodeAac = f.decodeAac != 0;
    c.playFrom = from;
    sdkLog(kChannelRtp, kLevelInfo, "media_api", "isVideoPb: %s, streamURL: %s, disableAudio: %s", tf(f.isVideoPb),
           url_.c_str(), tf(f.disableAudio));
    // An interrupt before this point found no outcome to fail (the reset above clears it): it is
    // seen here instead, and nothing is started. One after it fails the wait below.
    if (interrupted_) {
        sdkLog(kChannelRtp, kLevelError, "media_api", "start stream refused: the stream was interrupted");
        return WCAM_ERR_OPERATION_FAILED;
    }
    int r = runStreamThread();
    life.unlock();
    bool failed = true;
    bool reported = r == 0 && c.waitForStart(c.timings.startWait, &failed);
    if (r != 0 || !reported || failed) {
        sdkLog(kChannelRtp, kLevelError, "media_api", "start stream failed, errFlag: %s, waitRet: %s", tf(failed),
               tf(reported));
        // A failed start leaves nothing running: the stream is torn down now.
        stopStream();
        return WCAM_ERR_OPERATION_FAILED;
    }
    paused_ = false;
    return WCAM_OK;
}

int Streaming_MediaAPI::stopStream()
{
    std::lock_guard life(lifeMutex_);
    if (!control_)
        return WCAM_OK;
    if (do_stopStream() != 0)
        sdkLog(kChannelRtp, kLevelError, "media_api", "do_stopStream failed.");
    Streaming_MediaControl &c = *control_;
    c.audioEnabled = false;
    c.videoEnabled = false;
    c.videoStreamOpened = false;
    c.audioStreamOpened = false;
    c.frameControl.reset();
    c.frameQueue.reset();
    c.isVideoPb = false;
    return WCAM_OK;
}

void Streaming_MediaAPI::interrupt()
{
    interrupted_ = true;
    std::lock_guard life(lifeMutex_);
    if (!control_)
        return;
    control_->reportStart(true);
    do_interrupt();
}

int Streaming_MediaAPI::enableAudioStream()
{
    if (!control_ || !control_->audioStreamOpened)
        return WCAM_ERR_STREAM_NOT_ALLOWED;
    control_->audioEnabled = true;
    return WCAM_OK;
}

int Streaming_MediaAPI::disableAudioStream()
{
    if (!control_ || !control_->audioStreamOpened)
        return WCAM_ERR_STREAM_NOT_ALLOWED;
    control_->audioEnabled = false;
    if (control_->frameQueue)
        control_->frameQueue->resetAudio(true, true, false, 0);
    return WCAM_OK;
}

bool Streaming_MediaAPI::isStreaming() const { return control_ && (control_->videoEnabled || control_->audioEnabled); }
bool Streaming_MediaAPI::containsVideoStream() const { return control_ && control_->videoEnabled; }
bool Streaming_MediaAPI::containsAudioStream() const { return control_ && control_->audioEnabled; }

int Streaming_MediaAPI::getNextVideoFrame(WcamFrameBuffer *frame)
{
    Streaming_FrameControl *fc = control_ ? control_->frameControl.get() : nullptr;
    if (!fc || fc->isVideoPlayingEnded())
        return WCAM_ERR_VIDEO_CLOSED;
    return fc->getVideoFrame(frame);
}

int Streaming_MediaAPI::lendNextVideoFrame(int maxSize, const WcamFrameConsumer &consume)
{
    Streaming_FrameControl *fc = control_ ? control_->frameControl.get() : nullptr;
    if (!fc || fc->isVideoPlayingEnded())
        return WCAM_ERR_VIDEO_CLOSED;
    return fc->lendVideoFrame(maxSize, consume);
}

int Streaming_MediaAPI::getNextAudioFrame(WcamFrameBuffer *frame)
{
    Streaming_FrameControl *fc = control_ ? control_->frameControl.get() : nullptr;
    if (!fc || fc->isAudioPlayingEnded())
        return WCAM_ERR_AUDIO_CLOSED;
    return fc->getAudioFrame(frame);
}

int Streaming_MediaAPI::getVideoFormat(MediaVideoFormat *format)
{
    Streaming_FrameControl *fc = control_ ? control_->frameControl.get() : nullptr;
    if (!fc || fc->isVideoPlayingEnded())
        return WCAM_ERR_VIDEO_CLOSED;
    return fc->getVideoFormat(format);
}

int Streaming_MediaAPI::getAudioFormat(WcamAudioFormat *format)
{
    Streaming_FrameControl *fc = control_ ? control_->frameControl.get() : nullptr;
    if (!fc || fc->isAudioPlayingEnded())
        return WCAM_ERR_AUDIO_CLOSED;
    return fc->getAudioFormat(format);
}

int Streaming_MediaAPI::startSaveFile(const std::string &path, const std::string &name, int fileType, int withAudio)
{
    Streaming_FrameControl *fc = control_ ? control_->frameControl.get() : nullptr;
    if (!fc)
        return WCAM_ERR_VIDEO_CLOSED;
    return fc->startSaveFile(path, name, fileType, withAudio);
}

int Streaming_MediaAPI::stopSaveFile()
{
    Streaming_FrameControl *fc = control_ ? control_->frameControl.get() : nullptr;
    if (!fc)
        return WCAM_ERR_VIDEO_CLOSED;
    return fc->stopSaveFile();
}

int Streaming_MediaAPI::pause()
{
    if (!control_ || !control_->isVideoPb)
        return WCAM_ERR_NOT_AVAILABLE;
    if (paused_) {
        sdkLog(kChannelRtp, kLevelInfo, "media_stream", "already paused, just return true.");
        return WCAM_OK;
    }
    Streaming_MediaControl &c = *control_;
    if (!c.frameQueue || !c.frameControl)
        return WCAM_ERR_NO_STREAM;
    std::lock_guard lock(c.commandLock);
    c.frameQueue->setPaused(true, false);
    int r = c.pause(true);
    sdkLog(kChannelSdk, kLevelInfo, "media_stream", "Pause %s", r == 0 ? "succeed" : "failed");
    if (r == 0) {
        double t = 0;
        int tr = c.frameQueue->getResumeTime(&t);
        sdkLog(kChannelSdk, kLevelInfo, "media_stream", "resume time: %.4f, ret: %d", t, tr);
        if (tr == 0) {
            c.frameQueue->resetAudio(false, false, false, t);
            c.frameQueue->resetVideo(false, false, false, t);
        }
    }
    bool videoEnded = c.frameControl->isVideoPlayingEnded();
    bool audioEnded = c.frameControl->isAudioPlayingEnded();
    if (r == 0 || !(videoEnded && audioEnded)) {
        paused_ = true;
        return WCAM_OK;
    }
    c.frameQueue->setPaused(false, false);
    return r;
}

int Streaming_MediaAPI::resume()
{
    if (!control_ || !control_->isVideoPb)
        return WCAM_ERR_NOT_AVAILABLE;
    if (!paused_) {
        sdkLog(kChannelRtp, kLevelInfo, "live555Media", "already resumed, just return true.");
        return WCAM_OK;
    }
    Streaming_MediaControl &c = *control_;
    if (!c.frameQueue || !c.frameControl)
        return WCAM_ERR_NO_STREAM;
    std::lock_guard lock(c.commandLock);
    if (c.closed) {
        // The camera has sent the whole file and the stream has closed: there is nothing to
        // PLAY, and the output plays out what it holds (the close let it out; the pause held it).
        sdkLog(kChannelSdk, kLevelInfo, "media_stream", "resume after the stream closed: the output plays on");
        paused_ = false;
        c.frameQueue->setPaused(false, false);
        return WCAM_OK;
    }
    double t = 0;
    int r = c.frameQueue->getResumeTime(&t);
    sdkLog(kChannelSdk, kLevelInfo, "media_stream", "resume time: %.4f, ret: %d", t, r);
    if (r == 0) {
        bool byApp = false, isPaused = false;
        c.getPausedFlags(&byApp, &isPaused);
        if (!isPaused) {
            // The PAUSE did not go through (or its answer never came): the camera may be
            // playing on, or paused without our knowing. Resume from here all the same.
            c.paused = true;
        }
        r = c.resume(true, t);
        sdkLog(kChannelSdk, kLevelInfo, "media_stream", "resume %s", r == 0 ? "succeed" : "failed");
    }
    if (r == 0) {
        paused_ = false;
        c.frameQueue->setPaused(false, false);
        return WCAM_OK;
    }
    // A failed PLAY stays paused and says so.
    return r == WCAM_ERR_STREAM_RESUME ? r : WCAM_ERR_STREAM_RESUME;
}

int Streaming_MediaAPI::seek(double seconds)
{
    if (!control_ || !control_->frameControl)
        return WCAM_ERR_NO_STREAM;
    if (!control_->isVideoPb)
        return WCAM_ERR_NOT_AVAILABLE;
    const double target = seconds == 0 ? 0.33 : seconds;
    {
        std::lock_guard lock(control_->commandLock);
        // Once a subsession has ended its sink is gone: a PLAY on the same session would bring
        // its frames back to no one (a file whose sound outlasts its picture, seeked after the
        // picture's end, would play sound only). Such a stream opens again too, as a closed one.
        auto ended = [this] { return control_->closed || control_->subsessionEnded; };
        const bool endedBefore = ended();
        if (!endedBefore || !control_->frameControl->needsCamera(target)) {
            bool realSeek = false;
            int r = control_->frameControl->seek(target, &realSeek);
            sdkLog(kChannelRtp, kLevelInfo, "media_stream", "in seek, realSeek: %s", tf(realSeek));
            // The camera may have ended a subsession (or the stream) while the seek was out, its
            // BYE already on the way as the PAUSE went: what the PLAY asked for then has no
            // sink to go to either.
            if (endedBefore || !ended() || (r == WCAM_OK && !realSeek))
                return r;
        }
    }
    // Outside the command lock: the stop joins the frame path's threads, which take it.
    return reopenAt(target);
}

int Streaming_MediaAPI::reopenAt(double seconds)
{
    // The camera has sent the whole file and the stream has closed (it ends a session at its
    // BYE), or it has ended one of its subsessions, whose sink is gone: what the output still
    // holds is not the asked place, and no PLAY on this session can bring every stream back. The
    // file is asked for again from the seek time on a new session; the camera plays from the key
    // frame at or before it.
    sdkLog(kChannelSdk, kLevelInfo, "media_stream", "seek to %.4f after the %s: the stream opens again there", seconds,
           control_->closed ? "stream closed" : "end of a subsession");
    const bool wasPaused = paused_;
    stopStream();
    if (openStream(seconds) != WCAM_OK) {
        sdkLog(kChannelSdk, kLevelError, "media_stream", "in seek, the stream did not open again");
        return WCAM_ERR_STREAM_SEEK;
    }
    if (wasPaused) {
        // Paused by the application: the output stays held until it resumes.
        std::lock_guard lock(control_->commandLock);
        control_->frameQueue->setPaused(true, false);
        paused_ = true;
    }
    return WCAM_OK;
}

int Streaming_MediaAPI::getLength(double *seconds)
{
    if (!control_ || !control_->isVideoPb)
        return WCAM_ERR_NOT_AVAILABLE;
    return control_->getLength(seconds);
}

// ---- Remote ----

Streaming_MediaAPI_Remote::~Streaming_MediaAPI_Remote()
{
    // Never leave the stream thread running past its objects.
    stopStream();
}

std::unique_ptr<Streaming_MediaControl> Streaming_MediaAPI_Remote::createMediaControl()
{
    return std::make_unique<Streaming_MediaControl_Remote>(sessionId_, options_);
}

int Streaming_MediaAPI_Remote::runStreamThread()
{
    Streaming_MediaControl_Remote &c = remote();
    c.loop = std::make_unique<rtsp::EventLoop>(
        [](const std::string &line) { sdkLogWrite(kChannelRtp, kLevelInfo, "live555", line.c_str()); });
    if (!c.loop->valid()) {
        c.loop.reset();
        return WCAM_ERR_SETUP_FAILED;
    }
    c.attachLoop();
    c.closed = 0;
    thread_ = std::thread([&c] {
        if (!createRtspClientForStream(*c.loop, "ZAruriRazir", c)) {
            // No client: nothing will report, so the failure is reported here, at once.
            c.closed = 1;
            c.reportStart(true);
            return;
        }
        c.loop->run(c.closed);
    });
    return WCAM_OK;
}

int Streaming_MediaAPI_Remote::do_stopStream()
{
    Streaming_MediaControl_Remote &c = remote();
    if (c.loop)
        c.loop->stop();
    c.failPendingCommand();  // and no later request waits for a reply
    if (thread_.joinable())
        thread_.join();
    // The frame path's own threads (the playback cache's PAUSE/PLAY commands) call the media
    // control and through it the RTSP client: they end before the transport is torn down.
    if (c.frameQueue) {
        c.frameQueue->close();
        c.frameQueue->shutdown();
    }
    // The loop has ended: its objects are ours now.
    if (!c.closed && c.client)
        closeRtspStream(c.client.get());
    c.client.reset();
    c.retiredClient.reset();
    c.loop.reset();
    c.hasClient = false;
    c.closed = 1;
    return WCAM_OK;
}

void Streaming_MediaAPI_Remote::do_interrupt()
{
    remote().failPendingCommand();
}

bool Streaming_MediaAPI_Remote::isStreamInactive()
{
    std::lock_guard life(lifeMutex_);
    if (!control_)
        return true;
    Streaming_MediaControl &c = *control_;
    if (!(c.videoEnabled || c.audioEnabled) || !c.hasClient)
        return true;
    int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
    double t = 0;
    for (int64_t last : {c.lastVideoFrameNs.load(), c.lastAudioFrameNs.load()}) {
        if (last == 0)
            continue;
        double s = double(now - last) / 1e9;
        if (s > 0 && (t == 0 || s < t))
            t = s;
    }
    return t > 0 && t >= SDKConfig::getInstance()->getRtpWatchSeconds();
}

// ---- Local ----

std::unique_ptr<Streaming_MediaControl> Streaming_MediaAPI_Local::createMediaControl()
{
    return std::make_unique<Streaming_MediaControl_Local>(sessionId_, options_);
}

int Streaming_MediaAPI_Local::runStreamThread()
{
    auto &c = static_cast<Streaming_MediaControl_Local &>(*control_);
    if (c.player)
        c.player->close();
    c.player = std::make_unique<Streaming_LocalPlayer>();
    c.closed = 0;
    int r = c.player->open(url_);
    // The player cannot play local files: the start fails at once instead of after its wait.
    if (r != 0)
        c.reportStart(true);
    return r;
}

int Streaming_MediaAPI_Local::do_stopStream()
{
    auto &c = static_cast<Streaming_MediaControl_Local &>(*control_);
    if (c.player) {
        (void)c.player->close();
        c.player.reset();
    }
    c.closed = 1;
    return WCAM_OK;
}

}  // namespace wcam
