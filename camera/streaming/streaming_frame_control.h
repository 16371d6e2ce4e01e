// Streaming_FrameControlImpl: the application-facing end of a running stream. It hands out one
// frame per call and paces the calls so frames leave at the speed of their presentation times:
// audio against its own clock (restarted when the queue says so), video following audio (lip
// sync) when audio runs, otherwise by frame spacing with a small correction that steers the
// queue's cache towards half the output delay. On the way out it checks JPEG frames, decodes
// AAC to 16-bit PCM (a decoder of its own per stream) and turns big-endian L16 into host order.
//
// Threads: getVideoFrame runs on the application's video thread, getAudioFrame on its audio
// thread; seek runs with every session lock and the command lock held, which frame calls do not
// take, so a seek may run while a frame call sleeps for pacing: an audio frame taken before the
// seek is then dropped, never handed out after seek() returned. What one frame thread writes and
// the other reads is atomic. Every sleep is bounded, so a stop queued behind a frame call waits
// at most about a second.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "faad2_dec.h"
#include "frame_path.h"
#include "stream_clock.h"

namespace wcam {

class Streaming_FrameControlImpl : public Streaming_FrameControl {
public:
    /// The largest video frame handed out (the sink's receive buffer); the audio staging size.
    static constexpr int kVideoStagingSize = 921600;
    static constexpr int kAudioStagingSize = 17640;

    /// `clock` paces and measures (the steady clock when null).
    explicit Streaming_FrameControlImpl(Streaming_MediaControl &control, std::shared_ptr<StreamClock> clock = nullptr);
    ~Streaming_FrameControlImpl() override;

    /// Binds the queue, makes the audio staging buffer when audio is enabled and, for AAC streams
    /// handed out as PCM, the stream's decoder. 0, or WCAM_ERR_SETUP_FAILED when a buffer cannot be
    /// allocated.
    int init(Streaming_FrameQueue *queue) override;
    void setVideoFormat(const MediaVideoFormat &format) override;
    void setAudioFormat(const WcamAudioFormat &format) override;
    /// 0 with the frame in `frame`; WCAM_ERR_TRY_AGAIN none ready (after a 5 ms pause);
    /// WCAM_ERR_INVALID_ARGUMENT no buffer;
    /// WCAM_ERR_CACHING_PAUSED/WCAM_ERR_VIDEO_CLOSED/WCAM_ERR_AUDIO_CLOSED and the queue's other
    /// results.
    int getVideoFrame(WcamFrameBuffer *frame) override;
    /// As getVideoFrame, the frame lent by the queue to `consume` (paced as getVideoFrame paces);
    /// WCAM_ERR_INVALID_ARGUMENT without a consumer.
    int lendVideoFrame(int maxSize, const WcamFrameConsumer &consume) override;
    int getAudioFrame(WcamFrameBuffer *frame) override;
    /// WCAM_ERR_NOT_AVAILABLE when that stream is not enabled.
    int getVideoFormat(MediaVideoFormat *format) override;
    int getAudioFormat(WcamAudioFormat *format) override;
    bool isVideoPlayingEnded() override;
    bool isAudioPlayingEnded() override;
    /// Recording the running stream is not available: WCAM_ERR_OPERATION_FAILED for a request it
    /// could never take, WCAM_ERR_NOT_AVAILABLE otherwise (nothing would be written).
    int startSaveFile(const std::string &path, const std::string &name, int fileType, int withAudio) override;
    /// WCAM_ERR_OPERATION_FAILED: no recording runs.
    int stopSaveFile() override;
    /// 0, WCAM_ERR_STREAM_PAUSE (the camera could not be paused) or WCAM_ERR_STREAM_SEEK (it could
    /// not be resumed at the new time); the output pause is undone in every case.
    int seek(double seconds, bool *realSeek) override;
    /// Whether `time` lies outside what each enabled stream has cached (then both are reset).
    bool needSeek(bool *resetVideoAll, bool *resetAudioAll, double time);
    /// Whether `time` lies outside what a stream this control was set up with still holds, the
    /// stream's close notwithstanding (its streams are no longer enabled then).
    bool needsCamera(double time) override;

private:
    int handleGetFrameResult(int result);
    bool acceptVideoFrame(WcamFrameBuffer *frame, int length, int codec, double npt);
    int decodeAudioFrame(WcamFrameBuffer *frame, int length, int codec, double npt);
    void paceVideo(double npt, double prevNpt);
    void syncVideoFrame(double npt, double prevNpt);
    void videoIntervalControl(bool late, double npt, double prevNpt);
    void audioIntervalControl(double npt);
    bool waitForFirstAudio();
    void queueEndedOnce(bool video);
    void sleepUs(int64_t us) { clock_->sleepFor(std::chrono::microseconds(us)); }

    Streaming_MediaControl &control_;
    const std::shared_ptr<StreamClock> clock_;
    Streaming_FrameQueue *queue_ = nullptr;

    std::mutex formatMutex_;
    MediaVideoFormat videoFormat_;   // guarded by formatMutex_
    WcamAudioFormat audioFormat_;    // guarded by formatMutex_
    std::atomic<int64_t> frameIntervalUs_{33333};

    bool videoOpen_ = false;  // set by init when video is enabled
    std::unique_ptr<WcamFrameBuffer> audioStaging_;
    std::unique_ptr<faad2_dec> aac_;  // audio thread only

    // Written by the video thread and by seek, which may run beside it; read by seek's checks.
    std::atomic<double> lastVideoNpt_{0};
    // Video thread (and seek).
    int64_t lastVideoOutUs_ = 0;
    bool firstAudioWaitOver_ = false;
    // Written by the audio thread (and seek), read by the video thread.
    std::atomic<double> lastAudioNpt_{0};
    std::atomic<int64_t> lastAudioOutUs_{0};
    std::atomic<bool> firstAudioDelivered_{false};
    // Audio thread (and seek).
    int64_t audioStartUs_ = 0;
    double audioStartNpt_ = 0;
    bool audioClockResetPending_ = true;
    // Bumped by every seek once it has reset the queue; an audio frame taken under an older value
    // is not handed out. The audio call's check and seek's bump hold handOutMutex_.
    std::mutex handOutMutex_;
    std::atomic<uint64_t> seekGeneration_{0};

    std::atomic<bool> videoEnded_{false}, audioEnded_{false};
    std::atomic<bool> videoEndReported_{false}, audioEndReported_{false};
};

}  // namespace wcam
