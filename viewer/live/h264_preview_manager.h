// The H.264 live preview: H264PreviewManager starts the camera's preview stream in a camera
// preview mode (with a preview cache of at least 400 ms) and runs one decoding pump,
// H264HDOperation, on an operation queue of one worker. The pump takes the stream's frames as
// the camera library lends them (no copy into a buffer of its own), gathers each into the
// decoder's packet where its start codes become 4-byte lengths, decodes it with the platform's
// H.264 decoder and posts every picture to the main queue for the screen's displayPixelBuffer.
//
// Threads. setCameraPreviewMode blocks (call it off the main thread); the process-wide stream
// format it fills is guarded by a mutex held through the stream start, so two starts never
// interleave. startPreviewOperation and stopPreviewOperation run on the main thread. The pump
// runs on its queue's worker; its run flag is atomic and its screen a weak reference under a
// lock, cleared by the stop, so a picture posted after the stop finds no screen and is dropped.
// The completion of a stop runs on the pump's thread when the pump has ended, or at once on the
// caller's thread when there is no pump.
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

class H264HDOperation : public LiveVideoPump, public std::enable_shared_from_this<H264HDOperation> {
public:
    static constexpr int kBufferSize = 614400;

    H264HDOperation(std::weak_ptr<LivePreviewTarget> glController, LiveEnvironment environment);
    ~H264HDOperation() override;

    void setVideoWidth(int width) { videoW_ = width; }
    void setVideoHeight(int height) { videoH_ = height; }
    int videoW() const { return videoW_; }
    int videoH() const { return videoH_; }
    /// Does nothing (the buffers are made with the pump).
    void initialParams() {}

    /// Reads the parameter sets of the preview's format and makes the decoder; false (logged)
    /// when the sets are shorter than their start codes or no decoder could be made.
    bool initH264Env();
    /// Decodes one length-prefixed sample and posts its picture, if any, to the main queue.
    void decodeAndDisplayH264Frame(const std::vector<uint8_t> &sample, double timestamp);
    /// Frees the sample buffer, the decoder and the parameter-set copies.
    void releaseBuffer();

    /// True while the pump owns its buffers (tests check a stop freed them).
    bool holdsBuffers() const { return holdsBuffers_; }

protected:
    void main() override;

private:
    /// One poll of the stream: true when a frame came (handled while lent, unless the pump stopped
    /// previewing). Without one, returns no sooner than `interval` seconds after the poll began
    /// (the source's own wait counts).
    bool pollFrame(bool first, double interval);
    /// Gathers the lent frame into the decoder's packet, rewrites it there into a sample (leading
    /// parameter sets of the first frame passed over) and decodes it.
    void handleFrame(const WcamFrameView &frame, bool first);
    void decodeAndDisplay(const uint8_t *sample, std::size_t size, double timestamp);
    /// Logs a failed decode and offers the picture.
    void report(int status, std::shared_ptr<const platform::Nv12Frame> picture);

    std::vector<uint8_t> sample_;                         // the sample of a layout not rewritable in place
    std::vector<uint8_t> sps_, pps_;
    std::unique_ptr<platform::H264Decoder> decoder_;
    std::atomic<bool> holdsBuffers_{true};
};

class H264PreviewManager : public LivePreviewManager {
public:
    static constexpr int kMinPreviewCacheMs = 400;

    explicit H264PreviewManager(LiveEnvironment environment = {});

    /// Starts (or keeps) the pump and tells the screen it is ready to draw. Main thread.
    void startPreviewOperation();

    int videoType() const { return videoType_; }
    void setVideoType(int type) { videoType_ = type; }
    std::shared_ptr<H264HDOperation> videoBranch() const;

    /// A copy of the process-wide stream format (tests).
    static WcamVideoFormat streamFormat();

private:
    std::atomic<int> videoType_{0};
};

}  // namespace tavrix
