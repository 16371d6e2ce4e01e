// The MJPEG live preview: stream start, pump control, and the JPEG-to-NV12 pump.
#include <live/jpeg_preview_manager.h>

#include <tavrix_app/shell/utils.h>

#include <platform/image/codec.h>
#include <platform/log.h>
#include <platform/main_queue.h>

#include <pano/compose.h>


namespace tavrix {

namespace {

PreviewFormatSlot gFormat;  // this manager kind's stream format

}  // namespace

// ---- VideoOperation ----

VideoOperation::VideoOperation(std::weak_ptr<LivePreviewTarget> glController, LiveEnvironment environment)
    : LiveVideoPump(std::move(glController), std::move(environment)),
      videoFrameBufferA_(std::make_unique<WcamFrameBuffer>(kBufferSize))
{
}

void VideoOperation::setVideoSize(int width, int height)
{
    videoW_ = width;
    videoH_ = height;
}

void VideoOperation::initialParams()
{
    std::lock_guard lock(mutex_);
    allocateNv12(nv12Buffer_);
}

std::shared_ptr<platform::Nv12Frame> VideoOperation::convertUIImageCVPixelBuffer(const platform::Image &image)
{
    std::lock_guard lock(mutex_);
    const int w = image.width, h = image.height;
    // The buffer holds the preview size: a larger picture is not converted.
    if (image.empty() || nv12Buffer_.empty() || w > videoW_ || h > videoH_ ||
        static_cast<std::size_t>(w) * h * 3 / 2 > nv12Buffer_.size())
        return nullptr;
    uint8_t *y = nv12Buffer_.data();
    uint8_t *uv = y + static_cast<std::size_t>(w) * h;
    pano_rgba_to_nv12(image.pixels.data(), static_cast<int>(image.stride()), y, w, uv, w, w, h);
    auto frame = std::make_shared<platform::Nv12Frame>(w, h, w, w + (w & 1));
    for (int row = 0; row < h; ++row)
        std::copy_n(y + static_cast<std::size_t>(row) * w, w, frame->planeY.begin() + static_cast<long>(row) * w);
    const int chromaRows = h / 2;
    for (int row = 0; row < chromaRows; ++row)
        std::copy_n(uv + static_cast<std::size_t>(row) * w, w,
                    frame->planeUV.begin() + static_cast<long>(row) * frame->strideUV);
    frame->fullRange = false;  // video range, as the image library converts
    return frame;
}

void VideoOperation::main()
{
    isPreviewing_ = true;
    pullFramesUntilStopped(*videoFrameBufferA_, imageData_, [this] {
        if (!Utils::isJPEGValid(imageData_))
            return false;  // not a whole picture: the next one at once
        if (auto image = platform::decodeJpeg(imageData_.data(), imageData_.size())) {
            if (auto picture = convertUIImageCVPixelBuffer(*image))
                offerPicture(weak_from_this(), std::move(picture));
        }
        return true;
    });
    releaseBuffer();
}

void VideoOperation::releaseBuffer()
{
    videoFrameBufferA_.reset();
    imageData_.clear();
    imageData_.shrink_to_fit();
    std::lock_guard lock(mutex_);
    nv12Buffer_.clear();
    nv12Buffer_.shrink_to_fit();
}

// ---- JPEGPreviewManager ----

JPEGPreviewManager::JPEGPreviewManager(LiveEnvironment environment)
    : LivePreviewManager(std::move(environment), kMinPreviewCacheMs, gFormat)
{
}

void JPEGPreviewManager::startPreviewOperation()
{
    std::shared_ptr<LivePreviewTarget> target;
    {
        std::lock_guard lock(mutex_);
        target = glController_.lock();
    }
    if (target)
        target->setIsReadyToDraw(true);
    std::lock_guard lock(mutex_);
    // Each start makes a new pump on a new queue; while one runs, a second start keeps it (two
    // pumps would share the stream, and the first one's end would stop it under the second).
    if (videoBranch_ && !videoBranch_->isCancelled() && !videoBranch_->isFinished())
        return;
    auto pump = std::make_shared<VideoOperation>(glController_, env_);
    pump->setVideoSize(previewW_, previewH_);
    pump->initialParams();
    auto queue = std::make_shared<platform::OperationQueue>(1);
    queue->addOperation(pump);
    queues_.push_back(std::move(queue));
    videoBranch_ = std::move(pump);
}

std::shared_ptr<VideoOperation> JPEGPreviewManager::videoBranch() const
{
    std::lock_guard lock(mutex_);
    return std::static_pointer_cast<VideoOperation>(videoBranch_);
}

}  // namespace tavrix
