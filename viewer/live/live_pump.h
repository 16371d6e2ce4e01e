// What the live-view video pumps and their managers share. LiveVideoPump: the environment a pump
// runs against, its run flag, the preview size it was made for and the screen it feeds (held
// weakly, under a lock, so a stop can take it away while the pump runs), and the frame loop of
// the pumps that own the stream. LivePreviewManager: the stream start in a camera preview mode
// with a floor on the preview cache, the stop of the pump, and the screen handed to it.
//
// Threads. A pump runs on its queue's worker; isPreviewing is atomic and the screen is locked, so
// its manager's stop (main thread, or the background queue of a lost connection) can end it at
// any time. setCameraPreviewMode blocks and holds its manager kind's format through the start.
// Decoded pictures reach the screen through one latest-picture slot: a pump never queues more
// than one picture on the main queue, however long the main thread is busy.
#pragma once

#include <live/live_source.h>

#include <tavrix_app/session/base_operation.h>

#include <platform/queues.h>
#include <platform/video/h264_decoder.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tavrix {

/// Seconds without a picture, once pictures have come, after which a live pump takes its stream
/// for lost: the camera sends a picture many times a second, and no live-view pause holds the
/// pictures back while a pump runs (a photo capture stops the pump first).
inline constexpr double kLivePictureStallSeconds = 5.0;
/// Seconds from the pump's start (the stream asked to play) to its first picture, after which a
/// live pump takes its stream for lost: a camera that answers but sends no picture. Well above
/// the camera's own stream start and the preview cache that holds the first pictures back.
inline constexpr double kLiveFirstPictureSeconds = 20.0;

class LiveVideoPump : public platform::Operation {
public:
    bool isPreviewing() const { return isPreviewing_; }
    void setIsPreviewing(bool previewing) { isPreviewing_ = previewing; }
    std::shared_ptr<LivePreviewTarget> glController() const;
    void setGlController(std::weak_ptr<LivePreviewTarget> glController);

protected:
    LiveVideoPump(std::weak_ptr<LivePreviewTarget> glController, LiveEnvironment environment);

    /// Sizes `buffer` for one NV12 picture of the preview size, once (a size of 0 or above
    /// 8192 on a side leaves it empty).
    void allocateNv12(std::vector<uint8_t> &buffer) const;
    /// The loop of the pumps that own the stream for their run: pulls the stream's video frames
    /// until cancelled or no longer previewing, 5 ms apart (an empty poll's own wait in the
    /// source counts towards the 5 ms); each that fits `frame` is copied into
    /// `data` and handed to `handle`, which answers false to pull the next one at once. A stream
    /// whose first frame does not come within kLiveFirstPictureSeconds, or whose frames stop for
    /// kLivePictureStallSeconds after it, is reported (reportStall) and ends the loop. Stops the
    /// camera's preview stream at the end.
    void pullFramesUntilStopped(WcamFrameBuffer &frame, std::vector<uint8_t> &data,
                                const std::function<bool()> &handle);
    /// Hands `picture` to the screen on the main queue (any thread); `self` is this pump. The
    /// pump keeps one latest picture: a newer one replaces one not drawn yet, and a main-queue
    /// task is posted only when the slot was empty, so a blocked main thread holds at most one
    /// picture of this pump. The task holds the pump weakly: a pump gone drops its picture.
    void offerPicture(std::weak_ptr<LiveVideoPump> self, std::shared_ptr<const platform::Nv12Frame> picture);
    /// A stream that stopped delivering (or never did): the pump stops previewing and tells its
    /// screen, which takes the camera for lost (handlePreviewStalled).
    void reportStall(bool hadPicture);

    const LiveEnvironment env_;
    std::atomic<int> videoW_{0}, videoH_{0};
    std::atomic<bool> isPreviewing_{false};

private:
    /// Main queue: takes the waiting picture (if any) and shows it.
    void drawLatestPicture();

    mutable std::mutex targetMutex_;  // guards glController_
    std::weak_ptr<LivePreviewTarget> glController_;
    std::mutex pictureMutex_;  // guards latestPicture_
    std::shared_ptr<const platform::Nv12Frame> latestPicture_;  // set: a draw task is posted
};

/// One manager kind's process-wide stream format: made by its first stream start, overwritten
/// by each. The mutex is held through a whole start, so two starts never interleave on it.
struct PreviewFormatSlot {
    std::mutex mutex;
    std::optional<WcamVideoFormat> format;
};

class LivePreviewManager : public BaseOperation {
public:
    ~LivePreviewManager() override;

    /// Starts the camera's preview stream in camera preview mode `mode` (1 photo, 2 video,
    /// 3 time-lapse still, 4 time-lapse video): the stream format from the camera's current
    /// streaming info, the preview cache raised to the manager's floor when it is below, then
    /// the start. True when the stream started; the size read before it stays either way. False,
    /// with nothing started, when the camera did not give its streaming info or its preview
    /// cache time. Blocking.
    bool setCameraPreviewMode(int mode);
    /// Stops the pump without waiting; `completion` runs on the pump's thread when it has ended,
    /// or at once on this thread when there is no pump.
    void stopPreviewOperation(std::function<void()> completion);

    int previewW() const { return previewW_; }
    int previewH() const { return previewH_; }
    std::shared_ptr<LivePreviewTarget> glController() const;
    void setGlController(std::weak_ptr<LivePreviewTarget> glController);

protected:
    LivePreviewManager(LiveEnvironment environment, int minPreviewCacheMs, PreviewFormatSlot &format);

    const LiveEnvironment env_;
    std::atomic<int> previewW_{0}, previewH_{0};
    mutable std::mutex mutex_;  // guards the fields below
    std::vector<std::shared_ptr<platform::OperationQueue>> queues_;  // the pump's, dropped by the stop
    std::shared_ptr<LiveVideoPump> videoBranch_;
    std::weak_ptr<LivePreviewTarget> glController_;

private:
    struct Resolved {};  // the environment's defaults are filled in
    LivePreviewManager(LiveEnvironment resolved, int minPreviewCacheMs, PreviewFormatSlot &format, Resolved);

    const int minPreviewCacheMs_;
    PreviewFormatSlot &format_;
};

}  // namespace tavrix
