// The frame control: result mapping, copy-out checks and decoding, lip sync, interval and
// audio-clock pacing, the end-of-playing tests and seek.
//
// Index: ---- Set-up ---- ---- Video ---- ---- Audio ---- ---- Pacing ---- ---- Formats and end ----
//        ---- Seek ----
#include "streaming_frame_control.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include <wcam/wcam_error.h>

#include "codec_map.h"
#include "sdk_log.h"
#include "stream_events.h"
#include "streaming_media_control.h"

namespace wcam {

namespace {

constexpr const char *kTagFrameControl = "frame control";
constexpr int kQueueAudioClockReset = 65535;
// The first-audio wait: 100 checks 5 ms apart, then video paces on its own.
constexpr int kFirstAudioChecks = 100;
constexpr int64_t kFirstAudioCheckUs = 5000;
// A lip-sync sleep never exceeds a second, whatever the npt jump.
constexpr int64_t kMaxSyncSleepUs = 1000000;
constexpr int64_t kMinIntervalCapUs = 100000;

const char *tf(bool v) { return v ? "true" : "false"; }

// The NAL header after a 4-byte start code, when the frame is long enough to carry one.
bool h264FrameType(const uint8_t *frame, int length, int *type)
{
    if (!frame || length < 5)
        return false;
    *type = frame[4] & 0x1f;
    return true;
}

char tagLetter(int codec, const uint8_t *frame, int length)
{
    if (codec != kCodecH264)
        return 'N';
    int type = 0;
    return h264FrameType(frame, length, &type) && type == 5 ? 'I' : 'P';
}

}  // namespace

// ---- Set-up ----

Streaming_FrameControlImpl::Streaming_FrameControlImpl(Streaming_MediaControl &control,
                                                       std::shared_ptr<StreamClock> clock)
    : control_(control), clock_(clock ? std::move(clock) : StreamClock::steady())
{
    int64_t now = clock_->nowUs();
    lastVideoOutUs_ = now;
    lastAudioOutUs_ = now;
    audioStartUs_ = now;
}

Streaming_FrameControlImpl::~Streaming_FrameControlImpl() = default;

int Streaming_FrameControlImpl::init(Streaming_FrameQueue *queue)
{
    queue_ = queue;
    videoEnded_ = !control_.videoEnabled;
    audioEnded_ = !control_.audioEnabled;
    try {
        // Video frames go from the queue straight into the caller's buffer: only audio, which
        // may be decoded or byte-swapped on the way, is staged.
        videoOpen_ = control_.videoEnabled;
        if (control_.audioEnabled) {
            audioStaging_ = std::make_unique<WcamFrameBuffer>(kAudioStagingSize);
            if (audioStaging_->getBufferSize() != kAudioStagingSize)
                return WCAM_ERR_SETUP_FAILED;
        }
        if (control_.audioCodec == kCodecAac && control_.decodeAac) {
            aac_ = std::make_unique<faad2_dec>();
            // A refused configuration leaves no decoder: AAC frames are then dropped.
            if (!aac_->init(control_.aacConfig.data(), int(control_.aacConfig.size())))
                sdkLog(kChannelSdk, kLevelError, "audio_decoder", "aac decoder not set up, config size: %d",
                       int(control_.aacConfig.size()));
        }
    } catch (const std::bad_alloc &) {
        return WCAM_ERR_SETUP_FAILED;
    }
    return WCAM_OK;
}

void Streaming_FrameControlImpl::setVideoFormat(const MediaVideoFormat &format)
{
    std::lock_guard lock(formatMutex_);
    videoFormat_ = format;
    // No frame rate (or a hostile one): 30, so the frame interval stays finite.
    int fps = format.getFps() > 0 ? format.getFps() : 30;
    frameIntervalUs_ = 1000000 / fps;
}

void Streaming_FrameControlImpl::setAudioFormat(const WcamAudioFormat &format)
{
    std::lock_guard lock(formatMutex_);
    audioFormat_ = format;
}

int Streaming_FrameControlImpl::handleGetFrameResult(int result)
{
    switch (result) {
    case WCAM_ERR_AUDIO_CLOSED: queueEndedOnce(false); return result;
    case WCAM_ERR_VIDEO_CLOSED: queueEndedOnce(true); return result;
    case WCAM_ERR_CACHING_PAUSED:
    case WCAM_ERR_TRY_AGAIN:
        // Polling callers are throttled here.
        sleepUs(5000);
        return WCAM_ERR_TRY_AGAIN;
    default: return result;
    }
}

void Streaming_FrameControlImpl::queueEndedOnce(bool video)
{
    std::atomic<bool> &reported = video ? videoEndReported_ : audioEndReported_;
    if (!reported.exchange(true))
        queueStreamEvent(video ? kEventVideoPlayingEnded : kEventAudioPlayingEnded, control_.sessionId);
}

// ---- Video ----

int Streaming_FrameControlImpl::getVideoFrame(WcamFrameBuffer *frame)
{
    if (!frame)
        return WCAM_ERR_INVALID_ARGUMENT;
    if (!queue_ || !videoOpen_)
        return handleGetFrameResult(WCAM_ERR_VIDEO_CLOSED);
    if (sdkLogLevelOff(kChannelRtp, kLevelVerbose) == 0)
        sdkLog(kChannelRtp, kLevelVerbose, "app_out_in_elapse", "app get video frame elapse: %ld ms, f_npt: %.4f",
               long((clock_->nowUs() - lastVideoOutUs_) / 1000), lastVideoNpt_.load());
    // The caller's buffer takes the frame as it leaves the queue; frames up to the receive
    // buffer's size are handed out, whatever room the caller has beyond that.
    const int capacity = std::min(frame->getBufferSize(), kVideoStagingSize);
    for (;;) {
        int length = 0, codec = kCodecUnknown;
        double npt = 0, prevNpt = lastVideoNpt_;
        int r = queue_->getVideoFrame(frame->getBuffer(), capacity, &length, &codec, &npt, &prevNpt);
        if (r == WCAM_ERR_BUFFER_TOO_SMALL && length <= kVideoStagingSize) {
            // Too large for the caller only: lost, and the decoder must not get the pictures
            // that referred to it.
            sdkLog(kChannelRtp, kLevelError, "video_decoder", "input buffer is too mall, need: %d; actuall: %d", length,
                   frame->getBufferSize());
            frame->setFrameSize(0);
            if (codec == kCodecH264)
                queue_->markVideoFrameLost(npt);
            continue;
        }
        r = handleGetFrameResult(r);
        if (r != 0)
            return r;
        if (length < 0 || length > capacity)
            continue;  // the queue cannot hand out more than the capacity it was given
        if (!acceptVideoFrame(frame, length, codec, npt)) {
            sdkLog(kChannelRtp, kLevelVerbose, "videoDecoder", "no error, but no frame output from decoder, fetch again.");
            continue;
        }
        paceVideo(npt, prevNpt);
        int64_t now = clock_->nowUs();
        if (sdkLogLevelOff(kChannelRtp, kLevelVerbose) == 0)
            sdkLog(kChannelRtp, kLevelVerbose, "general frame",
                   "getting interval for video: %ld ms, f_npt: %.4f, tag: %c, size: %d",
                   long((now - lastVideoOutUs_) / 1000), npt, tagLetter(codec, frame->getBuffer(), length), length);
        lastVideoNpt_ = npt;
        lastVideoOutUs_ = now;
        return WCAM_OK;
    }
}

int Streaming_FrameControlImpl::lendVideoFrame(int maxSize, const WcamFrameConsumer &consume)
{
    if (!consume)
        return WCAM_ERR_INVALID_ARGUMENT;
    if (!queue_ || !videoOpen_)
        return handleGetFrameResult(WCAM_ERR_VIDEO_CLOSED);
    const int capacity = std::min(std::max(maxSize, 0), kVideoStagingSize);
    for (;;) {
        LentFrame lent;
        double prevNpt = lastVideoNpt_;
        int r = queue_->lendVideoFrame(&lent, capacity, &prevNpt);
        if (r == WCAM_ERR_BUFFER_TOO_SMALL && lent.length <= kVideoStagingSize) {
            sdkLog(kChannelRtp, kLevelError, "video_decoder", "input buffer is too mall, need: %ld; actuall: %d",
                   static_cast<long>(lent.length), maxSize);
            if (lent.codec == kCodecH264)
                queue_->markVideoFrameLost(lent.npt);
            continue;
        }
        r = handleGetFrameResult(r);
        if (r != 0)
            return r;
        // From here the queue holds the frame for this call: it is given back on every way out.
        struct GiveBack {
            Streaming_FrameQueue *queue;
            ~GiveBack() { queue->releaseVideoFrame(); }
        } giveBack{queue_};
        if (!lent.wellFormed(capacity)) {
            // Parts that do not hold the frame (or more than was asked for) would have the
            // consumer read past them: lost, as a frame that did not fit.
            sdkLog(kChannelRtp, kLevelError, "video_decoder", "lent frame parts %ld + %ld of %ld bytes, dropped",
                   static_cast<long>(lent.partLength[0]), static_cast<long>(lent.partLength[1]),
                   static_cast<long>(lent.length));
            if (lent.codec == kCodecH264)
                queue_->markVideoFrameLost(lent.npt);
            continue;
        }
        auto byteAt = [&lent](int64_t i) {
            return i < lent.partLength[0] ? lent.part[0][i] : lent.part[1][i - lent.partLength[0]];
        };
        if (control_.checkJpegStart && lent.codec == kCodecJpeg &&
            (lent.length < 2 || byteAt(0) != 0xFF || byteAt(1) != 0xD8)) {
            sdkLog(kChannelRtp, kLevelInfo, "videoDecoder", "data is not JPG");
            continue;
        }
        if (lent.length <= 0)
            continue;  // nothing to hand out: as a decoder that gave no output
        paceVideo(lent.npt, prevNpt);
        int64_t now = clock_->nowUs();
        if (sdkLogLevelOff(kChannelRtp, kLevelVerbose) == 0)
            sdkLog(kChannelRtp, kLevelVerbose, "general frame",
                   "getting interval for video: %ld ms, f_npt: %.4f, tag: %c, size: %ld",
                   long((now - lastVideoOutUs_) / 1000), lent.npt,
                   tagLetter(lent.codec, lent.part[0], static_cast<int>(lent.partLength[0])),
                   static_cast<long>(lent.length));
        lastVideoNpt_ = lent.npt;
        lastVideoOutUs_ = now;
        WcamFrameView view;
        // Checked above: every length fits the capacity, an int.
        for (int i = 0; i < 2; ++i) {
            view.part[i] = lent.part[i];
            view.partSize[i] = static_cast<int>(lent.partLength[i]);
        }
        view.frameSize = static_cast<int>(lent.length);
        view.presentationTime = lent.npt;
        view.codec = lent.codec;
        consume(view);
        return WCAM_OK;
    }
}

bool Streaming_FrameControlImpl::acceptVideoFrame(WcamFrameBuffer *frame, int length, int codec, double npt)
{
    const uint8_t *bytes = frame->getBuffer();
    if (control_.checkJpegStart && codec == kCodecJpeg && (length < 2 || bytes[0] != 0xFF || bytes[1] != 0xD8)) {
        sdkLog(kChannelRtp, kLevelInfo, "videoDecoder", "data is not JPG");
        frame->setFrameSize(0);
        return false;
    }
    if (length == 0) {
        frame->setFrameSize(0);
        return false;  // nothing to hand out: as a decoder that gave no output
    }
    frame->setCodec(codec);
    frame->setFrameSize(length);
    frame->setPresentationTime(npt);
    return true;
}

// ---- Audio ----

int Streaming_FrameControlImpl::getAudioFrame(WcamFrameBuffer *frame)
{
    if (!frame)
        return WCAM_ERR_INVALID_ARGUMENT;
    if (!queue_ || !audioStaging_)
        return handleGetFrameResult(WCAM_ERR_AUDIO_CLOSED);
    if (sdkLogLevelOff(kChannelRtp, kLevelVerbose) == 0)
        sdkLog(kChannelRtp, kLevelVerbose, "app_out_in_elapse", "app get audio frame elapse: %ld ms, f_npt: %.4f",
               long((clock_->nowUs() - lastAudioOutUs_) / 1000), lastAudioNpt_.load());
    for (;;) {
        const uint64_t generation = seekGeneration_.load();
        int length = 0, codec = kCodecUnknown;
        double npt = 0, prevNpt = lastAudioNpt_;
        bool reset = false;
        int r = queue_->getAudioFrame(audioStaging_->getBuffer(), audioStaging_->getBufferSize(), &length, &codec,
                                      &npt, &prevNpt, &reset);
        if (r != 0 && r != kQueueAudioClockReset)
            return handleGetFrameResult(r);
        // A restart asked for by a frame that then yields nothing (the first AAC unit) holds for
        // the next frame handed out.
        if (reset || r == kQueueAudioClockReset)
            audioClockResetPending_ = true;
        if (!audioStaging_->setFrameSize(length))
            continue;
        audioStaging_->setCodec(codec);
        audioStaging_->setPresentationTime(npt);
        if (decodeAudioFrame(frame, length, codec, npt) == 0) {
            sdkLog(kChannelRtp, kLevelVerbose, "audio_decoder", "no error, but no frame output from decoder, fetch again.");
            continue;
        }
        if (audioClockResetPending_) {
            audioClockResetPending_ = false;
            audioStartUs_ = clock_->nowUs();
            audioStartNpt_ = npt;
            sdkLog(kChannelRtp, kLevelInfo, kTagFrameControl, "audio start tm reset at f_npt: %.4f", npt);
        }
        audioIntervalControl(npt);
        // A seek may have run while this call slept: its frame then belongs to the old position,
        // and the caller would play sound from before the seek after seek() returned. The check
        // and what records the frame as handed out go under the lock the seek bumps under, so a
        // seek either comes after this frame or makes it stale.
        std::unique_lock handOut(handOutMutex_);
        if (seekGeneration_.load() != generation) {
            handOut.unlock();
            sdkLog(kChannelRtp, kLevelInfo, kTagFrameControl, "audio frame at f_npt %.4f taken before a seek, dropped",
                   npt);
            frame->setFrameSize(0);
            // The new position's first frame restarts the audio clock, whatever the queue says.
            audioClockResetPending_ = true;
            continue;
        }
        lastAudioNpt_ = npt;
        lastAudioOutUs_ = clock_->nowUs();
        firstAudioDelivered_ = true;
        return WCAM_OK;
    }
}

int Streaming_FrameControlImpl::decodeAudioFrame(WcamFrameBuffer *frame, int length, int codec, double npt)
{
    const uint8_t *bytes = audioStaging_->getBuffer();
    if (control_.decodeAac && codec == kCodecAac) {
        int size = 0;
        if (aac_)
            aac_->decode(bytes, length, frame->getBuffer(), frame->getBufferSize(), &size);
        sdkLog(kChannelRtp, kLevelVerbose, "audio_decoder", "aac(mp4a) to pcm[16:2], raw size: %d, decode size: %lu",
               length, static_cast<unsigned long>(size));
        frame->setCodec(kCodecPcm);
        frame->setFrameSize(size);
        frame->setPresentationTime(npt);
        return size;
    }
    if (length > frame->getBufferSize()) {
        sdkLog(kChannelRtp, kLevelError, "audio_decoder", "input buffer is too mall, need: %d; actuall: %d", length,
               frame->getBufferSize());
        frame->setFrameSize(0);
        return 0;
    }
    uint8_t *out = frame->getBuffer();
    if (length > 0)
        std::memcpy(out, bytes, size_t(length));
    if (codec == kCodecL16 && length > 0) {
        // Network byte order to host order, sample by sample.
        for (int i = 0; i + 1 < length; i += 2)
            std::swap(out[i], out[i + 1]);
        sdkLog(kChannelRtp, kLevelVerbose, "audio_decoder", "swap pcm[l16] bytes, frameSize: %d", length);
    }
    frame->setCodec(codec);
    frame->setFrameSize(length);
    frame->setPresentationTime(npt);
    return length;
}

// ---- Pacing ----

bool Streaming_FrameControlImpl::waitForFirstAudio()
{
    for (int i = 0; i < kFirstAudioChecks; ++i) {
        if (firstAudioDelivered_)
            return true;
        // No audio will come: disabled, ended, or the stream is going away.
        if (!control_.audioEnabled || audioEnded_ || control_.closed)
            return false;
        sleepUs(kFirstAudioCheckUs);
    }
    return firstAudioDelivered_;
}

void Streaming_FrameControlImpl::paceVideo(double npt, double prevNpt)
{
    if (!control_.audioEnabled || audioEnded_) {
        videoIntervalControl(false, npt, prevNpt);
        return;
    }
    if (!firstAudioDelivered_ && !firstAudioWaitOver_) {
        if (!waitForFirstAudio()) {
            // Video does not wait for this audio again (until a seek): it paces on its own.
            firstAudioWaitOver_ = true;
            sdkLog(kChannelRtp, kLevelInfo, kTagFrameControl, "special, %s", "no audio yet, video paced alone");
        }
    }
    if (firstAudioDelivered_)
        syncVideoFrame(npt, prevNpt);
    else
        videoIntervalControl(false, npt, prevNpt);
}

void Streaming_FrameControlImpl::syncVideoFrame(double npt, double prevNpt)
{
    double elapsed = double(clock_->nowUs() - lastAudioOutUs_.load()) / 1e6;
    double s = npt - lastAudioNpt_.load() - elapsed;
    if (sdkLogLevelOff(kChannelRtp, kLevelVerbose) == 0)
        sdkLog(kChannelRtp, kLevelVerbose, "sync_video_frame",
               "curr_vid_f_npt: %.4f, audio_f_npt: %.4f, elapseSecs: %.4f, sleepSecs: %.4f\n", npt,
               lastAudioNpt_.load(), elapsed, s);
    if (s > 0.07) {
        sdkLog(kChannelRtp, kLevelVerbose, "sync_video_frame", "Need sync, sleep: %.4f ms", s * 1000);
        int64_t ms = s * 1000 < double(kMaxSyncSleepUs / 1000) ? int64_t(s * 1000) : kMaxSyncSleepUs / 1000;
        sleepUs(ms * 1000);
        return;
    }
    videoIntervalControl(s <= -0.034, npt, prevNpt);
    sdkLog(kChannelRtp, kLevelVerbose, "sync_video_frame", "sleepSecs %.4f, out of range, not sync", s);
}

void Streaming_FrameControlImpl::videoIntervalControl(bool late, double npt, double prevNpt)
{
    if (late) {
        // Catch up as fast as a 5 ms gap between frames allows.
        int64_t e = clock_->nowUs() - lastVideoOutUs_;
        sdkLog(kChannelRtp, kLevelVerbose, kTagFrameControl, "special, %s", "late");
        if (e <= 4999)
            sleepUs(5000 - e);
        return;
    }
    double spacingUs = std::round((npt - prevNpt) * 1e6);
    int64_t half = queue_->getOutDelayTimeMs() / 2;
    double cachedMs = queue_->getVideoCachingDuration() * 1000;
    int64_t p = 0;
    if (!(cachedMs > double(half - 34) && cachedMs < double(half + 34))) {
        double k = std::trunc((cachedMs - double(half)) / 33.0 * 1.5);
        p = k > 5 ? 5000 : k < -5 ? -5000 : int64_t(k) * 1000;
    }
    // Never longer than two frame intervals (at least 100 ms): an npt jump must not hold the
    // video call for its whole size.
    int64_t cap = std::max<int64_t>(2 * frameIntervalUs_.load(), kMinIntervalCapUs);
    double wanted = spacingUs - double(p);
    int64_t target = wanted > double(cap) ? cap : wanted < 0 ? 0 : int64_t(wanted);
    // One sleep to within 100 µs of the target, then 100 µs steps.
    for (;;) {
        int64_t e = clock_->nowUs() - lastVideoOutUs_;
        int64_t rest = target - e;
        if (rest <= 0)
            break;
        sleepUs(rest > 200 ? rest - 100 : std::min<int64_t>(rest, 100));
    }
    if (sdkLogLevelOff(kChannelRtp, kLevelVerbose) == 0)
        sdkLog(kChannelRtp, kLevelVerbose, kTagFrameControl, "video interval control, %.4f--%.4f, precisionTM: %.4ld us",
               double(target) / 1000, double(clock_->nowUs() - lastVideoOutUs_) / 1000, long(-p));
}

void Streaming_FrameControlImpl::audioIntervalControl(double npt)
{
    int64_t e = clock_->nowUs() - audioStartUs_;
    double target = std::round((npt - audioStartNpt_) * 1e6);
    if (double(e + 5000) < target) {
        // Audio leaves 5 ms before its time on the audio clock; a jump waits at most a second.
        double wait = target - double(e + 5000);
        int64_t us = wait > double(kMaxSyncSleepUs) ? kMaxSyncSleepUs : int64_t(wait);
        sdkLog(kChannelRtp, kLevelVerbose, kTagFrameControl, "audio interval control, %.4f--%.4f, sleep: %.4f us",
               target, double(e), double(us));
        sleepUs(us);
    } else {
        sdkLog(kChannelRtp, kLevelVerbose, kTagFrameControl, "audio interval control, skip, %.4f--%.4f, sleep: %.4f us",
               target, double(e), 0.0);
    }
}

// ---- Formats and end ----

int Streaming_FrameControlImpl::getVideoFormat(MediaVideoFormat *format)
{
    if (!control_.videoEnabled)
        return WCAM_ERR_NOT_AVAILABLE;
    if (!format)
        return WCAM_ERR_INVALID_ARGUMENT;
    std::lock_guard lock(formatMutex_);
    *format = videoFormat_;
    return WCAM_OK;
}

int Streaming_FrameControlImpl::getAudioFormat(WcamAudioFormat *format)
{
    if (!control_.audioEnabled)
        return WCAM_ERR_NOT_AVAILABLE;
    if (!format)
        return WCAM_ERR_INVALID_ARGUMENT;
    std::lock_guard lock(formatMutex_);
    *format = audioFormat_;
    int codec = control_.audioCodec;
    if (control_.decodeAac && (codec == kCodecL8 || codec == kCodecL16 || codec == kCodecAac))
        format->setCodec(kCodecPcm);
    return WCAM_OK;
}

bool Streaming_FrameControlImpl::isVideoPlayingEnded()
{
    if (videoEnded_) {
        sdkLog(kChannelRtp, kLevelVerbose, "video_playing_ended", "quit ended..");
        return true;
    }
    double cached = queue_ ? queue_->getVideoCachingDuration() : 0;
    sdkLog(kChannelRtp, kLevelVerbose, "video_playing_ended", "VideoCachingTime: %.4f", cached);
    sdkLog(kChannelRtp, kLevelVerbose, "video_playing_ended", "enableVideo: %s", tf(control_.videoEnabled));
    if (control_.videoEnabled || cached > 0)
        return false;
    sdkLog(kChannelRtp, kLevelInfo, "video_playing_ended", "set video playing ended to true");
    queueEndedOnce(true);
    videoEnded_ = true;
    return true;
}

bool Streaming_FrameControlImpl::isAudioPlayingEnded()
{
    if (control_.audioEnabled && audioEnded_) {
        // Audio enabled again may end a second time (and say so again).
        sdkLog(kChannelRtp, kLevelInfo, "audio_playing_ended", "set playing ended to true since the audio is still enabled.");
        audioEnded_ = false;
        audioEndReported_ = false;
    }
    if (audioEnded_) {
        sdkLog(kChannelRtp, kLevelVerbose, "audio_playing_ended", "quit ended..");
        return true;
    }
    double cached = queue_ ? queue_->getAudioCachingDuration() : 0;
    sdkLog(kChannelRtp, kLevelVerbose, "audio_playing_ended", "AudioCachingTime: %.4f", cached);
    sdkLog(kChannelRtp, kLevelVerbose, "audio_playing_ended", "enableAudio: %s", tf(control_.audioEnabled));
    if (control_.audioEnabled || cached > 0)
        return false;
    sdkLog(kChannelRtp, kLevelInfo, "audio_playing_ended", "set audio playing ended to true");
    queueEndedOnce(false);
    audioEnded_ = true;
    return true;
}

int Streaming_FrameControlImpl::startSaveFile(const std::string &path, const std::string &name, int fileType,
                                              int withAudio)
{
    const char *refusal = nullptr;
    if (fileType != 1)
        refusal = "only can support mp4 now";
    else if (withAudio)
        refusal = "can not support audio now";
    else if (control_.videoCodec != kCodecH264)
        refusal = "the video stream is not h264";
    if (refusal) {
        sdkLog(kChannelSdk, kLevelError, "save file", "%s", refusal);
        return WCAM_ERR_OPERATION_FAILED;
    }
    // No writer exists: saying yes would promise a file that never gets a byte.
    sdkLog(kChannelSdk, kLevelError, "save file", "saving %s/%s is not available", path.c_str(), name.c_str());
    return WCAM_ERR_NOT_AVAILABLE;
}

int Streaming_FrameControlImpl::stopSaveFile()
{
    sdkLog(kChannelSdk, kLevelInfo, "save file", "save file thread is not running");
    return WCAM_ERR_OPERATION_FAILED;
}

// ---- Seek ----

bool Streaming_FrameControlImpl::needSeek(bool *resetVideoAll, bool *resetAudioAll, double time)
{
    bool video = false, audio = false;
    // The in-cache window of a stream: from its last npt handed out to what is cached beyond it.
    if (control_.videoEnabled) {
        const double last = lastVideoNpt_;
        double upper = last + (queue_ ? queue_->getVideoCachingDuration() : 0);
        video = !(time >= last && time <= upper);
        sdkLog(kChannelRtp, kLevelInfo, "media_stream", "seek, video stream, playTimes: %.4f, cachingTimes: %.4f, seekTimes: %.4f",
               last, upper, time);
    }
    if (control_.audioEnabled) {
        double last = lastAudioNpt_;
        double upper = last + (queue_ ? queue_->getAudioCachingDuration() : 0);
        audio = !(time >= last && time <= upper);
        sdkLog(kChannelRtp, kLevelInfo, "media_stream", "seek, audio stream, playTimes: %.4f, cachingTimes: %.4f, seekTimes: %.4f",
               last, upper, time);
    }
    bool any = video || audio;
    *resetVideoAll = *resetAudioAll = any;
    sdkLog(kChannelRtp, kLevelInfo, "media_stream", "needSeek:%s, vidResetAll:%s, audResetAll:%s", tf(any), tf(any),
           tf(any));
    return any;
}

bool Streaming_FrameControlImpl::needsCamera(double time)
{
    auto outside = [time](double last, double cached) { return !(time >= last && time <= last + cached); };
    bool need = !videoOpen_ && !audioStaging_;
    if (videoOpen_)
        need = need || outside(lastVideoNpt_, queue_ ? queue_->getVideoCachingDuration() : 0);
    if (audioStaging_)
        need = need || outside(lastAudioNpt_, queue_ ? queue_->getAudioCachingDuration() : 0);
    return need;
}

int Streaming_FrameControlImpl::seek(double seconds, bool *realSeek)
{
    if (realSeek)
        *realSeek = false;
    if (!queue_)
        return WCAM_ERR_NO_STREAM;
    bool byApp = false, paused = false;
    control_.getPausedFlags(&byApp, &paused);
    bool pausedByLibrary = paused && !byApp;
    if (!pausedByLibrary)
        queue_->setPaused(true, false);
    auto undoOutputPause = [&] {
        if (!pausedByLibrary)
            queue_->setPaused(false, false);
    };
    if (!paused && control_.pause(true) != 0) {
        undoOutputPause();
        sdkLog(kChannelRtp, kLevelError, "media_stream", "in seek, pause server stream failed.");
        return WCAM_ERR_STREAM_PAUSE;
    }
    bool byAppNow = false, pausedNow = false;
    control_.getPausedFlags(&byAppNow, &pausedNow);
    bool resetVideoAll = false, resetAudioAll = false;
    bool seekNeeded = needSeek(&resetVideoAll, &resetAudioAll, seconds);
    bool resume = seekNeeded && !byAppNow;
    queue_->resetVideo(resetVideoAll, true, resume, seconds);
    queue_->resetAudio(resetAudioAll, true, resume, seconds);
    {
        // After the reset: an audio call that took its frame before this point drops it.
        std::lock_guard handOut(handOutMutex_);
        ++seekGeneration_;
    }
    if (!paused) {
        double from = seconds;
        if (!seekNeeded && queue_->getResumeTime(&from) != 0)
            from = seconds;
        // The camera plays on from the PLAY below: a pause the flow control still has to send
        // would stop it there, and a resume would move it back to the cache's old end.
        queue_->dropPauseRequests();
        if (control_.resume(true, from) != 0) {
            undoOutputPause();
            sdkLog(kChannelRtp, kLevelError, "media_stream", "in seek, seek[resume] server stream failed.");
            return WCAM_ERR_STREAM_SEEK;
        }
    }
    if (realSeek)
        *realSeek = seekNeeded;
    lastVideoNpt_ = seconds;
    lastAudioNpt_ = seconds;
    firstAudioDelivered_ = false;
    firstAudioWaitOver_ = false;
    undoOutputPause();
    return WCAM_OK;
}

}  // namespace wcam
