// What the live-view pumps run against: the camera's preview stream (the session's wrappers by
// default), the screen that receives pictures (held weakly), the clock their pauses use and the
// decoder they make. Tests replace any part.
#pragma once

#include <player/gw_openal_helper.h>

#include <platform/clock.h>
#include <platform/image/image.h>
#include <platform/main_queue.h>
#include <platform/queues.h>
#include <platform/video/h264_decoder.h>

#include <wcam/wcam.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tavrix {

class CameraPort;

/// The camera calls of the live view. The default takes the camera port's preview stream at
/// each stream start and pulls that stream's frames: no frame looks anything up in the session.
class LiveSource {
public:
    virtual ~LiveSource() = default;
    /// The camera's stream format; empty when the camera did not give it.
    virtual std::optional<WcamVideoFormat> getCurrentStreamingInfo() = 0;
    /// Milliseconds; empty when the camera did not give it.
    virtual std::optional<int> getPreviewCacheTime() = 0;
    virtual void setPreviewCacheParam(int milliseconds) = 0;
    virtual bool startPreview(int mode, const WcamVideoFormat &format) = 0;
    virtual bool stopPreview() = 0;
    /// The format of the preview started last.
    virtual WcamVideoFormat previewFormat() = 0;
    virtual bool getNextVideoFrame(WcamFrameBuffer &frame) = 0;
    /// The next video frame lent to `consume` (valid until it returns) instead of copied into a
    /// buffer of the caller's; a frame above `maxSize` bytes is lost. True when one was. This
    /// default, for sources that cannot lend, copies it through getNextVideoFrame into a buffer of
    /// the calling thread's.
    virtual bool lendNextVideoFrame(int maxSize, const WcamFrameConsumer &consume);
    virtual bool getNextAudioFrame(WcamFrameBuffer &frame) = 0;
    virtual int getAudioFormat(WcamAudioFormat &format) = 0;
};

/// The screen side of a pump: what the live-view screen answers. Calls come from the main queue
/// except setupTextureWithImage, handlePreviewFailed and handlePreviewStalled (the pump's thread).
class LivePreviewTarget {
public:
    virtual ~LivePreviewTarget() = default;
    virtual void setIsReadyToDraw(bool ready) = 0;
    virtual void displayPixelBuffer(std::shared_ptr<const platform::Nv12Frame> frame) = 0;
    virtual void setupTextureWithImage(std::shared_ptr<const platform::Image> image) = 0;
    /// The pump could not start (no decoder).
    virtual void handlePreviewFailed() = 0;
    /// The stream's pictures stopped, or the first never came: the pump has ended. By default
    /// the same as a pump that could not start.
    virtual void handlePreviewStalled() { handlePreviewFailed(); }
};

using DecoderFactory = std::function<std::unique_ptr<platform::H264Decoder>(
    const std::vector<uint8_t> &sps, const std::vector<uint8_t> &pps, int *status)>;

struct LiveEnvironment {
    std::shared_ptr<LiveSource> source;                          // null: the camera port's stream
    std::shared_ptr<CameraPort> camera;                          // null: the source must be given
    std::shared_ptr<platform::Clock> clock;                      // null: the steady clock
    DecoderFactory makeDecoder;                                  // null: platform::H264Decoder::create
    std::function<std::unique_ptr<PcmOutput>()> makeOutput;      // null: OpenAL, cleaned on mainQueue
    std::shared_ptr<platform::MainQueue> mainQueue;              // required
    /// Where a stopped manager lets its pump's workers go (required).
    std::shared_ptr<platform::GlobalQueues> globalQueues;

    /// Fills the defaults in.
    LiveEnvironment resolved() const;
};

/// Turns one frame of the preview stream (Annex B: NAL units behind 3- or 4-byte start codes)
/// into one length-prefixed sample (4-byte big-endian lengths) in `out`. The frame must start
/// with a start code and hold 4 < size <= capacity bytes. In the first frame, leading parameter
/// sets equal to the preview format's (`sps`, `pps`, without start codes) are left out: the
/// decoder has them. False (drop the frame) when the frame breaks these rules or holds no unit.
bool annexBToSample(const uint8_t *data, int size, int capacity, bool firstFrame, const std::vector<uint8_t> &sps,
                    const std::vector<uint8_t> &pps, std::vector<uint8_t> &out);

/// The same sample, made where the frame lies when its layout allows: when every unit stands
/// behind a 4-byte start code and ends where the next code begins (the layout the camera library
/// hands out), each start code is overwritten with its unit's length and the sample is the frame
/// itself from the first unit kept (leading parameter sets of the first frame are passed over,
/// not copied). Any other layout goes through annexBToSample into `fallback`. On success
/// `*sample` and `*sampleSize` name the sample (inside `data` or `fallback`); false (drop the
/// frame, `data` untouched) as for annexBToSample.
bool annexBToSampleInPlace(uint8_t *data, int size, int capacity, bool firstFrame, const std::vector<uint8_t> &sps,
                           const std::vector<uint8_t> &pps, std::vector<uint8_t> &fallback, const uint8_t **sample,
                           std::size_t *sampleSize);

}  // namespace tavrix
