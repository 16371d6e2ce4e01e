// What the live-view video pumps share: the environment a pump runs against, its run flag, the
// preview size it was made for and the screen it feeds (held weakly, under a lock, so a stop can
// take it away while the pump runs), and the frame loop of the pumps that own the stream.
//
// Threads. A pump runs on its queue's worker; isPreviewing is atomic and the screen is locked, so
// its manager's stop (main thread, or the background queue of a lost connection) can end it at
// any time.
#pragma once

#include <live/live_source.h>

#include <platform/queues.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tavrix {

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
    /// until cancelled or no longer previewing, 5 ms apart; each that fits `frame` is copied into
    /// `data` and handed to `handle`, which answers false to pull the next one at once. Stops the
    /// camera's preview stream at the end.
    void pullFramesUntilStopped(WcamFrameBuffer &frame, std::vector<uint8_t> &data,
                                const std::function<bool()> &handle);

    const LiveEnvironment env_;
    std::atomic<int> videoW_{0}, videoH_{0};
    std::atomic<bool> isPreviewing_{false};

private:
    mutable std::mutex targetMutex_;  // guards glController_
    std::weak_ptr<LivePreviewTarget> glController_;
};

}  // namespace tavrix
