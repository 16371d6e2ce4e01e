// Streaming_FrameQueueImpl: the frame queue of one running stream, between the RTP receiver
// (putFrame on the stream's loop thread) and the frame control (getVideoFrame/getAudioFrame on
// the application's frame threads). One FrameRing per stream holds the bytes; a frame manager
// (live: byte budgets; playback: the 5 s cache with pause and resume of the camera) decides
// what may go in and out; on live preview the caching wait and the late-frame rule keep the
// output close to real time, and H.264 that loses a frame is dropped to the next IDR picture.
//
// Locks: audioLock_ guards the audio ring and the manager's audio side, videoLock_ the video
// ones; the two are never held together. The caching record and the flags are atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "frame_path.h"
#include "frame_ring.h"
#include "stream_clock.h"
#include "streaming_frame_caching_tm.h"
#include "streaming_frame_manager.h"

namespace wcam {

class Streaming_MediaControl;

/// Byte budgets per stream (also the rings' requested sizes).
inline constexpr int64_t kLiveAudioBudget = 176400;
inline constexpr int64_t kLiveVideoBudget = 4500000;
inline constexpr int64_t kPlaybackAudioBudget = 1058400;
inline constexpr int64_t kPlaybackVideoBudget = 15000000;
/// Seconds of media the playback cache holds per stream.
inline constexpr double kPlaybackCacheWindow = 5.0;

class Streaming_FrameQueueImpl : public Streaming_FrameQueue {
public:
    /// `dropUtil` decides H.264 output after a lost frame; null takes the control's factory's
    /// (a queue without one keeps every frame).
    explicit Streaming_FrameQueueImpl(Streaming_MediaControl &control,
                                      std::unique_ptr<h264_frame_drop_util> dropUtil = nullptr);
    ~Streaming_FrameQueueImpl() override;

    /// Reads the output delays from the library configuration, builds the caching record, the
    /// manager and the rings. 0, or -1 when a ring cannot be allocated.
    int init(bool isVideoPb, bool hasAudio, int audioCodec, bool hasVideo, int videoCodec, double videoFrameRate,
             double audioRate) override;
    /// 0 stored (or the stream is disabled: nothing stored); WCAM_ERR_OPERATION_FAILED not kept by
    /// the sink or beyond the range end; WCAM_ERR_TRY_AGAIN, WCAM_ERR_NO_STREAM,
    /// WCAM_ERR_CACHING_PAUSED, WCAM_ERR_VIDEO_CLOSED, WCAM_ERR_AUDIO_CLOSED from the manager or a
    /// full ring.
    int putFrame(int codec, const uint8_t *frame, int length, bool keep, double npt) override;
    int putFrameParts(int codec, const uint8_t *head, int headLength, const uint8_t *body, int bodyLength, bool keep,
                      double npt) override;
    /// The open frame is assembled in its stream's ring, so its bytes are copied once; commit
    /// answers as putFrame. A frame the ring has no room for is dropped at once (commit: -5).
    int openFrame(int codec) override;
    int appendFrame(const uint8_t *data, int length) override;
    int commitFrame(bool keep, double npt) override;
    void abortFrame() override;
    int getVideoFrame(uint8_t *dst, int capacity, int *length, int *codec, double *npt, double *prevNpt) override;
    int lendVideoFrame(LentFrame *frame, int capacity, double *prevNpt) override;
    void releaseVideoFrame() override;
    int getAudioFrame(uint8_t *dst, int capacity, int *length, int *codec, double *npt, double *prevNpt,
                      bool *resetClock) override;
    double getVideoCachingDuration() override;
    double getAudioCachingDuration() override;
    /// WCAM_ERR_NO_STREAM before init.
    int getResumeTime(double *time) override;
    void resetVideo(bool clearAll, bool dropMode, bool resume, double time) override;
    void resetAudio(bool clearAll, bool dropMode, bool resume, double time) override;
    void resetPlaybackStartTime() override;
    void close() override;
    void shutdown() override;
    void setPaused(bool paused, bool withEvents) override;
    /// The camera has sent the file's end (its BYE): each stream's newest frame is its last. It is
    /// handed out with its own time, and takes the stream's cache to `endTime`, where it ends.
    void markStreamEnd(double endTime) override;
    void markVideoFrameLost(double npt) override;
    /// File playback: until the re-sent stretch has passed, each stream drops the frames at or
    /// before the newest one it stored; a seek that empties the rings ends it.
    void expectResentFrames() override;
    void cameraPlaying() override;
    void dropPauseRequests() override;
    int64_t getOutDelayTimeMs() override { return outDelayTimeMs_; }

    // ---- For tests ----
    Streaming_FrameManager *manager() { return manager_.get(); }
    Streaming_FrameCachingTM *cachingRecord() { return caching_.get(); }
    FrameRing *videoRing() { return videoRing_.get(); }
    FrameRing *audioRing() { return audioRing_.get(); }

private:
    // Stores a frame of `length` bytes given as head and body, or with `open` the ring's open
    // frame (committed, or dropped when refused). The answer of putFrame.
    int storeFrame(int codec, int64_t length, const uint8_t *head, int64_t headLength, const uint8_t *body,
                   int64_t bodyLength, bool open, bool keep, double npt);
    int waitForCaching(bool isVideo);
    int checkFrameTooLate(bool isVideo, double npt);
    int64_t cachingMs(bool isVideo) const;
    // Takes one frame out under the stream's lock; every frame removed is reported to the
    // manager (and the caching record), delivered or not.
    // With `lent` the frame is lent (video only) instead of copied into dst.
    int takeOut(bool isVideo, uint8_t *dst, int capacity, int *length, int *codec, double *npt,
                LentFrame *lent = nullptr);
    // The video output (copied into dst, or lent into `lent`).
    int videoFrameOut(uint8_t *dst, int capacity, LentFrame *lent, int *length, int *codec, double *npt,
                      double *prevNpt);
    void reset(bool isVideo, bool clearAll, bool dropMode, bool resume, double time);

    // What a stream stored last, and whether frames that come again after a resume are dropped.
    struct ResendGuard {
        bool stored = false;     // a frame was stored since the start or the last emptying seek
        double lastNpt = 0;      // the newest npt stored
        std::vector<uint64_t> lastKeys;  // frameKey of each frame stored at lastNpt (a picture
                                         // can come as several: parameter sets, slices)
        bool armed = false;      // a resume was asked for: drop what comes again
        bool sawResent = false;  // a frame came again; the next newer one ends the stretch
    };
    // True (with the guard updated) when the frame at `npt` with content `key` (frameKey) is one
    // the stream already stored.
    bool isResentFrame(ResendGuard &guard, double npt, uint64_t key);
    // Notes a frame stored at `npt` with content `key`.
    static void noteStored(ResendGuard &guard, double npt, uint64_t key);

    Streaming_MediaControl &control_;
    std::shared_ptr<StreamClock> clock_;
    std::unique_ptr<h264_frame_drop_util> dropUtil_;  // used by the video thread only
    std::mutex dropMutex_;                            // markVideoFrameLost comes from the frame control
    int64_t putDelayTimeMS_ = 0;
    int64_t outDelayTimeMs_ = 0;
    bool isVideoPb_ = false;
    std::atomic<bool> audioClockResetPending_{true};
    std::mutex audioLock_, videoLock_;
    double lastAudioNptOut_ = 0;  // audio thread
    double lastVideoNptOut_ = 0;  // video thread
    std::atomic<bool> videoDropping_{false}, audioDropping_{false};
    bool playbackDropToIdr_ = false;  // guarded by dropMutex_ (playback: an H.264 frame was lost)
    std::unique_ptr<FrameRing> videoRing_, audioRing_;
    // The open frame (the putting thread's own): its codec and the bytes appended so far.
    bool openActive_ = false;
    int openCodec_ = 0;
    int openLength_ = 0;
    ResendGuard videoResend_;  // guarded by videoLock_
    ResendGuard audioResend_;  // guarded by audioLock_
    std::unique_ptr<Streaming_FrameCachingTM> caching_;
    std::unique_ptr<Streaming_FrameManager> manager_;
};

}  // namespace wcam
