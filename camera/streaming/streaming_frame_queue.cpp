// The frame queue: rings, manager, caching wait and late-frame rule.
//
// Index:
//   ---- Set-up ----
//   ---- Put side ----
//   ---- Output side ----
//   ---- Caching wait and late-frame rule ----
//   ---- Resets, end and control ----
#include "streaming_frame_queue.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>

#include "codec_map.h"
#include "sdk_config.h"
#include "sdk_log.h"
#include "streaming_frame_manager_cache.h"
#include "streaming_frame_manager_live.h"
#include "streaming_media_control.h"

namespace wcam {

namespace {

constexpr const char *kTag = "lower_queue";
constexpr const char *kTimeTag = "frm_time_ctl";

const char *kindName(bool isVideo) { return isVideo ? "video" : "audio"; }

// Npts of the same frame computed from two PLAY answers may differ in the last digits; pictures
// and sound frames are at least 20 ms apart.
constexpr double kSameFrame = 0.001;
constexpr size_t kMaxKeysAtOneTime = 64;

// A frame's content for telling a frame sent again after a resume from one not yet stored (FNV-1a
// over its bytes). An H.264 frame counts from its last start code on: the first key picture is
// stored with the parameter sets written in front, and comes again bare.
uint64_t frameKey(int codec, const uint8_t *head, size_t headSize, const uint8_t *body, size_t bodySize)
{
    const size_t size = headSize + bodySize;
    auto at = [&](size_t i) { return i < headSize ? head[i] : body[i - headSize]; };
    size_t from = 0;
    if (codec == kCodecH264)
        for (size_t i = 0; i + 4 <= size; ++i)
            if (at(i) == 0 && at(i + 1) == 0 && at(i + 2) == 0 && at(i + 3) == 1)
                from = i;
    uint64_t hash = 14695981039346656037ull;
    for (size_t i = from; i < size; ++i) {
        hash ^= at(i);
        hash *= 1099511628211ull;
    }
    return hash ^ (uint64_t(size - from) << 32);
}

// Npts come from the network: a wild one must not make the conversion undefined.
int64_t clampedMs(double seconds)
{
    double ms = seconds * 1000.0;
    if (!(ms > -1e12))
        return -1000000000000;
    if (ms > 1e12)
        return 1000000000000;
    return static_cast<int64_t>(ms);
}

}  // namespace

// ---- Set-up ----

Streaming_FrameQueueImpl::Streaming_FrameQueueImpl(Streaming_MediaControl &control,
                                                   std::unique_ptr<h264_frame_drop_util> dropUtil)
    : control_(control), clock_(control.timings.clock ? control.timings.clock : StreamClock::steady()),
      dropUtil_(std::move(dropUtil))
{
    if (!dropUtil_ && control_.factory)
        dropUtil_ = control_.factory->createDropUtil();
}

Streaming_FrameQueueImpl::~Streaming_FrameQueueImpl()
{
    // The manager's threads call back into the queue: they end before the rings go.
    if (manager_)
        manager_->shutdown();
    manager_.reset();
}

int Streaming_FrameQueueImpl::init(bool isVideoPb, bool hasAudio, int, bool hasVideo, int, double videoFrameRate,
                                   double audioRate)
{
    isVideoPb_ = isVideoPb;
    audioClockResetPending_ = true;
    SDKConfig *config = SDKConfig::getInstance();
    putDelayTimeMS_ = config->getPutDelayTimeMS();
    outDelayTimeMs_ = config->getOutDelayTimeMs();
    sdkLog(kChannelSdk, kLevelInfo, kTag, "putDelayTimeMS: %ld", static_cast<long>(putDelayTimeMS_));
    sdkLog(kChannelSdk, kLevelInfo, kTag, "outDelayTimeMs: %ld", static_cast<long>(outDelayTimeMs_));

    caching_ = std::make_unique<Streaming_FrameCachingTM>(outDelayTimeMs_, videoFrameRate, audioRate, clock_);
    int64_t audioBudget = isVideoPb ? kPlaybackAudioBudget : kLiveAudioBudget;
    int64_t videoBudget = isVideoPb ? kPlaybackVideoBudget : kLiveVideoBudget;
    if (hasAudio) {
        audioRing_ = std::make_unique<FrameRing>();
        if (audioRing_->init(audioBudget) != 0)
            return -1;
    }
    if (hasVideo) {
        videoRing_ = std::make_unique<FrameRing>();
        if (videoRing_->init(videoBudget) != 0)
            return -1;
    }
    if (isVideoPb)
        manager_ = std::make_unique<Streaming_FrameManagerCache>(control_, *this, hasAudio, audioBudget, hasVideo,
                                                                 videoBudget, kPlaybackCacheWindow);
    else
        manager_ = std::make_unique<Streaming_FrameManagerLive>(control_, hasAudio, audioBudget, hasVideo,
                                                                videoBudget);
    sdkLog(kChannelSdk, kLevelInfo, kTag, "hasVideoStream: %s", hasVideo ? "true" : "false");
    sdkLog(kChannelSdk, kLevelInfo, kTag, "hasAudioStream: %s", hasAudio ? "true" : "false");

    videoDropping_ = false;
    audioDropping_ = false;
    lastAudioNptOut_ = 0;
    lastVideoNptOut_ = 0;
    if (dropUtil_)
        dropUtil_->init(control_.sessionId, false, videoFrameRate, 0);
    return 0;
}

// ---- Put side ----

int Streaming_FrameQueueImpl::putFrame(int codec, const uint8_t *frame, int length, bool keep, double npt)
{
    return putFrameParts(codec, frame, length, nullptr, 0, keep, npt);
}

int Streaming_FrameQueueImpl::putFrameParts(int codec, const uint8_t *head, int headLength, const uint8_t *body,
                                            int bodyLength, bool keep, double npt)
{
    if (headLength < 0 || bodyLength < 0 || headLength > INT_MAX - bodyLength || (headLength > 0 && !head) ||
        (bodyLength > 0 && !body))
        return -5;
    const int length = headLength + bodyLength;
    bool isVideo = isVideoCodec(codec);
    if (isVideo && length > 8 && sdkLogLevelOff(kChannelRtp, kLevelVerbose) == 0) {
        uint8_t first[8];
        for (int i = 0; i < 8; ++i)
            first[i] = i < headLength ? head[i] : body[i - headLength];
        sdkLog(kChannelRtp, kLevelVerbose, "dump_stream_frame_data",
               "income frame data for: [%d\t%ld\t%.4f],  %02x %02x %02x %02x %02x %02x %02x %02x", codec,
               static_cast<long>(length), npt, first[0], first[1], first[2], first[3], first[4], first[5],
               first[6], first[7]);
    }
    return storeFrame(codec, length, head, headLength, body, bodyLength, false, keep, npt);
}

int Streaming_FrameQueueImpl::storeFrame(int codec, int64_t length, const uint8_t *head, int64_t headLength,
                                         const uint8_t *body, int64_t bodyLength, bool open, bool keep, double npt)
{
    bool isVideo = isVideoCodec(codec);
    // A refused open frame leaves the ring's free bytes as they were.
    auto dropOpen = [&] {
        if (!open)
            return;
        std::lock_guard lock(isVideo ? videoLock_ : audioLock_);
        if (FrameRing *ring = isVideo ? videoRing_.get() : audioRing_.get())
            ring->abort();
    };
    if (!(isVideo ? control_.videoEnabled : control_.audioEnabled)) {
        sdkLog(kChannelRtp, kLevelVerbose, kTag,
               "%s disabled by app, so do not put frame to SDK at the very beginning, f_npt: %.4f", kindName(isVideo),
               npt);
        dropOpen();
        return 0;
    }
    if (!caching_ || !manager_) {
        dropOpen();
        return -18;
    }
    if (!keep) {
        dropOpen();
        caching_->updateInFrameStatus(isVideo, length, true, npt);
        return -17;
    }
    std::lock_guard lock(isVideo ? videoLock_ : audioLock_);
    FrameRing *ring = isVideo ? videoRing_.get() : audioRing_.get();
    if (open && ring) {
        if (!ring->isOpen()) {
            // Dropped while it came in: the unread frames left no room for it.
            caching_->updateInFrameStatus(isVideo, length, true, npt);
            return -5;
        }
        ring->openParts(&head, &headLength, &body, &bodyLength);
    }
    ResendGuard &resend = isVideo ? videoResend_ : audioResend_;
    const uint64_t key = isVideoPb_ ? frameKey(codec, head, size_t(headLength), body, size_t(bodyLength)) : 0;
    if (isVideoPb_ && isResentFrame(resend, npt, key)) {
        // Already stored (and perhaps shown): queued again, the picture or sound would repeat.
        sdkLog(kChannelRtp, kLevelVerbose, kTag, "%s frame sent again after resume, dropped, f_npt: %.4f",
               kindName(isVideo), npt);
        if (open && ring)
            ring->abort();
        return 0;
    }
    int r = manager_->canPutFrame(isVideo, length, npt);
    if (r == 0 && !ring)
        r = isVideo ? -85 : -86;
    // The ring refuses rather than overwrite frames not yet taken out (an open frame that ran out
    // of room was dropped there already).
    if (r == 0 && (open ? ring->commit(codec, npt) : ring->put(head, headLength, body, bodyLength, codec, npt)) != 0)
        r = -5;
    if (r != 0) {
        if (open && ring)
            ring->abort();
        caching_->updateInFrameStatus(isVideo, length, true, npt);
        return r;
    }
    caching_->updateInFrameStatus(isVideo, length, false, npt);
    noteStored(resend, npt, key);
    manager_->updateIncomeStreamStatus(isVideo, length, npt);
    return 0;
}

int Streaming_FrameQueueImpl::openFrame(int codec)
{
    abortFrame();
    openCodec_ = codec;
    openLength_ = 0;
    openActive_ = true;
    const bool isVideo = isVideoCodec(codec);
    std::lock_guard lock(isVideo ? videoLock_ : audioLock_);
    FrameRing *ring = isVideo ? videoRing_.get() : audioRing_.get();
    return ring ? ring->open() : 0;
}

int Streaming_FrameQueueImpl::appendFrame(const uint8_t *data, int length)
{
    if (!openActive_ || length < 0 || (length > 0 && !data) || openLength_ > INT_MAX - length)
        return -5;
    openLength_ += length;
    const bool isVideo = isVideoCodec(openCodec_);
    std::lock_guard lock(isVideo ? videoLock_ : audioLock_);
    FrameRing *ring = isVideo ? videoRing_.get() : audioRing_.get();
    // A ring that ran out of room has dropped the frame: the rest only counts for the length.
    return ring && ring->isOpen() ? ring->append(data, length) : 0;
}

int Streaming_FrameQueueImpl::commitFrame(bool keep, double npt)
{
    if (!openActive_)
        return -5;
    openActive_ = false;
    return storeFrame(openCodec_, openLength_, nullptr, 0, nullptr, 0, true, keep, npt);
}

void Streaming_FrameQueueImpl::abortFrame()
{
    if (!openActive_)
        return;
    openActive_ = false;
    const bool isVideo = isVideoCodec(openCodec_);
    std::lock_guard lock(isVideo ? videoLock_ : audioLock_);
    if (FrameRing *ring = isVideo ? videoRing_.get() : audioRing_.get())
        ring->abort();
}

bool Streaming_FrameQueueImpl::isResentFrame(ResendGuard &guard, double npt, uint64_t key)
{
    if (!guard.armed || !guard.stored)
        return false;
    if (npt < guard.lastNpt - kSameFrame) {
        guard.sawResent = true;
        return true;
    }
    if (npt <= guard.lastNpt + kSameFrame) {
        // The newest time stored: a pause may have come between the frames of one picture
        // (parameter sets sent before the slice), so only the frames of it already stored came
        // again; the rest are still to be stored.
        if (std::find(guard.lastKeys.begin(), guard.lastKeys.end(), key) == guard.lastKeys.end())
            return false;
        guard.sawResent = true;
        return true;
    }
    // Frames sent before the pause may still come in first: only a newer frame after one that
    // came again ends the stretch.
    if (guard.sawResent)
        guard.armed = false;
    return false;
}

void Streaming_FrameQueueImpl::noteStored(ResendGuard &guard, double npt, uint64_t key)
{
    if (!guard.stored || std::abs(npt - guard.lastNpt) > kSameFrame)
        guard.lastKeys.clear();
    // A server that stamps every frame with one time cannot make the list grow without bound.
    if (guard.lastKeys.size() < kMaxKeysAtOneTime)
        guard.lastKeys.push_back(key);
    guard.stored = true;
    guard.lastNpt = npt;
}

// ---- Output side ----

int Streaming_FrameQueueImpl::takeOut(bool isVideo, uint8_t *dst, int capacity, int *length, int *codec,
                                      double *npt, LentFrame *lent)
{
    std::lock_guard lock(isVideo ? videoLock_ : audioLock_);
    FrameRing *ring = isVideo ? videoRing_.get() : audioRing_.get();
    int r = manager_->canGetFrame(isVideo);
    if (r != 0) {
        sdkLog(kChannelRtp, kLevelVerbose, kTag, isVideo ? "could not get frame ret: %d" : "canGetFrame ret %d", r);
        return r;
    }
    if (!ring)
        return isVideo ? -85 : -86;
    int64_t len = 0;
    int c = 0;
    double t = 0;
    if (lent) {
        r = ring->lend(lent);
        if (r == 0) {
            len = lent->length;
            c = lent->codec;
            t = lent->npt;
            if (len > (capacity < 0 ? 0 : capacity)) {
                ring->giveBack();  // lost as a frame too large for a caller's buffer
                *lent = LentFrame();
                r = -6;
            }
        }
    } else {
        r = ring->get(dst, capacity < 0 ? 0 : capacity, &len, &c, &t);
    }
    if (r == -5) {
        sdkLog(kChannelRtp, kLevelVerbose, kTag, "get frame failed, ret: %d", r);
        return r;
    }
    // Delivered or lost to a small buffer, the frame has left the ring: its bytes are given back.
    // The file's last frame takes the output to the file's end, where the stream ends.
    manager_->updateOutputStreamStatus(isVideo, len, ring->takenUntil());
    // A frame beyond an int's range was larger than any capacity: the length says so.
    *length = len > INT_MAX ? INT_MAX : static_cast<int>(len);
    *codec = c;
    *npt = t;
    if (r != 0)
        sdkLog(kChannelRtp, kLevelError, kTag, "get frame failed, ret: %d", r);
    return r;
}

namespace {

// The NAL unit behind an H.264 frame's 4-byte start code (null when the frame is too short to
// hold its header), from a copied frame or a lent one (whose header byte may open its second part).
const uint8_t *nalAfterStartCode(const uint8_t *dst, int len, const LentFrame *lent)
{
    if (len <= 4)
        return nullptr;
    if (!lent)
        return dst + 4;
    return lent->partLength[0] > 4 ? lent->part[0] + 4 : lent->part[1] + (4 - lent->partLength[0]);
}

}  // namespace

int Streaming_FrameQueueImpl::getVideoFrame(uint8_t *dst, int capacity, int *length, int *codec, double *npt,
                                            double *prevNpt)
{
    return videoFrameOut(dst, capacity, nullptr, length, codec, npt, prevNpt);
}

int Streaming_FrameQueueImpl::lendVideoFrame(LentFrame *frame, int capacity, double *prevNpt)
{
    if (!frame)
        return -12;
    int length = 0, codec = 0;
    double npt = 0;
    const int r = videoFrameOut(nullptr, capacity, frame, &length, &codec, &npt, prevNpt);
    if (r == -6) {
        // Lost, not lent: only what it was is told.
        *frame = LentFrame();
        frame->length = length;
        frame->codec = codec;
        frame->npt = npt;
    }
    return r;
}

void Streaming_FrameQueueImpl::releaseVideoFrame()
{
    std::lock_guard lock(videoLock_);
    if (videoRing_)
        videoRing_->giveBack();
}

int Streaming_FrameQueueImpl::videoFrameOut(uint8_t *dst, int capacity, LentFrame *lent, int *length, int *codec,
                                            double *npt, double *prevNpt)
{
    if (!manager_ || !caching_)
        return -18;
    for (;;) {
        if (!isVideoPb_) {
            if (int r = waitForCaching(true); r != 0)
                return r;
        }
        int len = 0, c = 0;
        double t = 0;
        int r = takeOut(true, dst, capacity, &len, &c, &t, lent);
        if (r == -6) {
            // The decoder would get the following pictures without their reference.
            if (!isVideoPb_)
                caching_->updateOutFrameStatus(true, len, t);
            if (c == kCodecH264)
                markVideoFrameLost(t);
            lastVideoNptOut_ = t;
            *length = len;  // the lost frame, described
            *codec = c;
            *npt = t;
            return r;
        }
        if (r != 0)
            return r;
        const uint8_t *nal = nalAfterStartCode(dst, len, lent);
        if (isVideoPb_) {
            if (c == kCodecH264 && playbackDropToIdr_) {
                bool idr = nal && h264_frame_drop_util::isIDRFrame(nal, len - 4);
                if (!idr) {
                    sdkLog(kChannelRtp, kLevelInfo, kTag, "for h.264, drop an entire GOP.");
                    if (lent)
                        releaseVideoFrame();
                    continue;
                }
                playbackDropToIdr_ = false;
            }
            *length = len;
            *codec = c;
            *npt = t;
            return 0;
        }
        bool late = checkFrameTooLate(true, t) != 0;
        caching_->updateOutFrameStatus(true, len, t);
        bool deliver = !late;
        if (c == kCodecH264) {
            std::lock_guard lock(dropMutex_);
            if (late) {
                if (dropUtil_)
                    dropUtil_->markFrameDropped(false, t);
            } else if (dropUtil_) {
                // A frame too short to hold a NAL header after its start code is no IDR picture.
                deliver = dropUtil_->i_frame(nal, nal ? len - 4 : 0, t);
                if (!deliver)
                    sdkLog(kChannelRtp, kLevelInfo, kTag, "for h.264, drop an entire GOP.");
            }
        }
        if (deliver) {
            if (prevNpt)
                *prevNpt = lastVideoNptOut_;
            lastVideoNptOut_ = t;
            *length = len;
            *codec = c;
            *npt = t;
            return 0;
        }
        if (lent)
            releaseVideoFrame();
        lastVideoNptOut_ = t;
    }
}

int Streaming_FrameQueueImpl::getAudioFrame(uint8_t *dst, int capacity, int *length, int *codec, double *npt,
                                            double *prevNpt, bool *resetClock)
{
    if (!manager_ || !caching_)
        return -18;
    for (;;) {
        if (!isVideoPb_) {
            if (int r = waitForCaching(false); r != 0)
                return r;
        }
        int len = 0, c = 0;
        double t = 0;
        // A restart asked for from here on (a resume that this very take set off on the command
        // thread) belongs to the next frame, not to this one taken before it: the flag is read
        // before the take, and given back when no frame is delivered.
        bool reset = audioClockResetPending_.exchange(false);
        int r = takeOut(false, dst, capacity, &len, &c, &t);
        if (r != 0 && reset)
            audioClockResetPending_ = true;
        if (r == -6) {
            if (!isVideoPb_)
                caching_->updateOutFrameStatus(false, len, t);
            lastAudioNptOut_ = t;
            return r;
        }
        if (r != 0)
            return r;
        bool late = false;
        if (!isVideoPb_) {
            late = checkFrameTooLate(false, t) != 0;
            caching_->updateOutFrameStatus(false, len, t);
        }
        if (late) {
            // The next audio frame delivered restarts the audio clock.
            audioClockResetPending_ = true;
            lastAudioNptOut_ = t;
            continue;
        }
        if (!isVideoPb_) {
            if (prevNpt)
                *prevNpt = lastAudioNptOut_;
            lastAudioNptOut_ = t;
        }
        *length = len;
        *codec = c;
        *npt = t;
        if (resetClock)
            *resetClock = reset;
        return reset ? 65535 : 0;
    }
}

double Streaming_FrameQueueImpl::getVideoCachingDuration()
{
    return manager_ ? manager_->getCachingDuration(true) : 0;
}

double Streaming_FrameQueueImpl::getAudioCachingDuration()
{
    return manager_ ? manager_->getCachingDuration(false) : 0;
}

void Streaming_FrameQueueImpl::markVideoFrameLost(double npt)
{
    std::lock_guard lock(dropMutex_);
    if (isVideoPb_)
        playbackDropToIdr_ = true;
    else if (dropUtil_)
        dropUtil_->markFrameDropped(false, npt);
}

// ---- Caching wait and late-frame rule ----

int64_t Streaming_FrameQueueImpl::cachingMs(bool isVideo) const
{
    return clampedMs(caching_->getCachingTM(isVideo));
}

int Streaming_FrameQueueImpl::waitForCaching(bool isVideo)
{
    int64_t c = cachingMs(isVideo);
    if (c != 0)
        return 0;
    // Nothing cached: the stream has caught up, so it is no longer late. Without this a stream
    // whose frame interval exceeds half the output delay (15 fps MJPEG at 100 ms) would count its
    // only cached frame as late for ever once it started dropping.
    (isVideo ? videoDropping_ : audioDropping_) = false;
    if (isVideo && audioRing_)
        return 0;
    int64_t half = outDelayTimeMs_ / 2;
    int sleeps = 0;
    while (c < half && sleeps < 101) {
        clock_->sleepFor(std::chrono::milliseconds(10));
        ++sleeps;
        c = cachingMs(isVideo);
    }
    bool ready = c >= half && sleeps <= 99;
    sdkLog(kChannelRtp, kLevelVerbose, kTag, "caching[%s] yes, cachingMS: %ld, caching_chk_time: %d, caching_chk_count: %d",
           kindName(isVideo), static_cast<long>(c), sleeps * 10, sleeps);
    return ready ? 0 : -5;
}

int Streaming_FrameQueueImpl::checkFrameTooLate(bool isVideo, double npt)
{
    int64_t c = cachingMs(isVideo);
    int64_t d = outDelayTimeMs_;
    int64_t half = d / 2;
    bool withAudio = isVideo && audioRing_;
    std::atomic<bool> &dropping = isVideo ? videoDropping_ : audioDropping_;
    if (!dropping) {
        if (withAudio) {
            if (c <= d + 200)
                return 0;
            dropping = true;
        } else if (d == 0) {
            if (c < 401)
                return 0;
            dropping = true;
        } else {
            double e = caching_->getStreamDelayedDiffTM(!isVideo);
            int64_t eMs = e >= 0 ? clampedMs(e) : 0;
            if (c > d + eMs) {
                sdkLog(kChannelRtp, kLevelError, kTimeTag,
                       "get frame[%s] too late, f_npt: %.4f, cachingMS: %ld, streamDelayedTM: %.4f, actual: %ld",
                       kindName(isVideo), npt, static_cast<long>(c), e, static_cast<long>(d + eMs));
                dropping = true;
                return -17;
            }
            return 0;
        }
    }
    if (withAudio) {
        double audioMs = caching_->getCachingTM(false) * 1000.0;
        double limit = audioMs > static_cast<double>(half) ? audioMs : static_cast<double>(half);
        if (static_cast<double>(c) > limit) {
            sdkLog(kChannelRtp, kLevelVerbose, kTimeTag,
                   "get frame[%s] too late, continue dropping, f_npt: %.4f, cachingMS: %ld, audioCachingMS: %.4f, "
                   "expecCachingMS: %.4f.",
                   kindName(isVideo), npt, static_cast<long>(c), audioMs, limit);
            return -17;
        }
    } else if (c > half) {
        sdkLog(kChannelRtp, kLevelVerbose, kTimeTag,
               "get frame[%s] too late, continue dropping, f_npt: %.4f, cachingMS: %ld, actual: %ld.",
               kindName(isVideo), npt, static_cast<long>(c), static_cast<long>(half));
        return -17;
    }
    dropping = false;
    return 0;
}

// ---- Resets, end and control ----

void Streaming_FrameQueueImpl::reset(bool isVideo, bool clearAll, bool dropMode, bool resume, double time)
{
    FrameRing *ring = isVideo ? videoRing_.get() : audioRing_.get();
    if (!ring || !manager_)
        return;
    std::lock_guard lock(isVideo ? videoLock_ : audioLock_);
    // Emptied by a seek, the stream starts again wherever the camera puts it.
    if (clearAll)
        (isVideo ? videoResend_ : audioResend_) = ResendGuard();
    int64_t bytesBefore = ring->usedBytes(), framesBefore = ring->frameCount();
    int64_t bytes = 0;
    double oldest = 0, newest = 0;
    if (manager_->getCachingDuration(isVideo) > 0) {
        // Every frame in the ring is still to be handed out (taking one removes it): only a seek
        // trims what lies before its time. A pause or resume trims nothing, or the next frame due,
        // the key frame a stream starts with among them, would be lost.
        if (clearAll)
            ring->clear();
        else if (dropMode)
            ring->dropBefore(true, time);
        ring->getStatus(&bytes, &oldest, &newest);
        if (oldest == 0)
            oldest = time;
        if (newest == 0)
            newest = time;
        sdkLog(kChannelSdk, kLevelInfo, "Streaming_FrameQueue",
               isVideo ? "reset for video, saved size = %ld, payTime: %.4f, cachingTime: %.4f"
                       : "reset for audio, saved size = %ld, playTime: %.4f, cachingTime: %.4f",
               static_cast<long>(bytes), oldest, newest);
    } else {
        if (!isVideo)
            ring->clear();
        // What is still in the ring still counts against the budget.
        bytes = ring->usedBytes();
        oldest = newest = time;
    }
    if (caching_)
        caching_->forget(isVideo, bytesBefore - ring->usedBytes(), framesBefore - ring->frameCount());
    manager_->updateStatusInfo(isVideo, bytes, resume, oldest, newest);
}

void Streaming_FrameQueueImpl::resetVideo(bool clearAll, bool dropMode, bool resume, double time)
{
    reset(true, clearAll, dropMode, resume, time);
}

void Streaming_FrameQueueImpl::resetAudio(bool clearAll, bool dropMode, bool resume, double time)
{
    reset(false, clearAll, dropMode, resume, time);
}

void Streaming_FrameQueueImpl::expectResentFrames()
{
    for (bool isVideo : {true, false}) {
        std::lock_guard lock(isVideo ? videoLock_ : audioLock_);
        ResendGuard &g = isVideo ? videoResend_ : audioResend_;
        g.armed = true;
        g.sawResent = false;
    }
}

void Streaming_FrameQueueImpl::cameraPlaying()
{
    if (manager_)
        manager_->cameraPlaying();
}

void Streaming_FrameQueueImpl::dropPauseRequests()
{
    if (manager_)
        manager_->dropPauseRequests();
}

void Streaming_FrameQueueImpl::resetPlaybackStartTime()
{
    audioClockResetPending_ = true;
    sdkLog(kChannelSdk, kLevelInfo, kTag, "reset for pb start time");
}

void Streaming_FrameQueueImpl::markStreamEnd(double endTime)
{
    int r = -5;
    bool handled = false;
    if (videoRing_) {
        std::lock_guard lock(videoLock_);
        r = videoRing_->markStreamEnd(endTime);
        handled = true;
    }
    if (audioRing_) {
        std::lock_guard lock(audioLock_);
        r = audioRing_->markStreamEnd(endTime);
        handled = true;
    }
    if (handled && r == 0 && manager_)
        manager_->setCachingTime(endTime);
}

int Streaming_FrameQueueImpl::getResumeTime(double *time)
{
    return manager_ ? manager_->getResumeTime(time) : -18;
}

void Streaming_FrameQueueImpl::close()
{
    if (manager_)
        manager_->close();
}

void Streaming_FrameQueueImpl::shutdown()
{
    if (manager_)
        manager_->shutdown();
}

void Streaming_FrameQueueImpl::setPaused(bool paused, bool withEvents)
{
    if (manager_)
        manager_->setPaused(paused, withEvents);
}

}  // namespace wcam
