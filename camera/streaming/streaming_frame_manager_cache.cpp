// The playback cache manager.
//
// Index:
//   ---- Construction and shutdown ----
//   ---- Output side ----
//   ---- Put side ----
//   ---- Caching state ----
//   ---- Camera stream pause and resume ----
//   ---- Command executor ----
//   ---- Notify thread ----
//   ---- Other operations ----
#include "streaming_frame_manager_cache.h"

#include <algorithm>

#include "sdk_log.h"
#include "stream_events.h"
#include "streaming_media_control.h"

namespace wcam {

namespace {

constexpr const char *kTag = "frame_manager_cache";
constexpr int kEventServerStreamError = 65;
constexpr int kEventVideoCachingProgress = 69;
constexpr int kEventVideoCacheState = 70;
constexpr int kEventAudioCachingProgress = 71;
constexpr int kEventAudioCacheState = 72;
constexpr int kStateCaching = 1;
constexpr int kStatePlaying = 2;

// Gives the stream name used by the log lines below.
const char *kindName(bool isVideo) { return isVideo ? "video" : "audio"; }

// Event parameters are ints; npts come from the network and may be anything.
int clampedInt(double v)
{
    if (!(v > -2e9))
        return -2000000000;
    if (v > 2e9)
        return 2000000000;
    return static_cast<int>(v);
}

}  // namespace

// Holds mutex_ for one call. Events gathered under it are queued only after the mutex is released,
// so queueStreamEvent never runs under mutex_. std::mutex is not recursive, so a method that opens
// a Scope must not be called while another Scope of the same manager is open.
class Streaming_FrameManagerCache::Scope {
public:
    explicit Scope(Streaming_FrameManagerCache &m) : m_(m), lock_(m.mutex_) {}
    ~Scope()
    {
        // Swapping the list out empties pending_ under the lock, so every event is queued once, by
        // whichever Scope ends first after it was added.
        std::vector<PendingEvent> events;
        events.swap(m_.pending_);
        lock_.unlock();
        for (const PendingEvent &e : events) {
            StreamEventParams params;
            params.int1 = e.p1;
            params.int2 = e.p2;
            params.double1 = e.d1;
            queueStreamEvent(e.id, m_.sessionId_, params);
        }
    }
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;

private:
    Streaming_FrameManagerCache &m_;
    std::unique_lock<std::mutex> lock_;
};

// ---- Construction and shutdown ----

Streaming_FrameManagerCache::Streaming_FrameManagerCache(Streaming_MediaControl &control, Streaming_FrameQueue &queue,
                                                         bool hasAudio, int64_t audioBudget, bool hasVideo,
                                                         int64_t videoBudget, double cacheWindow)
    : control_(control),
      queue_(queue),
      cacheWindow_(cacheWindow > 0 ? cacheWindow : 5.0),
      clock_(control.timings.clock ? control.timings.clock : StreamClock::steady()),
      notifyPeriod_(control.timings.notifyPeriod),
      cachingLimit_(std::chrono::duration_cast<std::chrono::microseconds>(control.timings.cachingLimit)),
      sessionId_(control.sessionId)
{
    // Audio counts only when the media control also has it enabled; a stream left absent here is
    // refused on both sides for good.
    audio_.has = hasAudio && control.audioEnabled;
    video_.has = hasVideo;
    audio_.budget = audioBudget;
    video_.budget = videoBudget;
    // Playback starts caching, with neither stream asking for a pause.
    audio_.pauseWanted = !audio_.has;
    video_.pauseWanted = !video_.has;
    bool any = audio_.has || video_.has;
    // With no stream at all, the manager starts closed and server-paused, and neither thread is
    // started.
    closed_ = serverPaused_ = !any;
    if (any) {
        notifyRunning_ = true;
        notifyThread_ = std::thread([this] { notifyLoop(); });
        executor_ = std::thread([this] { executorLoop(); });
    }
}

Streaming_FrameManagerCache::~Streaming_FrameManagerCache()
{
    shutdown();
}

void Streaming_FrameManagerCache::shutdown()
{
    // Serialises shutdown. A second call finds the threads already joined and only repeats the
    // flag updates.
    std::lock_guard threads(threadsMutex_);
    {
        Scope scope(*this);
        // Closing first makes any request the executor takes from now on return -18 without being
        // sent.
        closed_ = true;
    }
    {
        std::lock_guard lock(commandMutex_);
        stopCommands_ = true;
        // Queued requests are discarded unsent. stopCommands_ also makes later enqueue calls a
        // no-op.
        commands_.clear();
    }
    commandWake_.notify_all();
    {
        std::lock_guard lock(notifyMutex_);
        notifyRunning_ = false;
    }
    notifyWake_.notify_all();
    // Joins happen with no mutex held, because the executor may be waiting for the command lock or
    // for mutex_.
    if (executor_.joinable())
        executor_.join();
    if (notifyThread_.joinable())
        notifyThread_.join();
}

double Streaming_FrameManagerCache::freeLocked(bool isVideo) const
{
    const Stream &s = isVideo ? video_ : audio_;
    if (!s.has)
        return 0;
    // Free share of the window in percent. With a 5 s window, inNpt 12 and outNpt 10, this gives
    // 100 - 2 * 100 / 5 = 60. The result is 100 or more when nothing is cached, and 0 or less when
    // the window is full.
    return 100.0 - (s.inNpt - s.outNpt) * 100.0 / cacheWindow_;
}

// ---- Output side ----

int Streaming_FrameManagerCache::canGetFrame(bool isVideo)
{
    bool stopNotify = false;
    int r;
    {
        Scope scope(*this);
        r = canGetStream(isVideo);
        Stream &s = stream(isVideo);
        // An empty stream on a closed manager is marked absent for good, so the caller gets the
        // absent code instead of being told to try again.
        if (r == -5) {
            if (closed_) {
                s.has = false;
                r = isVideo ? -85 : -86;
            } else if (s.pauseWanted) {
                // The cache ran empty while this stream still asked for a pause, so the camera is
                // asked to play again.
                resumeServerStream(isVideo);
            }
        }
        // Once both streams are absent, the notify thread has nothing left to report. It is
        // stopped after mutex_ is released, so mutex_ and notifyMutex_ are never held together.
        stopNotify = !audio_.has && !video_.has;
    }
    if (stopNotify) {
        {
            std::lock_guard lock(notifyMutex_);
            notifyRunning_ = false;
        }
        notifyWake_.notify_all();
    }
    return r;
}

int Streaming_FrameManagerCache::canGetStream(bool isVideo)
{
    Stream &s = stream(isVideo);
    if (!s.has)
        return isVideo ? -85 : -86;
    // An empty cache stops this stream's output. A stream whose output is already stopped falls
    // through to the caching checks instead.
    if (s.inNpt <= s.outNpt && !s.outputPaused) {
        toPausedCaching(isVideo);
        return -5;
    }
    if (!outputPaused_)
        return s.outputPaused ? -84 : 0;
    if (!cachingTimedOut())
        return -84;
    // Once the caching limit has passed, this stream's output is restarted. The overall output
    // restarts only if no other present stream is still paused, and this call still answers -84.
    toPreviewCaching(isVideo);
    sdkLog(kChannelSdk, kLevelInfo, kTag, "pausedCaching to false(due to timeout), %s freeSpace: %.4f",
           kindName(isVideo), freeLocked(isVideo));
    return -84;
}

void Streaming_FrameManagerCache::updateOutputStreamStatus(bool isVideo, int64_t length, double npt)
{
    Scope scope(*this);
    Stream &s = stream(isVideo);
    Stream &other = stream(!isVideo);
    s.outNpt = npt;
    // The length is subtracted so that saved always equals the bytes still queued.
    s.saved -= length;
    // A stream waits where the other one stopped.
    bool otherEnabled = isVideo ? control_.audioEnabled.load() : control_.videoEnabled.load();
    // This stream has played up to where the paused other stream stopped, so it pauses too and the
    // two stay in step.
    if (otherEnabled && other.has && other.outputPaused && npt >= other.outNpt)
        toPausedCaching(isVideo);
    bool toPreview = false;
    // At 40% free or more (3 s or less cached with a 5 s window), a stream that asked for a pause
    // asks for the camera to play again.
    if (s.has && freeLocked(isVideo) >= 40) {
        if (s.pauseWanted)
            resumeServerStream(isVideo);
        if (!s.has)
            toPreview = true;
    }
    if (!toPreview) {
        // Only 100% free means nothing is cached (inNpt <= outNpt); in that case the output of
        // this stream is stopped.
        if (s.has && freeLocked(isVideo) >= 100 && !s.outputPaused)
            toPausedCaching(isVideo);
        // A partly filled window returns here. Only a full window (free at or below 0) or an
        // absent stream gets past this line to restart a paused output.
        if (s.has && freeLocked(isVideo) > 0)
            return;
    }
    if (s.outputPaused)
        toPreviewCaching(isVideo);
}

// ---- Put side ----

int Streaming_FrameManagerCache::canPutFrame(bool isVideo, int64_t length, double npt)
{
    Scope scope(*this);
    // Closing takes precedence over every other refusal.
    if (closed_)
        return -18;
    double end = control_.rangeEnd;
    // A range end of 0 means no end. Frames past the end get -17.
    if (end != 0 && npt > end) {
        sdkLog(kChannelSdk, kLevelInfo, kTag, "for %s, f_npt out of range, f_npt: %.4f, caching_f_npt: %.4f",
               kindName(isVideo), npt, stream(isVideo).inNpt);
        return -17;
    }
    Stream &s = stream(isVideo);
    if (!s.has)
        return isVideo ? -85 : -86;
    // While a pause is asked for, frames are refused so that nothing is stored beyond the point
    // the resume will restart from.
    if (s.pauseWanted)
        return -84;
    // Both the byte budget and the window must have room. For example, with saved 900, length 200
    // and budget 1000, the total 1100 is over budget, so the frame is refused.
    if (s.saved + length <= s.budget && s.inNpt - s.outNpt < cacheWindow_)
        return 0;
    sdkLog(kChannelSdk, kLevelInfo, kTag, "put %s, reaches the max, size[%ld %ld %ld], time[%.4f %.4f %.4f]",
           kindName(isVideo), static_cast<long>(s.saved), static_cast<long>(length), static_cast<long>(s.budget),
           s.inNpt, s.outNpt, npt);
    // A full cache always restarts the output.
    if (s.outputPaused)
        toPreviewCaching(isVideo);
    // The cache cannot take more, so the receiving side is told to try again later.
    return -5;
}

void Streaming_FrameManagerCache::updateIncomeStreamStatus(bool isVideo, int64_t length, double npt)
{
    Scope scope(*this);
    Stream &s = stream(isVideo);
    Stream &other = stream(!isVideo);
    s.inNpt = npt;
    s.saved += length;
    // A full window after this frame asks for the camera to pause, and restarts this stream's
    // output so that the cache drains.
    if (!s.has || freeLocked(isVideo) <= 0) {
        if (!s.pauseWanted)
            pauseServerStream(isVideo);
        if (s.outputPaused)
            toPreviewCaching(isVideo);
    }
    // This stream has caught up with the other one, which filled its cache first.
    if (other.has && other.pauseWanted && s.inNpt >= other.inNpt) {
        // pauseServerStream returns early if the camera is already paused. The output restart
        // still happens in that case.
        pauseServerStream(isVideo);
        toPreviewCaching(isVideo);
    }
}

// ---- Caching state ----

bool Streaming_FrameManagerCache::cachingTimedOut()
{
    // A deadline of 0 means no limit is running, so an output stopped by setPaused never times
    // out.
    return cachingDeadlineUs_ != 0 && clock_->nowUs() >= cachingDeadlineUs_;
}

void Streaming_FrameManagerCache::queueCacheState(int state)
{
    // Each cache-state change is sent once for video and once for audio, whichever stream caused
    // it.
    pending_.push_back({kEventVideoCacheState, state, 0, 0});
    pending_.push_back({kEventAudioCacheState, state, 0, 0});
}

int Streaming_FrameManagerCache::toPausedCaching(bool isVideo)
{
    if (closed_) {
        sdkLog(kChannelSdk, kLevelInfo, kTag, "To paused caching failed, stream closed");
        return -85;
    }
    // Each stream's flag is set here, but the overall output stops only once every present stream
    // has stopped.
    stream(isVideo).outputPaused = true;
    sdkLog(kChannelSdk, kLevelInfo, kTag, "%s try to paused caching", kindName(isVideo));
    if ((video_.has && !video_.outputPaused) || (audio_.has && !audio_.outputPaused))
        return 0;
    // The events report changes of the output state only.
    if (!outputPaused_)
        queueCacheState(kStateCaching);
    outputPaused_ = true;
    // The caching limit counts from the last time the output stopped.
    cachingDeadlineUs_ = clock_->nowUs() + std::max<int64_t>(cachingLimit_.count(), 1);
    sdkLog(kChannelSdk, kLevelInfo, kTag, "To paused caching, audio freeSpace: %.4f", freeLocked(false));
    sdkLog(kChannelSdk, kLevelInfo, kTag, "To paused caching, video freeSpace: %.4f", freeLocked(true));
    return 0;
}

int Streaming_FrameManagerCache::toPreviewCaching(bool isVideo)
{
    stream(isVideo).outputPaused = false;
    sdkLog(kChannelSdk, kLevelInfo, kTag, "%s try to preview caching", kindName(isVideo));
    // -84 means another present stream is still paused, so the overall output stays stopped.
    if ((video_.has && video_.outputPaused) || (audio_.has && audio_.outputPaused))
        return -84;
    if (outputPaused_) {
        // The audio clock restarts with the output.
        queue_.resetPlaybackStartTime();
        outputPaused_ = false;
        queueCacheState(kStatePlaying);
        sdkLog(kChannelSdk, kLevelInfo, kTag, "To preview caching, audio freeSpace: %.4f", freeLocked(false));
        sdkLog(kChannelSdk, kLevelInfo, kTag, "To preview caching, video freeSpace: %.4f", freeLocked(true));
    }
    // Every call that gets this far clears the limit, even when the output was already running.
    cachingDeadlineUs_ = 0;
    return 0;
}

// ---- Camera stream pause and resume ----

int Streaming_FrameManagerCache::pauseServerStream(bool isVideo)
{
    if (closed_)
        return -18;
    // serverPaused_ is set as soon as a pause is queued, so repeated calls return here before the
    // request is answered.
    if (serverPaused_) {
        sdkLog(kChannelSdk, kLevelInfo, kTag, "already paused, just return");
        return 0;
    }
    stream(isVideo).pauseWanted = true;
    const Stream &other = stream(!isVideo);
    // The request waits until every present stream asks for it. The last stream to ask sends it.
    if (other.has && !other.pauseWanted)
        return 0;
    // When both caches are still more than 30% free (under 3.5 s cached with a 5 s window), a seek
    // is sent instead. It pauses and then plays from the cached end, and serverPaused_ stays
    // false.
    if (video_.has && audio_.has && freeLocked(true) > 30 && freeLocked(false) > 30) {
        enqueue(Command::kSeek);
    } else {
        enqueue(Command::kPause);
        serverPaused_ = true;
    }
    return 0;
}

int Streaming_FrameManagerCache::resumeServerStream(bool isVideo)
{
    if (closed_)
        return -18;
    if (!serverPaused_) {
        sdkLog(kChannelSdk, kLevelInfo, kTag, "already resumed, just return");
        return 0;
    }
    stream(isVideo).pauseWanted = false;
    const Stream &other = stream(!isVideo);
    // As with the pause, the resume is sent only once no present stream still asks for a pause.
    if (other.has && other.pauseWanted)
        return 0;
    enqueue(Command::kResume);
    serverPaused_ = false;
    return 0;
}

void Streaming_FrameManagerCache::enqueue(Command command)
{
    {
        std::lock_guard lock(commandMutex_);
        if (stopCommands_)
            return;
        commands_.push_back(command);
    }
    // The executor is woken after commandMutex_ is released.
    commandWake_.notify_one();
}

// ---- Command executor ----

void Streaming_FrameManagerCache::executorLoop()
{
    for (;;) {
        Command command;
        uint64_t epoch;
        {
            std::unique_lock lock(commandMutex_);
            while (!stopCommands_ && commands_.empty())
                commandWake_.wait_for(lock, std::chrono::milliseconds(500));
            if (stopCommands_)
                return;
            command = commands_.front();
            commands_.pop_front();
            // The epoch is read together with the command, so a dropPauseRequests that runs before
            // the command lock is taken can be detected.
            epoch = commandEpoch_;
        }
        int r;
        {
            // One request at a time, never overlapping the application's pause, resume and seek.
            std::lock_guard commandLock(control_.commandLock);
            bool dropped;
            {
                std::lock_guard lock(commandMutex_);
                dropped = epoch != commandEpoch_;
            }
            if (dropped) {
                // Made for the place a seek has left while this request waited for the lock.
                sdkLog(kChannelSdk, kLevelInfo, kTag, "request made before a seek, dropped");
                ++commandsDropped_;
                continue;
            }
            bool closed;
            {
                Scope scope(*this);
                closed = closed_;
            }
            if (closed)
                r = -18;
            else if (command == Command::kPause)
                r = pauseCommand();
            else if (command == Command::kResume)
                r = resumeCommand();
            else
                r = seekCommand();
        }
        // Results are stored in atomics so that tests can read them without any lock.
        lastCommandResult_ = r;
        ++commandsRun_;
    }
}

int Streaming_FrameManagerCache::pauseCommand()
{
    {
        Scope scope(*this);
        // commandFailed_ is never cleared in this file, so after one failed request every later
        // pause, resume or seek returns without being sent.
        if (commandFailed_) {
            sdkLog(kChannelSdk, kLevelInfo, kTag, "prev cmdAction failed, so this pause request just return");
            serverPaused_ = false;
            return -79;
        }
    }
    // The request is sent without mutex_ held, so frames keep flowing while it waits for an
    // answer.
    int r = control_.pause(false);
    Scope scope(*this);
    if (r != 0) {
        commandFailed_ = true;
        reportCommandFailure(1);
        sdkLog(kChannelSdk, kLevelError, kTag, "pause failed, but we still set income stream to paused state..");
    } else {
        sdkLog(kChannelSdk, kLevelInfo, kTag, "send pause command succeed");
    }
    // Whatever the result, both streams are marked as asking for the pause, so frames stay refused
    // until a resume or cameraPlaying.
    serverPaused_ = true;
    audio_.pauseWanted = true;
    video_.pauseWanted = true;
    return r;
}

int Streaming_FrameManagerCache::resumeCommand()
{
    double t = 0;
    int rt;
    {
        Scope scope(*this);
        if (commandFailed_) {
            sdkLog(kChannelSdk, kLevelInfo, kTag, "prev cmdAction failed, so this resume request just return");
            serverPaused_ = true;
            return -80;
        }
        // The resume point is where the cache ends, which is the minimum inNpt of the present
        // streams.
        rt = resumeTimeLocked(&t);
    }
    if (rt != 0) {
        t = 0;
        sdkLog(kChannelSdk, kLevelInfo, kTag, "get resume time failed, we set to 0.0(from current pos)");
    }
    int r = control_.resume(false, t);
    if (r != 0) {
        Scope scope(*this);
        commandFailed_ = true;
        reportCommandFailure(2);
        sdkLog(kChannelSdk, kLevelError, kTag, "resume failed, but we still set income stream to not paused state..");
    } else {
        // The restart point is never before the range start. Both queues are reset to it after
        // mutex_ is released, which keeps the lock order (queue lock before mutex_).
        t = std::max(t, control_.rangeStart.load());
        queue_.resetAudio(false, false, false, t);
        queue_.resetVideo(false, false, false, t);
    }
    {
        Scope scope(*this);
        serverPaused_ = false;
        audio_.pauseWanted = false;
        video_.pauseWanted = false;
    }
    // The audio clock restarts after a resume, whether or not the request succeeded.
    queue_.resetPlaybackStartTime();
    sdkLog(kChannelSdk, kLevelInfo, kTag, "resume time: %.4f, play time: %.4f", t, control_.rangeStart.load());
    return r;
}

int Streaming_FrameManagerCache::seekCommand()
{
    double t = 0;
    {
        Scope scope(*this);
        if (commandFailed_) {
            sdkLog(kChannelSdk, kLevelInfo, kTag, "prev cmdAction failed, so this seek request just return");
            return -78;
        }
        // With no stream present, nothing is sent and the error code from resumeTimeLocked is
        // returned.
        if (int r = resumeTimeLocked(&t); r != 0)
            return r;
    }
    // A seek is a pause followed by a play from the cached end, sent back to back under the same
    // command lock.
    int r = control_.pause(false);
    if (r != 0) {
        Scope scope(*this);
        commandFailed_ = true;
        reportCommandFailure(1);
        sdkLog(kChannelSdk, kLevelError, kTag, "seek[pause] failed");
        return r;
    }
    r = control_.resume(false, t);
    if (r != 0) {
        // Left paused, the stream would never refill: reported like a failed resume.
        Scope scope(*this);
        commandFailed_ = true;
        reportCommandFailure(2);
        sdkLog(kChannelSdk, kLevelError, kTag, "seek[resume] failed");
        return r;
    }
    {
        Scope scope(*this);
        serverPaused_ = false;
        audio_.pauseWanted = false;
        video_.pauseWanted = false;
    }
    queue_.resetPlaybackStartTime();
    sdkLog(kChannelSdk, kLevelInfo, kTag, "send seek command, resume time: %.4f", t);
    return 0;
}

void Streaming_FrameManagerCache::cameraPlaying()
{
    Scope scope(*this);
    if (closed_)
        return;
    // Whoever asked for the pause, the camera plays now. Refused, its first frames would be lost
    // for good (H.264 up to its next key frame): after a seek, nothing asks for them again.
    serverPaused_ = false;
    audio_.pauseWanted = false;
    video_.pauseWanted = false;
    sdkLog(kChannelSdk, kLevelInfo, kTag, "camera plays, its frames are stored again");
}

void Streaming_FrameManagerCache::dropPauseRequests()
{
    int dropped;
    {
        std::lock_guard lock(commandMutex_);
        // Runs under the command lock taken by the caller. Moving the epoch on also drops the
        // request the executor has already taken but not yet sent.
        dropped = static_cast<int>(commands_.size());
        commands_.clear();
        ++commandEpoch_;
    }
    // The counter is atomic, so it is updated outside commandMutex_.
    commandsDropped_ += dropped;
    sdkLog(kChannelSdk, kLevelInfo, kTag, "seek: %d pause or resume request(s) not sent dropped", dropped);
}

void Streaming_FrameManagerCache::reportCommandFailure(int which)
{
    // The stream closed while the request was out (the camera's BYE at the end of its file fails
    // the waiting request): no camera error. What is cached plays out, and the close is reported
    // by itself.
    if (control_.closed.load()) {
        sdkLog(kChannelSdk, kLevelInfo, kTag, "request failed by the stream's close, not reported");
        return;
    }
    // Error event 65, with 1 for a failed pause and 2 for a failed resume.
    pending_.push_back({kEventServerStreamError, which, 0, 0});
}

// ---- Notify thread ----

void Streaming_FrameManagerCache::notifyStep(bool isVideo)
{
    const Stream &s = isVideo ? video_ : audio_;
    sdkLog(kChannelSdk, kLevelVerbose, kTag, "Caching status for %s, paused: %s, enabled: %s", kindName(isVideo),
           s.pauseWanted ? "true" : "false", s.has ? "true" : "false");
    // Absent streams and streams asking for a pause get no progress event.
    if (!s.has || s.pauseWanted)
        return;
    double free = freeLocked(isVideo);
    // Reports the used share. With a 5 s window, inNpt 12 and outNpt 10, free is 60, so the event
    // carries 40 and 12, plus 12.0 as a double.
    pending_.push_back({isVideo ? kEventVideoCachingProgress : kEventAudioCachingProgress,
                        clampedInt(100.0 - free), clampedInt(s.inNpt), s.inNpt});
    sdkLog(kChannelSdk, kLevelVerbose, kTag, "Caching status for %s, freeSpace: %.4f, f_npt: %.4f", kindName(isVideo),
           free, s.inNpt);
}

void Streaming_FrameManagerCache::notifyLoop()
{
    std::unique_lock lock(notifyMutex_);
    while (notifyRunning_) {
        // notifyMutex_ is released before the Scope is taken, so it and mutex_ are never held at
        // once.
        lock.unlock();
        {
            Scope scope(*this);
            if (closed_)
                break;
            notifyStep(true);
            notifyStep(false);
        }
        lock.lock();
        // The predicate lets close, shutdown or canGetFrame end the wait at once instead of after
        // a full period.
        notifyWake_.wait_for(lock, notifyPeriod_, [this] { return !notifyRunning_; });
    }
    sdkLog(kChannelSdk, kLevelInfo, kTag, "notify thread: I quit now...");
}

// ---- Other operations ----

void Streaming_FrameManagerCache::close()
{
    {
        Scope scope(*this);
        // The final cache level is reported once, and only on the first close.
        if (!closed_) {
            notifyStep(true);
            notifyStep(false);
        }
        closed_ = true;
    }
    {
        std::lock_guard lock(notifyMutex_);
        // Only the notify thread stops here. The executor keeps running until shutdown, and a
        // request it then takes returns -18 unsent.
        notifyRunning_ = false;
    }
    notifyWake_.notify_all();
}

void Streaming_FrameManagerCache::setPaused(bool paused, bool withEvents)
{
    Scope scope(*this);
    // An application pause or resume forces every flag of both streams together, whatever state
    // caching had reached.
    serverPaused_ = paused;
    audio_.pauseWanted = video_.pauseWanted = paused;
    outputPaused_ = audio_.outputPaused = video_.outputPaused = paused;
    // A pause by the application is no caching: the caching limit must not restart the output.
    cachingDeadlineUs_ = 0;
    if (!paused)
        queue_.resetPlaybackStartTime();
    if (withEvents)
        queueCacheState(paused ? kStateCaching : kStatePlaying);
}

void Streaming_FrameManagerCache::setCachingTime(double time)
{
    Scope scope(*this);
    // Only the caching end moves; outNpt and saved keep their values.
    audio_.inNpt = time;
    video_.inNpt = time;
}

double Streaming_FrameManagerCache::getCachingDuration(bool isVideo)
{
    Scope scope(*this);
    const Stream &s = stream(isVideo);
    return s.inNpt - s.outNpt;
}

int Streaming_FrameManagerCache::resumeTimeLocked(double *time)
{
    sdkLog(kChannelSdk, kLevelInfo, kTag, "audio caching_f_npt: %.4f", audio_.inNpt);
    sdkLog(kChannelSdk, kLevelInfo, kTag, "video caching_f_npt: %.4f", video_.inNpt);
    if (video_.has && audio_.has)
        *time = std::min(video_.inNpt, audio_.inNpt);
    else if (video_.has)
        *time = video_.inNpt;
    else if (audio_.has)
        *time = audio_.inNpt;
    else {
        sdkLog(kChannelSdk, kLevelError, kTag, "no audio&video stream, sdk resume failed.");
        return -18;
    }
    return 0;
}

int Streaming_FrameManagerCache::getResumeTime(double *time)
{
    // A null pointer is refused before any lock is taken.
    if (!time)
        return -18;
    Scope scope(*this);
    return resumeTimeLocked(time);
}

void Streaming_FrameManagerCache::updateStatusInfo(bool isVideo, int64_t savedBytes, bool resume, double playTime,
                                                   double cachingTime)
{
    Scope scope(*this);
    Stream &s = stream(isVideo);
    // The reset's figures replace the counts, so that the bytes counted match the bytes still
    // queued.
    s.saved = savedBytes;
    s.inNpt = cachingTime;
    s.outNpt = playTime;
    if (s.has) {
        double free = freeLocked(isVideo);
        // Only a reset that allows it may ask the camera to play again.
        if (free >= 40 && resume)
            resumeServerStream(isVideo);
        // When the reset left nothing cached, this stream's output is stopped until the cache
        // fills again.
        if (free >= 100)
            toPausedCaching(isVideo);
    }
    if (!closed_)
        notifyStep(isVideo);
}

double Streaming_FrameManagerCache::freeSpace(bool isVideo)
{
    // Reads the level under mutex_, because the put and get threads change it.
    Scope scope(*this);
    return freeLocked(isVideo);
}

bool Streaming_FrameManagerCache::outputPaused()
{
    Scope scope(*this);
    return outputPaused_;
}

bool Streaming_FrameManagerCache::serverPaused()
{
    Scope scope(*this);
    return serverPaused_;
}

}  // namespace wcam
