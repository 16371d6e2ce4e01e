// WcamFrameBuffer: a caller-owned buffer into which the library copies one frame.
#pragma once

#include <cstdint>
#include <functional>

/// Codec id of a frame whose codec is not known.
inline constexpr int WCAM_CODEC_UNKNOWN = 144;

/// The caller creates it with a capacity; the library fills data, frame size, presentation time
/// and codec, and never keeps a reference. Invariant: frame size <= buffer size. Not copyable.
class WcamFrameBuffer {
public:
    /// Allocates `size` bytes. When that fails (or `size` is negative) the buffer holds no data
    /// area: getBuffer() is null and both sizes are 0, so every frame size above 0 is refused.
    explicit WcamFrameBuffer(int size);
    virtual ~WcamFrameBuffer();
    WcamFrameBuffer(const WcamFrameBuffer &) = delete;
    WcamFrameBuffer &operator=(const WcamFrameBuffer &) = delete;

    uint8_t *getBuffer() const { return buffer_; }
    int getBufferSize() const { return bufferSize_; }
    int getFrameSize() const { return frameSize_; }
    /// Stores `size` and returns true when it fits the buffer (0 <= size <= capacity);
    /// otherwise returns false, logs the refusal and keeps the old frame size.
    bool setFrameSize(int size);
    void setPresentationTime(double seconds) { presentationTime_ = seconds; }
    double getPresentationTime() const { return presentationTime_; }
    void setCodec(int codec) { codec_ = codec; }
    int getCodec() const { return codec_; }

private:
    uint8_t *buffer_ = nullptr;
    int32_t frameSize_ = 0;
    int32_t bufferSize_ = 0;
    double presentationTime_ = 0.0;
    int32_t codec_ = WCAM_CODEC_UNKNOWN;
    bool ownsBuffer_ = false;
};

/// A frame the library lends for the time of a call instead of copying it into a caller's
/// buffer: its bytes in one part, or two when the library stores it across the end of its own
/// buffer (the second part continues the first). Valid, and unchanged, until the call returns.
struct WcamFrameView {
    const uint8_t *part[2] = {nullptr, nullptr};
    int partSize[2] = {0, 0};
    int frameSize = 0;  // partSize[0] + partSize[1]
    double presentationTime = 0.0;
    int codec = WCAM_CODEC_UNKNOWN;
};
using WcamFrameConsumer = std::function<void(const WcamFrameView &frame)>;
