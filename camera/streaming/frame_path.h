// The frame path of a running stream as the RTSP side sees it: the frame queue, the frame
// control, the H.264 drop state, the per-sink statistics and the AAC decoder set-up. Only the
// operations the RTSP side calls are declared here; the frame-delivery classes implement them.
// Each stream's media control asks its FramePathFactory (the session's options name one, or the
// library's own) for its objects, so tests can put recording ones in.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <wcam/wcam_frame_buffer.h>
#include <wcam/wcam_stream_format.h>

#include "lent_frame.h"
#include "media_video_format.h"

namespace wcam {

class Streaming_MediaControl;

class Streaming_FrameQueue {
public:
    virtual ~Streaming_FrameQueue() = default;
    virtual int init(bool isVideoPb, bool hasAudio, int audioCodec, bool hasVideo, int videoCodec,
                     double videoFrameRate, double audioRate) = 0;
    /// 0 when queued; the frame-delivery side's negative codes otherwise.
    virtual int putFrame(int codec, const uint8_t *frame, int length, bool keep, double npt) = 0;
    /// As putFrame for the frame `head` followed by `body` (a prefix made for received bytes).
    /// This default joins the two and calls putFrame; the library's queue stores them with one
    /// copy of each byte.
    virtual int putFrameParts(int codec, const uint8_t *head, int headLength, const uint8_t *body, int bodyLength,
                              bool keep, double npt);
    /// A frame that arrives in parts (an H.264 unit in fragments), stored without a joined copy
    /// first: openFrame starts it (dropping one still open), appendFrame adds bytes, commitFrame
    /// stores it with the answer putFrame would give, abortFrame drops it. One frame is open at a
    /// time; the caller ends it before putting another. These defaults join the parts here and
    /// commit through putFrameParts; appendFrame and commitFrame give -5 with no frame open.
    virtual int openFrame(int codec);
    virtual int appendFrame(const uint8_t *data, int length);
    virtual int commitFrame(bool keep, double npt);
    virtual void abortFrame();
    virtual int getResumeTime(double *time) = 0;
    virtual void resetVideo(bool clearAll, bool dropMode, bool resume, double time) = 0;
    virtual void resetAudio(bool clearAll, bool dropMode, bool resume, double time) = 0;
    virtual void close() = 0;
    virtual void setPaused(bool paused, bool withEvents) = 0;
    virtual void markStreamEnd(double endTime) = 0;
    /// Told before a PLAY that continues a paused file stream: a camera restarts at the key frame
    /// at or before the asked time, so each stream's frames up to its newest stored one come again.
    virtual void expectResentFrames() {}
    /// Told on the stream's loop thread as the camera's success answer to a PLAY is read, before
    /// any frame that follows it: the camera plays, so a pause asked for before is over and the
    /// frames it sends from here on, the key frame a seek restarts at first, are stored.
    virtual void cameraPlaying() {}
    /// Told by a seek, under the command lock, before its PLAY: pause and resume requests the
    /// flow control made for the place the seek leaves and has not sent yet are dropped.
    virtual void dropPauseRequests() {}

    // ---- Output side (the frame control, on the application's frame threads) ----
    // The defaults are those of a queue that never has a frame.

    /// Takes the next video frame into `dst` (capacity bytes). 0 with length, codec and npt set; on
    /// delivery `prevNpt` receives the npt of the frame delivered before. Negative otherwise:
    /// WCAM_ERR_TRY_AGAIN none ready, WCAM_ERR_BUFFER_TOO_SMALL frame larger than `capacity` (the
    /// frame is gone; length, codec and npt describe it),
    /// WCAM_ERR_NO_STREAM/WCAM_ERR_CACHING_PAUSED/WCAM_ERR_VIDEO_CLOSED/WCAM_ERR_AUDIO_CLOSED from
    /// the frame manager.
    virtual int getVideoFrame(uint8_t *dst, int capacity, int *length, int *codec, double *npt, double *prevNpt)
    {
        (void)dst, (void)capacity, (void)length, (void)codec, (void)npt, (void)prevNpt;
        return -5;
    }
    /// As getVideoFrame, the frame lent instead of copied into a buffer: on 0 `frame` names its
    /// bytes in the queue's storage, which stay as they are until releaseVideoFrame; -6 as for
    /// a frame larger than `capacity`. One frame is lent at a time (the video thread's). This
    /// default has no storage to lend from: WCAM_ERR_NOT_AVAILABLE.
    virtual int lendVideoFrame(LentFrame *frame, int capacity, double *prevNpt)
    {
        (void)frame, (void)capacity, (void)prevNpt;
        return -3;
    }
    /// Ends the lending of the frame lendVideoFrame gave.
    virtual void releaseVideoFrame() {}
    /// As getVideoFrame; 65535 instead of 0 when the audio clock must restart at this frame
    /// (`resetClock` then reads true).
    virtual int getAudioFrame(uint8_t *dst, int capacity, int *length, int *codec, double *npt, double *prevNpt,
                              bool *resetClock)
    {
        (void)dst, (void)capacity, (void)length, (void)codec, (void)npt, (void)prevNpt, (void)resetClock;
        return -5;
    }
    /// Seconds of media between the newest frame stored and the last one taken out.
    virtual double getVideoCachingDuration() { return 0; }
    virtual double getAudioCachingDuration() { return 0; }
    /// The audio clock restarts at the next audio frame taken out.
    virtual void resetPlaybackStartTime() {}
    /// The live output delay target in ms (the configuration's value at init).
    virtual int64_t getOutDelayTimeMs() { return 0; }
    /// An H.264 frame was lost after it left the queue (the caller's buffer was too small):
    /// the video output drops to the next IDR picture.
    virtual void markVideoFrameLost(double npt) { (void)npt; }
    /// Ends the queue's own threads for good (its manager closes and joins them). Called by the
    /// stopping thread before the transport goes, never from the stream's loop thread.
    virtual void shutdown() {}

private:
    // The default open frame.
    std::vector<uint8_t> joined_;
    int joinedCodec_ = 0;
    bool joinedOpen_ = false;
};

class Streaming_FrameControl {
public:
    virtual ~Streaming_FrameControl() = default;
    virtual int init(Streaming_FrameQueue *queue) = 0;
    virtual void setVideoFormat(const MediaVideoFormat &format) = 0;
    virtual void setAudioFormat(const WcamAudioFormat &format) = 0;
    virtual int getVideoFrame(WcamFrameBuffer *frame) = 0;
    /// As getVideoFrame, the frame lent to `consume` instead of copied; a frame above `maxSize`
    /// bytes is lost as it would be for a caller's buffer of that size. This default cannot lend:
    /// WCAM_ERR_NOT_AVAILABLE.
    virtual int lendVideoFrame(int maxSize, const WcamFrameConsumer &consume)
    {
        (void)maxSize, (void)consume;
        return -3;
    }
    virtual int getAudioFrame(WcamFrameBuffer *frame) = 0;
    virtual int getVideoFormat(MediaVideoFormat *format) = 0;
    virtual int getAudioFormat(WcamAudioFormat *format) = 0;
    virtual bool isVideoPlayingEnded() = 0;
    virtual bool isAudioPlayingEnded() = 0;
    virtual int startSaveFile(const std::string &path, const std::string &name, int fileType, int withAudio) = 0;
    virtual int stopSaveFile() = 0;
    /// Seeks (the media API holds the command lock); sets whether the camera had to seek.
    virtual int seek(double seconds, bool *realSeek) = 0;
    /// Whether a seek to `seconds` needs the camera (the place is not in what the queue holds).
    /// This default always asks the camera.
    virtual bool needsCamera(double seconds)
    {
        (void)seconds;
        return true;
    }
};

class h264_frame_drop_util {
public:
    virtual ~h264_frame_drop_util() = default;
    virtual void init(int sessionId, bool eventsOn, double frameRate, double startNpt) = 0;
    /// The keep decision after this frame (NAL header first).
    virtual bool i_frame(const uint8_t *nal, int length, double npt) = 0;
    virtual void markFrameDropped(bool fromSink, double npt) = 0;
    /// An IDR picture: a NAL unit of type 5.
    static bool isIDRFrame(const uint8_t *nal, int length) { return nal && length > 0 && (nal[0] & 0x1f) == 5; }
};

class network_stream_statistics {
public:
    virtual ~network_stream_statistics() = default;
    virtual void start(int sessionId, int codec) = 0;
    virtual void count(int frameSize, double npt) = 0;
    virtual void stop() = 0;
};

class FramePathFactory {
public:
    virtual ~FramePathFactory() = default;
    virtual std::unique_ptr<Streaming_FrameQueue> createFrameQueue(Streaming_MediaControl &control) = 0;
    virtual std::unique_ptr<Streaming_FrameControl> createFrameControl(Streaming_MediaControl &control) = 0;
    virtual std::unique_ptr<h264_frame_drop_util> createDropUtil() = 0;
    virtual std::unique_ptr<network_stream_statistics> createStatistics() = 0;
    /// Sets up the process-wide AAC decoder from the stream's AudioSpecificConfig.
    virtual bool initAacDecoder(const uint8_t *config, int size) = 0;
};

/// Called by the RTP sinks for every frame they hand to the queue (codec, npt, steady-clock
/// nanoseconds of its arrival); for measurements. Must return fast.
using FrameArrivalProbe = void (*)(int codec, double npt, int64_t steadyNs);

struct StreamTimings;
/// The library's own frame path; its statistics report every `timings.statisticsPeriod` on
/// `timings.clock`.
std::shared_ptr<FramePathFactory> makeLibraryFramePath(const StreamTimings &timings);

/// The process defaults (defaultStreamOptions()): sessions prepared afterwards without options of
/// their own take them. Null restores the library's own.
void setFrameArrivalProbe(FrameArrivalProbe probe);
FrameArrivalProbe defaultFrameArrivalProbe();
void setFramePathFactory(std::shared_ptr<FramePathFactory> factory);
/// Null when none was set.
std::shared_ptr<FramePathFactory> defaultFramePathFactory();

}  // namespace wcam
