// The live-view video pumps' shared part (the screen under its lock, the NV12 buffer, the frame
// loop of the pumps that own the stream) and their managers' (stream start, stop, screen).
// Index: LiveVideoPump, LivePreviewManager.
#include <live/live_pump.h>

#include "picture_stall_watch.h"

#include <platform/heap.h>
#include <platform/log.h>
#include <platform/main_queue.h>

namespace tavrix {

namespace {

constexpr double kLoopSleep = 0.005;
constexpr int kMaxSide = 8192;

}  // namespace

// ---- LiveVideoPump ----

LiveVideoPump::LiveVideoPump(std::weak_ptr<LivePreviewTarget> glController, LiveEnvironment environment)
    : env_(environment.resolved()), glController_(std::move(glController))
{
}

std::shared_ptr<LivePreviewTarget> LiveVideoPump::glController() const
{
    std::lock_guard lock(targetMutex_);
    return glController_.lock();
}

void LiveVideoPump::setGlController(std::weak_ptr<LivePreviewTarget> glController)
{
    std::lock_guard lock(targetMutex_);
    glController_ = std::move(glController);
}

void LiveVideoPump::allocateNv12(std::vector<uint8_t> &buffer) const
{
    const int w = videoW_, h = videoH_;
    if (buffer.empty() && w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide)
        buffer.assign(static_cast<std::size_t>(w) * h * 3 / 2, 0);
}

void LiveVideoPump::pullFramesUntilStopped(WcamFrameBuffer &frame, std::vector<uint8_t> &data,
                                           const std::function<bool()> &handle)
{
    PictureStallWatch watch(*env_.clock, kLiveFirstPictureSeconds, kLivePictureStallSeconds);
    while (!isCancelled()) {
        platform::Duration pause = platform::seconds(kLoopSleep);
        const platform::TimePoint pollStart = env_.clock->now();
        if (env_.source->getNextVideoFrame(frame)) {
            if (!isPreviewing_)
                break;
            watch.picture();
            const int size = frame.getFrameSize();
            if (size > 0 && size <= frame.getBufferSize()) {
                data.assign(frame.getBuffer(), frame.getBuffer() + size);
                if (!handle())
                    pause = platform::Duration::zero();
            }
        } else {
            // The camera library waits before it answers that no frame is ready: that wait
            // counts towards the pump's, so an empty poll is not followed by a second one.
            pause -= env_.clock->now() - pollStart;
            if (watch.stalled()) {
                reportStall(watch.hadPicture());
                break;
            }
        }
        if (pause > platform::Duration::zero())
            env_.clock->sleepFor(pause);
        if (!isPreviewing_)
            break;
    }
    env_.source->stopPreview();
}

void LiveVideoPump::reportStall(bool hadPicture)
{
    if (hadPicture)
        platform::logLine("live view: no picture for %.0f s, the stream is lost", kLivePictureStallSeconds);
    else
        platform::logLine("live view: no first picture in %.0f s, the stream is lost", kLiveFirstPictureSeconds);
    isPreviewing_ = false;
    if (auto target = glController())
        target->handlePreviewStalled();
}

void LiveVideoPump::offerPicture(std::weak_ptr<LiveVideoPump> self, std::shared_ptr<const platform::Nv12Frame> picture)
{
    if (!picture)
        return;
    bool post = false;
    {
        std::lock_guard lock(pictureMutex_);
        post = !latestPicture_;
        latestPicture_ = std::move(picture);  // an undrawn older picture is dropped here
    }
    if (post) {
        env_.mainQueue->post([self = std::move(self)] {
            if (auto pump = self.lock())
                pump->drawLatestPicture();
        });
    }
}

void LiveVideoPump::drawLatestPicture()
{
    std::shared_ptr<const platform::Nv12Frame> picture;
    {
        std::lock_guard lock(pictureMutex_);
        picture.swap(latestPicture_);
    }
    // After the stop the pump has no screen: the picture is dropped unshown.
    if (auto target = glController(); target && picture)
        target->displayPixelBuffer(std::move(picture));
}

// ---- LivePreviewManager ----

LivePreviewManager::LivePreviewManager(LiveEnvironment environment, int minPreviewCacheMs, PreviewFormatSlot &format)
    : LivePreviewManager(environment.resolved(), minPreviewCacheMs, format, Resolved{})
{
}

LivePreviewManager::LivePreviewManager(LiveEnvironment resolved, int minPreviewCacheMs, PreviewFormatSlot &format,
                                       Resolved)
    : BaseOperation(resolved.mainQueue), env_(std::move(resolved)), minPreviewCacheMs_(minPreviewCacheMs),
      format_(format)
{
}

LivePreviewManager::~LivePreviewManager()
{
    stopPreviewOperation(nullptr);
}

bool LivePreviewManager::setCameraPreviewMode(int mode)
{
    std::lock_guard lock(format_.mutex);
    if (!format_.format)
        format_.format.emplace();
    WcamVideoFormat &format = *format_.format;
    // The stream is asked for with the camera's own parameters or not at all: a format or cache
    // time the camera did not give fails the start (as a refused start does), instead of a
    // stream at sizes and rates nobody chose.
    const std::optional<WcamVideoFormat> info = env_.source->getCurrentStreamingInfo();
    if (!info) {
        platform::logLine("live view: the camera's stream format could not be read; the stream is not started");
        return false;
    }
    format = *info;
    previewW_ = format.getVideoW();
    previewH_ = format.getVideoH();
    const std::optional<int> cacheMs = env_.source->getPreviewCacheTime();
    if (!cacheMs) {
        platform::logLine("live view: the camera's preview cache time could not be read; the stream is not started");
        return false;
    }
    if (*cacheMs < minPreviewCacheMs_)
        env_.source->setPreviewCacheParam(minPreviewCacheMs_);
    return env_.source->startPreview(mode, format);
}

void LivePreviewManager::stopPreviewOperation(std::function<void()> completion)
{
    std::vector<std::shared_ptr<platform::OperationQueue>> queues;
    platform::Task lateCompletion;
    bool hadPump = false;
    {
        std::lock_guard lock(mutex_);
        if (videoBranch_) {
            hadPump = true;
            // A pump that already ended (its decoder could not start) runs no completion set
            // now: the stop runs it then, exactly once either way.
            if (completion) {
                auto once = std::make_shared<std::atomic<bool>>(false);
                platform::Task guarded = [once, completion = std::move(completion)] {
                    if (!once->exchange(true))
                        completion();
                };
                videoBranch_->setCompletion(guarded);
                if (videoBranch_->isFinished())
                    lateCompletion = std::move(guarded);
            } else {
                videoBranch_->setCompletion({});
            }
            videoBranch_->setIsPreviewing(false);
            videoBranch_->setGlController({});
            videoBranch_->cancel();
            for (const auto &q : queues_)
                q->cancelAll();
            queues.swap(queues_);
            videoBranch_.reset();
        }
    }
    if (!queues.empty()) {
        // Dropping the queues joins their workers: that happens off this thread, so the stop
        // returns at once. The pump's pictures and decoder were allocated on its own thread,
        // whose arena keeps freed memory for itself: once the workers have ended it goes back
        // to the system, or each live view would leave the resident set larger.
        env_.globalQueues->async(platform::QueuePriority::Default, [queues]() mutable {
            queues.clear();
            platform::returnFreedHeap();
        });
    }
    if (lateCompletion)
        lateCompletion();
    else if (!hadPump && completion)
        completion();  // no pump: at once, on this thread
}

std::shared_ptr<LivePreviewTarget> LivePreviewManager::glController() const
{
    std::lock_guard lock(mutex_);
    return glController_.lock();
}

void LivePreviewManager::setGlController(std::weak_ptr<LivePreviewTarget> glController)
{
    std::lock_guard lock(mutex_);
    glController_ = glController;
    if (videoBranch_)
        videoBranch_->setGlController(std::move(glController));
}

}  // namespace tavrix
