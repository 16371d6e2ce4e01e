// The H.264 live preview: the stream start, the manager's pump control and the decoding pump.
// Index: stream format, H264HDOperation, H264PreviewManager.
#include <live/h264_preview_manager.h>

#include <platform/log.h>
#include <platform/main_queue.h>

#include <cstring>
#include <optional>

namespace tavrix {

namespace {

constexpr double kLoopSleep = 0.005;
constexpr double kNoFirstFrameSleep = 0.002;  // waiting for the first frame: no busy loop

// ---- Stream format ----

// The one stream format of the process: made on the first stream start, overwritten by each.
// The mutex is held through the whole start, so two starts never interleave on it.
std::mutex gFormatMutex;
std::optional<WcamVideoFormat> gFormat;

}  // namespace

WcamVideoFormat H264PreviewManager::streamFormat()
{
    std::lock_guard lock(gFormatMutex);
    return gFormat ? *gFormat : WcamVideoFormat();
}

// ---- H264HDOperation ----

H264HDOperation::H264HDOperation(std::weak_ptr<LivePreviewTarget> glController, LiveEnvironment environment)
    : LiveVideoPump(std::move(glController), std::move(environment)),
      videoFrameBufferB_(std::make_unique<WcamFrameBuffer>(kBufferSize))
{
}

H264HDOperation::~H264HDOperation() = default;

bool H264HDOperation::initH264Env()
{
    const WcamVideoFormat format = env_.source->previewFormat();
    const int spsSize = format.getCsd_0_size() - 4;
    const int ppsSize = format.getCsd_1_size() - 4;
    if (spsSize < 0 || ppsSize < 0 || !format.getCsd_0() || !format.getCsd_1())
        return false;
    sps_.assign(format.getCsd_0() + 4, format.getCsd_0() + 4 + spsSize);
    pps_.assign(format.getCsd_1() + 4, format.getCsd_1() + 4 + ppsSize);
    int status = 0;
    decoder_ = env_.makeDecoder(sps_, pps_, &status);
    if (!decoder_) {
        platform::logLine("IOS8VT: reset decoder session failed status=%d", status != 0 ? status : -1);
        return false;  // without a decoder the screen shows its start failure
    }
    return true;
}

void H264HDOperation::decodeAndDisplayH264Frame(const std::vector<uint8_t> &sample, double timestamp)
{
    std::shared_ptr<const platform::Nv12Frame> picture;
    const int status = decoder_ ? decoder_->decode(sample.data(), sample.size(), timestamp, &picture)
                                : platform::H264Decoder::kInvalidSession;
    if (status == platform::H264Decoder::kBadData)
        platform::logLine("IOS8VT: decode failed status=%d(Bad data)", status);
    else if (status == platform::H264Decoder::kInvalidSession)
        platform::logLine("IOS8VT: Invalid session, reset decoder session");
    else if (status != 0)
        platform::logLine("IOS8VT: decode failed status=%d", status);
    if (!picture)
        return;
    std::shared_ptr<H264HDOperation> self = shared_from_this();
    platform::MainQueue::shared().post([self, picture]() mutable {
        // After the stop the pump has no screen: the picture is dropped unshown.
        if (auto target = self->glController())
            target->displayPixelBuffer(std::move(picture));
    });
}

bool H264HDOperation::nextFrame(WcamFrameBuffer &frame)
{
    return env_.source->getNextVideoFrame(frame);
}

void H264HDOperation::handleFrame(WcamFrameBuffer &frame, bool first)
{
    const int size = frame.getFrameSize();
    if (size <= 0 || size > frame.getBufferSize() || size > kBufferSize)
        return;
    imageData_.assign(frame.getBuffer(), frame.getBuffer() + size);
    if (!annexBToSample(imageData_.data(), size, kBufferSize, first, sps_, pps_, sample_))
        return;
    decodeAndDisplayH264Frame(sample_, frame.getPresentationTime());
}

void H264HDOperation::main()
{
    isPreviewing_ = true;
    if (!initH264Env()) {
        if (auto target = glController())
            target->handlePreviewFailed();
        releaseBuffer();
        return;
    }
    WcamFrameBuffer &frame = *videoFrameBufferB_;
    for (;;) {
        if (!isPreviewing_ || isCancelled()) {
            releaseBuffer();
            return;
        }
        if (nextFrame(frame))
            break;
        env_.clock->sleepFor(platform::seconds(kNoFirstFrameSleep));
    }
    handleFrame(frame, true);
    while (isPreviewing_ && !isCancelled()) {
        if (nextFrame(frame)) {
            if (!isPreviewing_)
                break;
            handleFrame(frame, false);
        }
        env_.clock->sleepFor(platform::seconds(kLoopSleep));
    }
    releaseBuffer();
}

void H264HDOperation::releaseBuffer()
{
    videoFrameBufferB_.reset();
    imageData_.clear();
    imageData_.shrink_to_fit();
    sample_.clear();
    sample_.shrink_to_fit();
    decoder_.reset();
    sps_.clear();
    pps_.clear();
    holdsBuffers_ = false;
}

// ---- H264PreviewManager ----

H264PreviewManager::H264PreviewManager(LiveEnvironment environment) : env_(environment.resolved()) {}

H264PreviewManager::~H264PreviewManager()
{
    stopPreviewOperation(nullptr);
}

bool H264PreviewManager::setCameraPreviewMode(int mode)
{
    std::lock_guard lock(gFormatMutex);
    if (!gFormat)
        gFormat.emplace();
    *gFormat = env_.source->getCurrentStreamingInfo();
    previewW_ = gFormat->getVideoW();
    previewH_ = gFormat->getVideoH();
    if (env_.source->getPreviewCacheTime() < kMinPreviewCacheMs)
        env_.source->setPreviewCacheParam(kMinPreviewCacheMs);
    return env_.source->startPreview(mode, *gFormat);
}

void H264PreviewManager::startPreviewOperation()
{
    std::shared_ptr<LivePreviewTarget> target;
    {
        std::lock_guard lock(mutex_);
        if (!videoBranch_ || videoBranch_->isCancelled())
            videoBranch_ = std::make_shared<H264HDOperation>(glController_, env_);
        videoBranch_->setVideoWidth(previewW_);
        videoBranch_->setVideoHeight(previewH_);
        videoBranch_->initialParams();
        if (!operationQueue_) {
            operationQueue_ = std::make_shared<platform::OperationQueue>(1);
            operationQueue_->addOperation(videoBranch_);
        }
        target = glController_.lock();
    }
    if (target)
        target->setIsReadyToDraw(true);
}

void H264PreviewManager::stopPreviewOperation(std::function<void()> completion)
{
    std::shared_ptr<platform::OperationQueue> queue;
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
            if (operationQueue_)
                operationQueue_->cancelAll();
            queue = std::move(operationQueue_);
            videoBranch_.reset();
        }
    }
    if (queue) {
        // Dropping the queue joins its worker: that happens off this thread, so the stop
        // returns at once.
        platform::GlobalQueues::shared().async(platform::QueuePriority::Default, [queue] {});
    }
    if (lateCompletion)
        lateCompletion();
    else if (!hadPump && completion)
        completion();  // no pump: at once, on this thread
}

std::shared_ptr<LivePreviewTarget> H264PreviewManager::glController() const
{
    std::lock_guard lock(mutex_);
    return glController_.lock();
}

void H264PreviewManager::setGlController(std::weak_ptr<LivePreviewTarget> glController)
{
    std::lock_guard lock(mutex_);
    glController_ = glController;
    if (videoBranch_)
        videoBranch_->setGlController(std::move(glController));
}

std::shared_ptr<H264HDOperation> H264PreviewManager::videoBranch() const
{
    std::lock_guard lock(mutex_);
    return videoBranch_;
}

}  // namespace tavrix
