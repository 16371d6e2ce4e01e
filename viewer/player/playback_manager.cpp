// The camera playback pump: the manager, the video pump and the audio pump.
// Index: defaults, pumps, VideoThread, AudioThread, PlaybackManager.
#include <player/playback_manager.h>

#include <player/gw_openal_helper.h>

#include <viewer/base_gl_controller.h>
#include "picture_stall_watch.h"

#include <tavrix_app/session/camera_port.h>
#include <tavrix_app/shell/app_context.h>
#include <tavrix_app/shell/utils.h>

#include <platform/image/codec.h>
#include <platform/log.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace tavrix {

namespace {

std::atomic<std::uint64_t> g_generation{0};
// Serialises starting a stream with a pump's check-then-stop of its own stream: a pump that
// found its stream current must finish stopping it before a newer one starts, or it would stop
// the newer one.
std::mutex g_streamMutex;

constexpr double kPausedSleep = 0.5;
constexpr double kNoPictureSleep = 0.002;  // a picture request that found none: no busy loop
constexpr double kQueuedAudioSleep = 0.005;
constexpr double kFullAudioSleep = 0.010;

// The camera port's playback, taken at each play and held until the next: the frames go to the
// held playback without a lookup in the session. A playback of a session torn down since answers
// nothing (no frame), as the session's own would.
class SessionPlaybackSource : public PlaybackSource {
public:
    explicit SessionPlaybackSource(std::shared_ptr<CameraPort> camera)
        : playback_(std::move(camera), &CameraPort::videoPlayback)
    {
    }

    double startVideoPlay(const WcamFile &file) override
    {
        return playback_.renew()->startVideoPlay(file);
    }
    bool stopVideoPlay() override { return playback()->stopVideoPlay(); }
    bool getNextVideoFrame(WcamFrameBuffer &frame) override { return playback()->getNextVideoFrame(frame); }
    bool getNextAudioFrame(WcamFrameBuffer &frame) override { return playback()->getNextAudioFrame(frame); }
    WcamAudioFormat getPlaybackAudioFormat() override { return playback()->getPlaybackAudioFormat(); }

private:
    // The playback of the last play; before any play, the port's current one, taken once.
    std::shared_ptr<VideoPlayback> playback() { return playback_.held(); }

    HeldHandle<VideoPlayback> playback_;
};

}  // namespace

// ---- Defaults ----

PlaybackEnvironment PlaybackEnvironment::resolved() const
{
    PlaybackEnvironment env = *this;
    requireStreamEnvironment(env.source || env.camera, env.mainQueue != nullptr, env.globalQueues != nullptr);
    if (!env.source)
        env.source = std::make_shared<SessionPlaybackSource>(env.camera);
    if (!env.clock)
        env.clock = std::make_shared<platform::SteadyClock>();
    if (!env.makeOutput)
        env.makeOutput = [queue = env.mainQueue] { return makeOpenALOutput(queue); };
    return env;
}

bool isWholeJpeg(const uint8_t *data, int size, int capacity)
{
    // The size comes from the stream: check it against the buffer before reading its last bytes.
    if (size <= 0 || size > capacity)
        return false;
    return Utils::isJPEGDataValid(data, size);
}

// ---- Pumps ----

PlaybackPump::PlaybackPump(std::shared_ptr<BaseGLController> glController, const PlaybackEnvironment &environment)
    : env_(environment.resolved()), glController_(std::move(glController))
{
}

std::shared_ptr<BaseGLController> PlaybackPump::glController() const
{
    std::lock_guard lock(mutex_);
    return glController_;
}

void PlaybackPump::setGlController(std::shared_ptr<BaseGLController> glController)
{
    std::lock_guard lock(mutex_);
    glController_ = std::move(glController);
}

// ---- VideoThread ----

VideoThread::VideoThread(std::shared_ptr<BaseGLController> glController, PlaybackEnvironment environment,
                         std::uint64_t generation)
    : PlaybackPump(std::move(glController), environment), generation_(generation),
      videoFrameBufferA_(std::make_unique<WcamFrameBuffer>(kBufferSize))
{
}

void VideoThread::setVideoSize(int width, int height)
{
    videoW_ = width;
    videoH_ = height;
}

void VideoThread::offer(std::shared_ptr<const platform::Image> image)
{
    if (env_.pictureSink) {
        env_.pictureSink(std::move(image));
        return;
    }
    if (auto gl = glController())
        gl->setupTextureWithImage(std::move(image));
}

void VideoThread::main()
{
    WcamFrameBuffer &frame = *videoFrameBufferA_;
    // Armed as the pumps start, right after the stream was asked to play: a stream whose first
    // picture never comes is as stalled as one whose pictures stop.
    PictureStallWatch watch(*env_.clock, kPlaybackFirstPictureSeconds, kPlaybackPictureStallSeconds);
    // The stall's bounds leave room for the library's caching wait; a camera that has gone
    // silent is known sooner by asking it something.
    const platform::Duration probeGap = platform::seconds(kPlaybackProbeSeconds);
    platform::Duration nextProbe = probeGap;  // of quiet
    bool told = false;
    auto tell = [&] {
        told = true;
        if (env_.streamStalled)
            env_.streamStalled();
    };
    while (isRunning_ && !isCancelled()) {
        if (isPaused_) {
            watch.hold();
            nextProbe = probeGap;
            env_.clock->sleepFor(platform::seconds(kPausedSleep));
            continue;
        }
        const std::uint64_t epoch = pictureEpoch_;
        if (!env_.source->getNextVideoFrame(frame)) {
            if (watch.stalled() && !told) {
                tell();
            } else if (!told && env_.cameraAnswers && watch.quiet() >= nextProbe) {
                if (!env_.cameraAnswers())
                    tell();
                nextProbe = watch.quiet() + probeGap;
            }
            env_.clock->sleepFor(platform::seconds(kNoPictureSleep));
            continue;
        }
        watch.picture();
        nextProbe = probeGap;
        if (!isRunning_)
            break;
        if (epoch == pictureEpoch_) {
            currentTimeSec_ = frame.getPresentationTime();
            hasPictureTime_ = true;
        }
        const int size = frame.getFrameSize();
        if (!isWholeJpeg(frame.getBuffer(), size, frame.getBufferSize()))
            continue;  // skipped; its time still counts
        if (auto image = platform::decodeJpeg(frame.getBuffer(), static_cast<size_t>(size)))
            offer(std::move(image));
    }
    endStream();
    releaseBuffer();
}

void VideoThread::endStream()
{
    // Once per pump, and only the current stream's pump may end it: a pump that ends late (it
    // was paused, or its last request was slow) leaves a stream started after it alone.
    if (streamEnded_.exchange(true))
        return;
    std::lock_guard lock(g_streamMutex);
    if (generation_ == PlaybackManager::currentGeneration())
        env_.source->stopVideoPlay();
}

void VideoThread::releaseBuffer()
{
    videoFrameBufferA_.reset();
}

// ---- AudioThread ----

AudioThread::AudioThread(std::shared_ptr<BaseGLController> glController, PlaybackEnvironment environment)
    : PlaybackPump(std::move(glController), environment),
      audioFrameBuffer_(std::make_unique<WcamFrameBuffer>(kBufferSize)), al_(env_.makeOutput())
{
}

void AudioThread::main()
{
    const WcamAudioFormat format = env_.source->getPlaybackAudioFormat();
    // Without an output (no sound device) the frames are still taken and dropped: the camera
    // library paces the stream on them and pauses the whole stream once their cache is full, so
    // an undrained sound side would freeze the pictures halfway.
    if (!al_ || !al_->initOpenAL(format.getFrequency(), format.getNChannels(), format.getSampleBits())) {
        platform::logLine("playback: no sound (%d Hz, %d channels, %d bits), the frames are dropped",
                          format.getFrequency(), format.getNChannels(), format.getSampleBits());
        if (al_) {
            al_->clean();
            al_.reset();
        }
    }
    WcamFrameBuffer &frame = *audioFrameBuffer_;
    while (isRunning_ && !isCancelled()) {
        if (!al_ || al_->getInfo() < kMaxQueuedBuffers) {
            if (isPaused_) {
                env_.clock->sleepFor(platform::seconds(kPausedSleep));
            } else {
                if (env_.source->getNextAudioFrame(frame) && isRunning_ && al_) {
                    const int size = frame.getFrameSize();
                    if (size > 0 && size <= frame.getBufferSize()) {
                        audioData_.resize(static_cast<size_t>(size));
                        std::memcpy(audioData_.data(), frame.getBuffer(), static_cast<size_t>(size));
                        al_->insertPCMDataToQueue(audioData_.data(), size);
                    }
                }
                env_.clock->sleepFor(platform::seconds(kQueuedAudioSleep));
            }
        } else {
            env_.clock->sleepFor(platform::seconds(kFullAudioSleep));
        }
    }
    releaseBuffer();
}

void AudioThread::releaseBuffer()
{
    audioFrameBuffer_.reset();
    audioData_.clear();
    audioData_.shrink_to_fit();
    if (al_) {
        al_->clean();
        al_.reset();
    }
}

// ---- PlaybackManager ----

PlaybackManager::PlaybackManager(std::shared_ptr<BaseGLController> glController, PlaybackEnvironment environment)
    : PlaybackManager(std::move(glController), environment.resolved(), Resolved{})
{
}

PlaybackManager::PlaybackManager(std::shared_ptr<BaseGLController> glController, PlaybackEnvironment resolved,
                                 Resolved)
    : BaseOperation(resolved.mainQueue), env_(std::move(resolved)), glController_(glController)
{
}

PlaybackManager::~PlaybackManager()
{
    stopPlayback(nullptr);
}

std::uint64_t PlaybackManager::currentGeneration()
{
    return g_generation.load();
}

double PlaybackManager::preparePlayback(const WcamFile *file)
{
    if (!file)
        return 0;
    double length = 0;
    {
        std::lock_guard streamLock(g_streamMutex);
        ++g_generation;  // a new stream: pumps of earlier ones must not stop it
        length = env_.source->startVideoPlay(*file);
        // A stream that started without a length is not played, and no pump will stop it: stop
        // it here, or the camera streams on after the screen has gone.
        if (!(length > 0)) {
            env_.source->stopVideoPlay();
            length = 0;
        }
    }
    std::lock_guard lock(mutex_);
    playbackW_ = kPlaybackW;
    playbackH_ = kPlaybackH;
    return length;
}

void PlaybackManager::startPlayback()
{
    std::lock_guard lock(mutex_);
    std::shared_ptr<BaseGLController> screen = glController_.lock();
    if (!videoBranch_ || videoBranch_->isCancelled()) {
        videoBranch_ = std::make_shared<VideoThread>(screen, env_, g_generation.load());
        videoBranch_->setVideoSize(playbackW_, playbackH_);
    }
    if (!audioBranch_ || audioBranch_->isCancelled())
        audioBranch_ = std::make_shared<AudioThread>(screen, env_);
    operationQueue_ = std::make_shared<platform::OperationQueue>(2);
    operationQueue_->addOperation(videoBranch_);
    operationQueue_->addOperation(audioBranch_);
}

void PlaybackManager::stopPlayback(std::function<void()> completion)
{
    std::shared_ptr<platform::OperationQueue> queue;
    {
        std::lock_guard lock(mutex_);
        if (videoBranch_) {
            // A pump cancelled before it ran has not ended its stream: its completion does.
            VideoThread *pump = videoBranch_.get();  // the completion runs on the pump itself
            videoBranch_->setCompletion([pump, completion = std::move(completion)] {
                pump->endStream();
                if (completion)
                    completion();
            });
            videoBranch_->setIsRunning(false);
            videoBranch_->setGlController(nullptr);
            if (audioBranch_) {
                audioBranch_->setIsRunning(false);
                audioBranch_->setGlController(nullptr);
            }
            if (operationQueue_)
                operationQueue_->cancelAll();
            queue = std::move(operationQueue_);
            audioBranch_.reset();
            videoBranch_.reset();
        }
    }
    if (queue) {
        // Dropping the queue joins its workers: hand its only reference to a global worker, so
        // the stop returns at once whatever the pumps are doing. (A copy kept here would be
        // dropped on this thread whenever the worker finished first.)
        env_.globalQueues->async(platform::QueuePriority::Default, [queue = std::move(queue)] {});
        return;
    }
    if (completion)
        completion();
}

void PlaybackManager::pausePlaying(bool paused)
{
    std::lock_guard lock(mutex_);
    if (!videoBranch_ || !audioBranch_)
        return;
    videoBranch_->setIsPaused(paused);
    audioBranch_->setIsPaused(paused);
}

double PlaybackManager::getCurrentTimeSec() const
{
    std::lock_guard lock(mutex_);
    return videoBranch_ ? videoBranch_->currentTimeSec() : 0.0;
}

bool PlaybackManager::hasCurrentTime() const
{
    std::lock_guard lock(mutex_);
    return videoBranch_ && videoBranch_->hasPictureTime();
}

void PlaybackManager::forgetCurrentTime()
{
    std::lock_guard lock(mutex_);
    if (videoBranch_)
        videoBranch_->forgetPictureTime();
}

std::shared_ptr<BaseGLController> PlaybackManager::glController() const
{
    std::lock_guard lock(mutex_);
    return glController_.lock();
}

void PlaybackManager::setGlController(std::shared_ptr<BaseGLController> glController)
{
    std::lock_guard lock(mutex_);
    glController_ = glController;
}

std::shared_ptr<VideoThread> PlaybackManager::videoBranch() const
{
    std::lock_guard lock(mutex_);
    return videoBranch_;
}

std::shared_ptr<AudioThread> PlaybackManager::audioBranch() const
{
    std::lock_guard lock(mutex_);
    return audioBranch_;
}

}  // namespace tavrix
