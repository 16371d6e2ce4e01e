// The platform's H.264 decoder, as the live view uses it: parameter sets in at creation,
// length-prefixed samples in (4-byte big-endian lengths), bi-planar 4:2:0 frames out.
// libavcodec's H.264 decoder does the work.
//
// Status codes follow the phone decoder's: 0 success, kBadData (-12909) for data the decoder
// refuses (AVERROR_INVALIDDATA), kInvalidSession (-12903) without a decoder, any other
// libavcodec error as it is (negative). One decoder belongs to one thread at a time.
#pragma once

#include <platform/image/image.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform {

class H264Decoder {
public:
    static constexpr int kBadData = -12909;
    static constexpr int kInvalidSession = -12903;

    /// A decoder for one stream: builds the avcC record (version 1, the SPS's profile,
    /// compatibility and level bytes, 4-byte lengths, one SPS, one PPS) and opens libavcodec's
    /// "h264" with slice threads and low delay. Null (and the status in `*status` when given)
    /// when a set is empty or too long for the record, or the decoder does not open.
    static std::unique_ptr<H264Decoder> create(const std::vector<uint8_t> &sps, const std::vector<uint8_t> &pps,
                                               int *status = nullptr);
    virtual ~H264Decoder();
    H264Decoder(const H264Decoder &) = delete;
    H264Decoder &operator=(const H264Decoder &) = delete;

    /// Decodes one sample of length-prefixed NAL units. On success the picture it completed (if
    /// any) goes to `*frame` (the caller owns the reference; null when none came). Pictures in
    /// yuv420p or yuvj420p come out with Y copied and U, V interleaved, values unchanged (full
    /// range flagged for yuvj420p); other formats are refused (AVERROR_PATCHWELCOME). The
    /// presentation time is stored in the frame as given. Frames are reused: once every reference
    /// to one is gone, a later picture of the same size may be written into it (never while held).
    /// A frame may outlive its decoder.
    virtual int decode(const uint8_t *sample, std::size_t size, double presentationTime,
                       std::shared_ptr<const Nv12Frame> *frame);

    /// Room for a sample of `size` bytes, for a caller that builds its sample (gathers or
    /// rewrites it) where the decoder reads it: libavcodec's padded packet, so decoding it makes
    /// no copy. Valid until decodeSampleBuffer or the next call; null when `size` is 0 or too
    /// large, or memory runs out. A stand-in gets a buffer of the base class's.
    uint8_t *sampleBuffer(std::size_t size);
    /// Decodes the bytes of the room sampleBuffer gave from `offset` to its end, as decode
    /// decodes a sample (a stand-in's decode is given them). kBadData when no room is held or
    /// `offset` leaves nothing.
    int decodeSampleBuffer(std::size_t offset, double presentationTime, std::shared_ptr<const Nv12Frame> *frame);

protected:
    H264Decoder();  // for test stand-ins

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::vector<uint8_t> standInSample_;  // sampleBuffer's room for a stand-in (no impl_)
};

/// The avcC record of `create` (exposed for tests and the fuzz target); empty when a set is
/// empty, shorter than 4 bytes (SPS) or longer than 65535 bytes.
std::vector<uint8_t> makeAvcC(const std::vector<uint8_t> &sps, const std::vector<uint8_t> &pps);

/// Converts one picture of AVFrame-like planes (yuv420p layout) into an Nv12Frame (tests).
std::shared_ptr<Nv12Frame> nv12FromPlanes(int width, int height, const uint8_t *y, int strideY, const uint8_t *u,
                                          int strideU, const uint8_t *v, int strideV);

}  // namespace platform
