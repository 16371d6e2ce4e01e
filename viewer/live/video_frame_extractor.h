// VideoFrameExtractor: FFmpeg's H.264 decoder and scaler for the software live-view pump. Packets
// go in as the stream delivers them (Annex B); the latest decoded picture comes out scaled to
// the extractor's size as an RGBA image, or as its raw planes.
//
// The first packet decides the stream's header: one that starts with a start code and an SPS
// (byte 4 is 0x67) is kept (its first 22 bytes) as the header shared by the whole process;
// any other first packet is sent behind that header (22 zero bytes when none was kept yet).
// One extractor belongs to one thread; the shared header is guarded by a mutex.
#pragma once

#include <platform/image/image.h>

#include <array>
#include <cstdint>
#include <memory>

namespace tavrix {

class VideoFrameExtractor {
public:
    static constexpr int kHeaderSize = 22;

    /// A decoder and an output of width x height; valid() is false when FFmpeg could not make them.
    VideoFrameExtractor(int width, int height);
    ~VideoFrameExtractor();
    VideoFrameExtractor(const VideoFrameExtractor &) = delete;
    VideoFrameExtractor &operator=(const VideoFrameExtractor &) = delete;

    bool valid() const;
    /// Decodes one packet of `size` bytes (the first one with the shared header rule above).
    /// False for a null or empty packet or without a decoder; a packet that yields no picture
    /// is still true.
    bool fillData(const uint8_t *data, int size);
    /// The latest picture scaled to the extractor's size, or null when none was decoded.
    std::shared_ptr<platform::Image> CGImageRefFromAVPicture();
    const uint8_t *getAVFrameBufferY() const;
    const uint8_t *getAVFrameBufferU() const;
    const uint8_t *getAVFrameBufferV() const;

    /// Bytes of the last packet sent to the decoder (tests).
    int lastPacketSize() const;
    /// The process-wide header (tests).
    static std::array<uint8_t, kHeaderSize> sharedHeader();
    static void resetSharedHeader();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavrix
