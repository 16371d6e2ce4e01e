// The media control's rules and the Remote variant's PAUSE/PLAY hand-off to the loop thread.
#include "streaming_media_control.h"

#include <wcam/wcam_error.h>

#include "live555_media_client.h"
#include "rtsp/event_loop.h"
#include "rtsp/media_session.h"
#include "sdk_log.h"

namespace wcam {

namespace {

// The process-wide default timings that defaultStreamTimings hands out; every read and write goes
// through gTimingsMutex.
std::mutex gTimingsMutex;
StreamTimings gTimings;

void controlLog(int level, const char *text) { sdkLog(kChannelRtp, level, "mediaControl", "%s", text); }

}  // namespace

// Replaces the whole default set under the lock, so a concurrent defaultStreamTimings gets either
// the old set or the new one, never a mix.
void setStreamTimings(const StreamTimings &timings)
{
    std::lock_guard lock(gTimingsMutex);
    gTimings = timings;
    if (!gTimings.clock)
        gTimings.clock = StreamClock::steady();
}

// Returns a copy taken under the lock, so a later setStreamTimings does not change timings a
// caller already holds.
StreamTimings defaultStreamTimings()
{
    std::lock_guard lock(gTimingsMutex);
    return gTimings;
}

// ---- Streaming_MediaControl ----

namespace {

// Takes the timings by value, so filling in the steady clock leaves the caller's options
// unchanged.
StreamTimings withClock(StreamTimings timings)
{
    if (!timings.clock)
        timings.clock = StreamClock::steady();
    return timings;
}

}  // namespace

// The initialiser list sets timings before the body runs, so the library frame path built below
// already gets a non-null clock.
Streaming_MediaControl::Streaming_MediaControl(int id, const StreamOptions &options)
    : sessionId(id), timings(withClock(options.timings)), frameArrivalProbe(options.frameArrivalProbe)
{
    // A factory injected through the options wins; otherwise the library frame path is built from
    // this stream's timings.
    factory = options.framePathFactory ? options.framePathFactory : makeLibraryFramePath(timings);
}

// Frees the frame control before the queue. The default member order would do the reverse, since
// frameQueue is declared after frameControl.
Streaming_MediaControl::~Streaming_MediaControl()
{
    frameControl.reset();
    frameQueue.reset();
}

// Returns the record to a closed, unpaused state with no codecs, range or AAC config. doReset runs
// last, so the variant clears its own state after the shared fields.
void Streaming_MediaControl::reset()
{
    isVideoPb = false;
    videoStreamOpened = false;
    audioStreamOpened = false;
    pausedByApp = false;
    paused = false;
    replyFailed = false;
    audioEnabled = false;
    videoEnabled = false;
    rangeStart = 0;
    rangeEnd = 0;
    playFrom = 0;
    videoCodec = 144;
    audioCodec = 144;
    aacConfig.clear();
    closed = 1;
    subsessionEnded = false;
    frameControl.reset();
    frameQueue.reset();
    {
        // Cleared under startMutex_, so a waitForStart after the reset waits for a fresh report
        // instead of seeing the last stream's outcome.
        std::lock_guard lock(startMutex_);
        startReported_ = false;
        errFlag_ = false;
    }
    doReset();
}

// Only the first report counts. For example, reportStart(false) followed by reportStart(true)
// leaves the waiter seeing success. The notify is sent after the lock is released.
void Streaming_MediaControl::reportStart(bool failed)
{
    {
        std::lock_guard lock(startMutex_);
        if (startReported_)
            return;  // the first outcome stands
        startReported_ = true;
        errFlag_ = failed;
    }
    startCondition_.notify_all();
}

// The predicate covers a report made before the wait and spurious wake-ups. On time-out it returns
// false, and *failed is false because errFlag_ is only set together with startReported_. `failed`
// must not be null.
bool Streaming_MediaControl::waitForStart(std::chrono::milliseconds wait, bool *failed)
{
    std::unique_lock lock(startMutex_);
    bool reported = startCondition_.wait_until(lock, std::chrono::steady_clock::now() + wait,
                                               [this] { return startReported_; });
    *failed = errFlag_;
    return reported;
}

int Streaming_MediaControl::pause(bool byApp)
{
    // Latched: once the application has paused, a later library pause cannot clear pausedByApp. It
    // is set even when the call returns early below.
    if (!pausedByApp)
        pausedByApp = byApp;
    if (paused) {
        controlLog(kLevelInfo, "already paused, so just return true.");
        return WCAM_OK;
    }
    // A closed stream counts as paused for the caller (WCAM_OK) but `paused` stays false, so a
    // later resume sends nothing.
    if (closed) {
        sdkLog(kChannelSdk, kLevelInfo, "mediaControl", "media stream is close");
        return WCAM_OK;
    }
    int r = doPause();
    if (r != 0)
        return r;
    controlLog(kLevelInfo, "pause succeed");
    paused = true;
    return WCAM_OK;
}

int Streaming_MediaControl::resume(bool byApp, double from)
{
    // A library resume cannot undo an application pause. It answers WCAM_OK so the library's
    // caller goes on as if it had resumed.
    if (!byApp && pausedByApp) {
        controlLog(kLevelError, "sdk want to resume paused status by app, reject.");
        return WCAM_OK;
    }
    if (paused) {
        // Told first: the camera's first frames may be stored before the answer is read.
        if (frameQueue)
            frameQueue->expectResentFrames();
        // The range is committed only on success. For example, with 0..60 held and a failed PLAY,
        // rangeStart and rangeEnd stay 0 and 60.
        double start = rangeStart, end = rangeEnd;
        int r = doResume(&start, &end, from);
        if (r != 0)
            return r;
        rangeStart = start;
        rangeEnd = end;
        pausedByApp = false;
        paused = false;
        sdkLog(kChannelRtp, kLevelInfo, "mediaControl", "resume start: %f stop:%f", start, end);
        return WCAM_OK;
    }
    controlLog(kLevelInfo, "not paused, so just return true.");
    return WCAM_OK;
}

void Streaming_MediaControl::getPausedFlags(bool *byApp, bool *isPaused)
{
    // Each out-pointer is optional; a null one is skipped.
    if (byApp)
        *byApp = pausedByApp;
    if (isPaused)
        *isPaused = paused;
}

int Streaming_MediaControl::getLength(double *seconds)
{
    double end = rangeEnd;
    // A zero end (after reset, or a stream without a known end) gives WCAM_ERR_NOT_AVAILABLE.
    // `seconds` may be null just to test for a length.
    if (end > 0) {
        if (seconds)
            *seconds = end;
        return WCAM_OK;
    }
    return WCAM_ERR_NOT_AVAILABLE;
}

// ---- Remote ----

Streaming_MediaControl_Remote::Streaming_MediaControl_Remote(int id, const StreamOptions &options)
    : Streaming_MediaControl(id, options)
{
}

Streaming_MediaControl_Remote::~Streaming_MediaControl_Remote()
{
    // The loop thread has been joined by the media API before the control goes.
    client.reset();
    // Both clients are freed before the loop, which goes last.
    retiredClient.reset();
    loop.reset();
}

void Streaming_MediaControl_Remote::doReset()
{
    session = nullptr;
    replyCode = 0;
    // Clearing cancelled_ under replyMutex_ lets sendAndWait send again after a
    // failPendingCommand.
    std::lock_guard lock(replyMutex_);
    cancelled_ = false;
}

void Streaming_MediaControl_Remote::attachLoop()
{
    // Must run before the first pause or resume: until then trigger_ holds ~0u, which sendAndWait
    // would fire.
    trigger_ = loop->createTrigger([this] { runCommand(); });
}

void Streaming_MediaControl_Remote::failPendingCommand()
{
    {
        // Clearing command_ makes a trigger already fired find nothing to send. replyDone_ wakes
        // the waiter, and replyFailed then makes its sendAndWait return -1.
        std::lock_guard lock(replyMutex_);
        command_ = Command::kNone;
        replyDone_ = true;
        cancelled_ = true;
    }
    replyFailed = true;
    replyCondition_.notify_all();
}

void Streaming_MediaControl_Remote::runCommand()
{
    Command cmd;
    double from;
    uint64_t id;
    {
        std::lock_guard lock(replyMutex_);
        // Taking and clearing the command under the lock means one firing sends at most one
        // request. A repeated firing then finds kNone and returns. The captured id ties the reply
        // to this waiter.
        cmd = command_;
        from = commandFrom_;
        id = commandId_;
        command_ = Command::kNone;
    }
    if (cmd == Command::kNone)
        return;
    auto onReply = [this, id, cmd](rtsp::RtspClient *, int code, std::string) {
        // Told here, on the loop thread, before it reads the frames that follow the answer (and
        // before the waiter may go on): the waiter wakes later, and the key frame a seek restarts
        // at may be stored by then.
        if (cmd == Command::kPlay && code == 0 && frameQueue)
            frameQueue->cameraPlaying();
        {
            std::lock_guard lock(replyMutex_);
            if (id != commandId_)
                return;  // the answer to a command whose waiter gave up
            replyCode = code;
            replyFailed = code != 0;
            replyDone_ = true;
        }
        replyCondition_.notify_all();
    };
    // Read once, so the same session pointer is checked and then used for the request.
    rtsp::MediaSession *s = session;
    if (!client || !s || closed) {
        // Answers through the same handler with a failure code, so the waiter wakes at once
        // instead of waiting out replyWait.
        onReply(nullptr, -ENOTCONN, "");
        return;
    }
    if (cmd == Command::kPause)
        client->sendPauseCommand(*s, onReply);
    else
        client->sendPlayCommand(*s, onReply, from, -1.0, s->scale());
}

int Streaming_MediaControl_Remote::sendAndWait(Command command, double from)
{
    // inFlight_ keeps one PAUSE/PLAY in flight. Each call bumps commandId_, so a reply carrying an
    // older id is dropped. For example, id 5 times out and becomes 6, and the late answer for 5 is
    // ignored.
    std::lock_guard one(inFlight_);
    std::unique_lock lock(replyMutex_);
    // Armed before the request leaves, so an early reply is not missed.
    replyFailed = true;
    replyCode = 0;
    replyDone_ = false;
    command_ = command;
    commandFrom_ = from;
    ++commandId_;
    if (!loop || closed || cancelled_) {
        command_ = Command::kNone;
        return -1;
    }
    loop->fireTrigger(trigger_);
    bool done = replyCondition_.wait_until(lock, std::chrono::steady_clock::now() + timings.replyWait,
                                           [this] { return replyDone_; });
    if (!done) {
        command_ = Command::kNone;
        ++commandId_;  // a late answer no longer counts
        return -1;
    }
    // Returns 0 only when the reply arrived with code 0.
    return replyFailed ? -1 : 0;
}

int Streaming_MediaControl_Remote::doPause()
{
    if (!hasClient) {
        controlLog(kLevelError, "PAUSE failed, rtspClient is null");
        return WCAM_ERR_STREAM_PAUSE;
    }
    // Every send failure, including a time-out or the stream closing, maps to
    // WCAM_ERR_STREAM_PAUSE.
    if (sendAndWait(Command::kPause, 0) != 0) {
        controlLog(kLevelError, "send pause request or receive reply failed");
        return WCAM_ERR_STREAM_PAUSE;
    }
    return WCAM_OK;
}

int Streaming_MediaControl_Remote::doResume(double *start, double *end, double from)
{
    sdkLog(kChannelRtp, kLevelInfo, "mediaControl", "rtsp client: %s.", hasClient ? "present" : "none");
    if (!hasClient)
        return WCAM_ERR_STREAM_RESUME;
    if (sendAndWait(Command::kPlay, from) != 0) {
        controlLog(kLevelError, "[resume] PLAY failed");
        return WCAM_ERR_STREAM_RESUME;
    }
    // The PLAY reply has updated the session's range on the loop thread; the reply handler's
    // wake-up orders that write before this read.
    if (rtsp::MediaSession *s = session) {
        *start = s->playStartTime();
        *end = s->playEndTime();
    }
    sdkLog(kChannelRtp, kLevelInfo, "mediaControl", "resume start: %f stop:%f", *start, *end);
    return WCAM_OK;
}

// ---- Local ----

int Streaming_LocalPlayer::open(const std::string &) { return WCAM_ERR_NOT_AVAILABLE; }
// The local player's operations all answer WCAM_ERR_NOT_AVAILABLE.
int Streaming_LocalPlayer::close() { return WCAM_ERR_NOT_AVAILABLE; }
int Streaming_LocalPlayer::seek(double) { return WCAM_ERR_NOT_AVAILABLE; }
int Streaming_LocalPlayer::pause() { return WCAM_ERR_NOT_AVAILABLE; }
int Streaming_LocalPlayer::resume() { return WCAM_ERR_NOT_AVAILABLE; }

int Streaming_MediaControl_Local::doPause()
{
    if (!player)
        return WCAM_ERR_NO_STREAM;
    // With the stub player this answers WCAM_ERR_NOT_AVAILABLE, so pause leaves `paused` false.
    return player->pause();
}

int Streaming_MediaControl_Local::doResume(double *, double *, double from)
{
    // The player's answers are not checked, and start and end are left as passed in, so the held
    // range stays. The resume comes before the seek to `from`.
    if (!player)
        return WCAM_ERR_NO_STREAM;
    (void)player->resume();
    (void)player->seek(from);
    return WCAM_OK;
}

}  // namespace wcam
