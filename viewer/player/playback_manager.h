// The camera playback pump: while the camera streams one of its video files, a video pump pulls
// its JPEG pictures, decodes them and offers them to the panorama renderer, and an audio pump
// pulls its PCM frames into an OpenAL output of its own, keeping fewer than 12 buffers queued.
//
// PlaybackManager starts the camera's file stream, runs the two pumps on a new operation queue
// of two workers per start, pauses and stops them. The camera's file stream ends with the video
// pump (it stops the stream after its loop), but only while that pump's stream is still the
// current one: a pump that ends late never stops a stream started after it.
//
// The screen owns its manager; the manager knows the screen weakly and hands it to the pumps it
// starts, which hold it while they run. Stopping the pumps is what lets a dropped screen go.
//
// Threads: the manager is driven from the main thread (preparePlayback blocks: call it off the
// main thread); each pump runs on one of the queue's workers; flags and the playback time are
// atomic; the completion of stopPlayback runs on the video pump's thread.
#pragma once

#include <player/gw_openal_helper.h>
#include <tavrix_app/session/base_operation.h>

#include <platform/clock.h>
#include <platform/image/image.h>
#include <platform/main_queue.h>
#include <platform/queues.h>

#include <wcam/wcam.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tavrix {

class BaseGLController;
class CameraPort;

/// The camera's file stream as the pumps use it. The default takes the camera port's playback
/// at each play and sends that play's frames, stop and formats to it: no frame looks anything up
/// in the session.
class PlaybackSource {
public:
    virtual ~PlaybackSource() = default;
    /// The file's length in seconds; 0 when the stream did not start.
    virtual double startVideoPlay(const WcamFile &file) = 0;
    virtual bool stopVideoPlay() = 0;
    virtual bool getNextVideoFrame(WcamFrameBuffer &frame) = 0;
    virtual bool getNextAudioFrame(WcamFrameBuffer &frame) = 0;
    virtual WcamAudioFormat getPlaybackAudioFormat() = 0;
};

/// What the pumps run against; tests replace any part.
struct PlaybackEnvironment {
    std::shared_ptr<PlaybackSource> source;                 // null: the camera port's playback
    std::shared_ptr<CameraPort> camera;                     // null: the source must be given
    std::shared_ptr<platform::Clock> clock;                 // null: the steady clock
    std::function<std::unique_ptr<PcmOutput>()> makeOutput;  // null: OpenAL, cleaned on mainQueue
    std::shared_ptr<platform::MainQueue> mainQueue;          // required
    /// Where a stopped manager lets its pumps' workers go (required).
    std::shared_ptr<platform::GlobalQueues> globalQueues;
    /// Receives each decoded picture instead of the screen (tests without a renderer).
    std::function<void(std::shared_ptr<const platform::Image>)> pictureSink;
    /// Called once, on the video pump's thread, when the stream's first picture does not come
    /// within kPlaybackFirstPictureSeconds of the pump's start, or its pictures stop for
    /// kPlaybackPictureStallSeconds, while playing (null: nobody is told).
    std::function<void()> streamStalled;
    /// Asked on the video pump's thread each kPlaybackProbeSeconds that pass without a picture
    /// while playing: whether the camera still answers a small question. A camera that does not
    /// is lost now, and streamStalled is told at once instead of at the stall's bound (null:
    /// only the bounds count).
    std::function<bool()> cameraAnswers;

    /// Fills the defaults in.
    PlaybackEnvironment resolved() const;
};

/// Seconds without a picture after which the video pump asks whether the camera still answers
/// (PlaybackEnvironment::cameraAnswers), and again after each as many more: the live view's own
/// bound for a silent camera.
inline constexpr double kPlaybackProbeSeconds = 5.0;

/// Seconds without a picture, once pictures have come and while not paused, after which the
/// video pump takes the camera's file stream for lost. Longer than the camera library's own
/// caching wait (11 s), during which a slow refill legitimately holds the pictures back.
inline constexpr double kPlaybackPictureStallSeconds = 15.0;
/// Seconds from the video pump's start to the stream's first picture (not paused), after which
/// the pump takes the camera's file stream for lost: a camera that answers but sends no picture.
/// Above the caching wait the first pictures may legitimately spend.
inline constexpr double kPlaybackFirstPictureSeconds = 30.0;

/// True for a whole JPEG that fits the buffer: 0 < size <= capacity, FF D8 first, FF D9 last.
bool isWholeJpeg(const uint8_t *data, int size, int capacity);

// ---- Pumps ----

/// What the two pumps share: the environment they run against, the running and paused flags
/// (set from the main thread, read by the pump at each step) and the screen they serve.
class PlaybackPump : public platform::Operation {
public:
    bool isRunning() const { return isRunning_; }
    void setIsRunning(bool running) { isRunning_ = running; }
    bool isPaused() const { return isPaused_; }
    void setIsPaused(bool paused) { isPaused_ = paused; }
    std::shared_ptr<BaseGLController> glController() const;
    void setGlController(std::shared_ptr<BaseGLController> glController);

protected:
    PlaybackPump(std::shared_ptr<BaseGLController> glController, const PlaybackEnvironment &environment);

    const PlaybackEnvironment env_;  // resolved
    std::atomic<bool> isRunning_{true};
    std::atomic<bool> isPaused_{false};

private:
    mutable std::mutex mutex_;  // guards glController_
    std::shared_ptr<BaseGLController> glController_;
};

class VideoThread : public PlaybackPump {
public:
    static constexpr int kBufferSize = 614400;

    VideoThread(std::shared_ptr<BaseGLController> glController, PlaybackEnvironment environment,
                std::uint64_t generation);
    void setVideoSize(int width, int height);
    int videoW() const { return videoW_; }
    int videoH() const { return videoH_; }
    /// Presentation time of the last picture, skipped ones included; 0 at creation.
    double currentTimeSec() const { return currentTimeSec_; }
    /// Whether a picture has come yet, so that currentTimeSec() is a picture's time.
    bool hasPictureTime() const { return hasPictureTime_; }
    /// After a seek: the last picture's time is no longer where the stream is, so there is none
    /// until a picture taken from now on comes (one already taken does not count).
    void forgetPictureTime()
    {
        ++pictureEpoch_;
        hasPictureTime_ = false;
    }
    void releaseBuffer();
    /// Stops the camera's stream, once, while this pump's stream is the current one. The end of
    /// the pump's loop calls it, and the completion of a stop (for a pump cancelled before it ran).
    void endStream();

protected:
    void main() override;

private:
    void offer(std::shared_ptr<const platform::Image> image);

    const std::uint64_t generation_;
    std::unique_ptr<WcamFrameBuffer> videoFrameBufferA_;  // the pump thread's
    int videoW_ = 0, videoH_ = 0;
    std::atomic<double> currentTimeSec_{0.0};
    std::atomic<bool> hasPictureTime_{false};
    std::atomic<std::uint64_t> pictureEpoch_{0};
    std::atomic<bool> streamEnded_{false};
};

class AudioThread : public PlaybackPump {
public:
    static constexpr int kBufferSize = 524288;
    static constexpr int kMaxQueuedBuffers = 12;

    AudioThread(std::shared_ptr<BaseGLController> glController, PlaybackEnvironment environment);
    void releaseBuffer();

protected:
    void main() override;

private:
    std::unique_ptr<WcamFrameBuffer> audioFrameBuffer_;  // the pump thread's
    std::vector<uint8_t> audioData_;
    std::unique_ptr<PcmOutput> al_;
};

// ---- Manager ----

struct PlaybackManagerTestAccess;  // defined by the tests that reach states the interface cannot

class PlaybackManager : public BaseOperation {
public:
    static constexpr int kPlaybackW = 704;
    static constexpr int kPlaybackH = 352;

    explicit PlaybackManager(std::shared_ptr<BaseGLController> glController, PlaybackEnvironment environment = {});
    ~PlaybackManager() override;

    /// Starts the camera's file stream: its length in seconds, 0 without a file (no camera
    /// call) or when it did not start or gave no length (then it is stopped again). Fixes the
    /// playback size at 704 x 352. Blocking.
    double preparePlayback(const WcamFile *file);
    /// Starts both pumps (new ones where the old are gone or cancelled) on a new queue.
    void startPlayback();
    /// Stops both pumps without waiting; `completion` runs when the video pump has finished, or
    /// at once on this thread when there is none.
    void stopPlayback(std::function<void()> completion);
    /// Pauses or resumes both pumps; nothing unless both exist.
    void pausePlaying(bool paused);
    double getCurrentTimeSec() const;
    /// False until the video pump has had a picture: its time says nothing yet.
    bool hasCurrentTime() const;
    /// After a seek: no picture time until the stream's next picture (hasCurrentTime false).
    void forgetCurrentTime();

    int playbackW() const { return playbackW_; }
    int playbackH() const { return playbackH_; }
    std::shared_ptr<BaseGLController> glController() const;
    void setGlController(std::shared_ptr<BaseGLController> glController);

    std::shared_ptr<VideoThread> videoBranch() const;
    std::shared_ptr<AudioThread> audioBranch() const;

    /// The stream generation: each preparePlayback starts a new one (process-wide).
    static std::uint64_t currentGeneration();

private:
    friend struct PlaybackManagerTestAccess;
    struct Resolved {};  // the environment's defaults are filled in
    PlaybackManager(std::shared_ptr<BaseGLController> glController, PlaybackEnvironment resolved, Resolved);

    const PlaybackEnvironment env_;
    mutable std::mutex mutex_;  // guards every field below
    std::shared_ptr<platform::OperationQueue> operationQueue_;
    std::shared_ptr<VideoThread> videoBranch_;
    std::shared_ptr<AudioThread> audioBranch_;
    int playbackW_ = 0, playbackH_ = 0;
    // Weak: the screen owns its manager. Running pumps hold the screen; once they are stopped
    // nothing here keeps a screen alive that its owner has dropped.
    std::weak_ptr<BaseGLController> glController_;
};

}  // namespace tavrix
