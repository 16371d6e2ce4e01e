// The software live-view pumps that nothing in the application creates: H264VideoOperation
// decodes the preview's H.264 with FFmpeg (VideoFrameExtractor) and offers each picture as an
// RGBA image from the pump's thread; AudioOperation and H264AudioOperation play the preview's
// PCM sound, keeping fewer than 26 buffers queued. Each ends by its cancel or run flag; the video
// pump stops the camera's preview stream when it ends.
#pragma once

#include <live/live_pump.h>
#include <live/live_source.h>
#include <live/video_frame_extractor.h>

#include <platform/queues.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace tavrix {

class H264VideoOperation : public LiveVideoPump {
public:
    static constexpr int kBufferSize = 614400;

    H264VideoOperation(std::weak_ptr<LivePreviewTarget> glController, LiveEnvironment environment);
    void setVideoWidth(int width) { videoW_ = width; }
    void setVideoHeight(int height) { videoH_ = height; }
    /// Allocates the NV12 buffer of the preview size (once).
    void initialParams();
    /// Pictures offered so far.
    int picturesOffered() const { return offered_; }
    void releaseBuffer();

protected:
    void main() override;

private:
    std::unique_ptr<WcamFrameBuffer> videoFrameBufferA_;  // the pump thread's
    std::vector<uint8_t> imageData_;
    std::vector<uint8_t> nv12Buffer_;
    std::unique_ptr<VideoFrameExtractor> h264Extractor_;
    std::atomic<int> offered_{0};
};

/// The live-audio pump (AudioOperation and H264AudioOperation behave alike).
class LiveAudioOperation : public platform::Operation {
public:
    static constexpr int kBufferSize = 524288;
    static constexpr int kMaxQueuedBuffers = 26;

    LiveAudioOperation(std::weak_ptr<LivePreviewTarget> glController, LiveEnvironment environment);
    void releaseBuffer();
    /// Frames queued so far.
    int framesQueued() const { return queued_; }

protected:
    void main() override;

private:
    const LiveEnvironment env_;
    std::unique_ptr<WcamFrameBuffer> audioFrameBuffer_;  // the pump thread's
    std::vector<uint8_t> audioData_;
    std::unique_ptr<PcmOutput> al_;
    std::atomic<int> queued_{0};
    std::weak_ptr<LivePreviewTarget> glController_;
};

class AudioOperation : public LiveAudioOperation {
public:
    using LiveAudioOperation::LiveAudioOperation;
};

class H264AudioOperation : public LiveAudioOperation {
public:
    using LiveAudioOperation::LiveAudioOperation;
};

}  // namespace tavrix
