// Local video playback: libavformat demuxes and libavcodec decodes a file on a worker thread into
// a bounded queue of NV12 pictures that the caller pulls for the playback clock's time, one per
// rendered frame; the first audio stream goes, as S16 stereo, to an audio sink shortly ahead of
// that clock.
//
// The playback clock is the item time: it runs on the main queue's clock (a ManualClock in
// tests) at the player's rate, stands still while paused (rate 0) and stops at the end, where
// the end handler runs on the main queue. Pictures never drive the clock: a slow decoder shows
// fewer pictures, it does not slow time down.
//
// Threading: open() blocks and may run on any thread; everything else is called on the main
// thread. The worker and the audio sink calls run on the player's own thread.
//
// Life: made -> open() (0 or a negative AVERROR, with errorText()) -> start() (ready, paused at
// 0) -> play/pause/seek -> end -> close() (the destructor closes).
#pragma once

#include <platform/clock.h>
#include <platform/image/image.h>
#include <platform/main_queue.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform {

/// Where the player's sound goes. Every call but flush() and setGain() comes from the player's
/// worker; flush() and setGain() may come from the main thread at the same time.
class AudioSink {
public:
    virtual ~AudioSink() = default;
    /// Before the first write. False: the player plays the video silent.
    virtual bool open(int sampleRate, int channels) = 0;
    /// Interleaved signed 16-bit samples, `frames` per channel.
    virtual bool write(const int16_t *samples, int frames) = 0;
    /// Drops what was written and not yet heard (seek, pause).
    virtual void flush() = 0;
    virtual void setGain(float gain) = 0;
    virtual void close() = 0;
};

class MediaPlayer {
public:
    enum class Status { Unknown, ReadyToPlay, Failed };

    /// Pictures decoded ahead of the clock at most.
    static constexpr std::size_t kPictureQueue = 8;
    /// How far ahead of the clock sound is handed to the sink, in seconds.
    static constexpr double kAudioLead = 0.25;

    /// The clock and the end notice are `queue`'s.
    explicit MediaPlayer(MainQueue &queue = *MainQueue::shared());
    ~MediaPlayer();
    MediaPlayer(const MediaPlayer &) = delete;
    MediaPlayer &operator=(const MediaPlayer &) = delete;

    // ---- Opening (blocking, any thread) ----

    /// Opens a local file (MP4 and QuickTime family only; no other protocol or file is
    /// followed): the first video stream and its decoder, the first audio stream when there is
    /// one. Returns 0 or a negative AVERROR code; errorText() then says why. A file without a
    /// video stream fails with AVERROR_STREAM_NOT_FOUND.
    int open(const std::string &path);
    /// The same over bytes in memory (tests, fuzzing).
    int openMemory(std::shared_ptr<const std::vector<uint8_t>> bytes);
    std::string errorText() const;

    /// Container duration in seconds (0 when unknown).
    double duration() const;
    /// Natural size of the video stream, 0 x 0 before a successful open.
    int width() const;
    int height() const;
    bool hasAudio() const;

    // ---- Playing (main thread) ----

    /// Sound goes here (none: silent). Set before start().
    void setAudioSink(std::shared_ptr<AudioSink> sink);
    /// Called on the main queue when the clock reaches the end (the clock is paused there).
    void setEndHandler(std::function<void()> handler);
    /// Starts the worker at time 0, paused; the status becomes ReadyToPlay. Needs a successful
    /// open(); otherwise the status becomes Failed.
    void start();
    Status status() const;

    void play() { setRate(1.0); }
    void pause() { setRate(0.0); }
    /// Rate of the clock; values below 0 count as 0, which pauses (and flushes the sound).
    void setRate(double rate);
    double rate() const;
    bool isPlaying() const { return rate() > 0; }
    /// The item time in seconds, 0 .. end.
    double currentTime() const;
    /// Moves the clock to `seconds` (clamped to 0 .. end), drops queued pictures and sound, and
    /// decodes from the key frame before it, handing out nothing earlier than the picture
    /// showing at `seconds`.
    void seek(double seconds);
    void setVolume(float volume);
    float volume() const;

    /// True when a picture with time <= t has been decoded and not yet handed out.
    bool hasNewFrame(double t);
    /// The newest such picture; the ones before it are dropped. Null when there is none.
    std::shared_ptr<const Nv12Frame> copyFrame(double t);

    /// Waits (real time, at most `timeout`) until the worker has nothing to do: the picture
    /// queue is full, the stream ended, or it waits on the clock for sound. Tests and fuzzing.
    bool waitForDecoder(Duration timeout);

    /// Stops the worker and closes decoders, demuxer and sink. The destructor calls it.
    void close();

private:
    struct Av;  // FFmpeg state: the worker's alone once started
    struct Picture {
        std::shared_ptr<const Nv12Frame> frame;
        double time;
    };
    struct Sound {
        std::vector<int16_t> samples;
        double time;
        double length;
    };

    int finishOpen(int ret);
    void workerLoop();
    bool workerStep(std::unique_lock<std::mutex> &lock);
    double timeLocked() const;
    void setTimeLocked(double t);
    void scheduleEndLocked();
    void endCheck(std::uint64_t token);

    MainQueue &queue_;
    std::unique_ptr<Av> av_;
    std::shared_ptr<bool> alive_;  // weak copies guard main-queue tasks against a closed player

    // Held while a volume is handed to the sink, around reading volume_: whoever hands one over
    // last hands over the newest, so a setVolume() racing the worker's opening of the sink is
    // never undone by the older volume the worker read.
    std::mutex gainMutex_;
    mutable std::mutex mutex_;  // guards every field below
    std::condition_variable wake_;  // the worker: work, seek, stop
    std::condition_variable idle_;  // waitForDecoder()
    std::string error_;
    double duration_ = 0;
    double end_ = 0;              // where the clock stops: duration, or the last picture's end
    int width_ = 0, height_ = 0;
    bool hasAudio_ = false;
    Status status_ = Status::Unknown;
    std::shared_ptr<AudioSink> sink_;
    bool sinkOpen_ = false;
    std::function<void()> endHandler_;
    double rate_ = 0;
    double base_ = 0;             // item time at anchor_
    TimePoint anchor_{};
    float volume_ = 1.0f;
    std::uint64_t generation_ = 0;  // bumped by every seek: older pictures and sound are stale
    std::uint64_t endToken_ = 0;
    double seekTarget_ = 0;
    bool seekPending_ = false;
    bool endOfStream_ = false;
    bool workerIdle_ = false;
    bool stopping_ = false;
    std::deque<Picture> pictures_;
    std::deque<Sound> sounds_;
    std::thread worker_;  // last: joined in close() before the state it uses goes
};

}  // namespace platform
