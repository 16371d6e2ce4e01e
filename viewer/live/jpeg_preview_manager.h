// The MJPEG live preview, an alternative to the H.264 one that the live view does not use:
// JPEGPreviewManager starts the camera's preview stream (a preview cache of at least 200 ms) and
// runs a VideoOperation per start on a new queue of one worker. The pump pulls the stream's
// JPEG pictures, decodes them, converts them to NV12 in a buffer of the preview's size and posts
// them to the main queue for the screen's displayPixelBuffer; when it ends it stops the stream.
//
// Threads as in h264_preview_manager.h: the stream start blocks and holds this manager's own
// process-wide format under its mutex; start and stop on the main thread; the pump on its queue.
#pragma once

#include <live/live_pump.h>
#include <live/live_source.h>

#include <platform/queues.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tavrix {

class VideoOperation : public LiveVideoPump, public std::enable_shared_from_this<VideoOperation> {
public:
    static constexpr int kBufferSize = 576000;

    VideoOperation(std::weak_ptr<LivePreviewTarget> glController, LiveEnvironment environment);
    void setVideoSize(int width, int height);
    /// Allocates the NV12 buffer of the preview size (once).
    void initialParams();
    /// The picture as a video-range NV12 frame of its own size, converted in the preview-size
    /// buffer; null for a picture larger than the preview (or before initialParams).
    std::shared_ptr<platform::Nv12Frame> convertUIImageCVPixelBuffer(const platform::Image &image);
    void releaseBuffer();

protected:
    void main() override;

private:
    std::unique_ptr<WcamFrameBuffer> videoFrameBufferA_;  // the pump thread's
    std::vector<uint8_t> imageData_;
    mutable std::mutex mutex_;  // guards nv12Buffer_
    std::vector<uint8_t> nv12Buffer_;
};

class JPEGPreviewManager : public LivePreviewManager {
public:
    static constexpr int kMinPreviewCacheMs = 200;

    explicit JPEGPreviewManager(LiveEnvironment environment = {});

    /// Tells the screen it is ready to draw, then starts a new pump on a new queue unless one runs.
    void startPreviewOperation();
    std::shared_ptr<VideoOperation> videoBranch() const;
};

}  // namespace tavrix
