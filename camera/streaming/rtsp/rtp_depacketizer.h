// Depacketisers: turn the payloads of RTP packets, in sequence order, into the frames a sink
// receives. H.264 (RFC 6184: single NAL unit, STAP-A, FU-A; NAL units without start codes),
// JPEG (RFC 2435: a JFIF rebuilt per picture), MPEG4-GENERIC AAC-hbr (RFC 3640: one frame per
// access unit) and linear PCM (one frame per packet). Pure code, fuzzed alone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rtp_packet.h"

namespace wcam::rtsp {

struct SdpMedia;

struct DepacketizedFrame {
    std::vector<uint8_t> data;
    uint32_t timestamp = 0;
};

/// A frame that lies whole in a packet's payload: its place there.
struct PayloadRange {
    size_t offset = 0;
    size_t size = 0;
};

/// A piece of a frame that spans packets (an H.264 FU-A unit), lent from a packet's payload.
struct FramePiece {
    bool dropOpen = false;  // the frame begun before is lost: drop what was taken of it
    bool start = false;     // a frame starts here: its first byte is `header`, then `range`
    bool take = false;      // `range` continues the frame begun (or started here)
    bool end = false;       // the frame ends with `range`
    uint8_t header = 0;
    PayloadRange range;
};

class RtpDepacketizer {
public:
    virtual ~RtpDepacketizer() = default;
    /// One packet in sequence order; `gapBefore` when packets before it were lost. Complete
    /// frames are appended to `out`.
    virtual void push(const RtpHeader &packet, bool gapBefore, std::vector<DepacketizedFrame> &out) = 0;
    /// As push for a packet whose frames all lie whole in its payload: they are appended to
    /// `lent` as ranges of the payload instead of copies, and true is returned. False, with
    /// nothing done, for any other packet: it goes to push. This default lends nothing.
    virtual bool lend(const RtpHeader &packet, bool gapBefore, std::vector<PayloadRange> &lent)
    {
        (void)packet, (void)gapBefore, (void)lent;
        return false;
    }
    /// As push for a packet that carries a piece of a frame spanning packets: the piece is
    /// described in `piece` instead of being joined here, and true is returned. False, with
    /// nothing done, for any other packet and for the rest of a frame that push began joining:
    /// those go to push (or lend). This default lends no pieces.
    virtual bool lendPiece(const RtpHeader &packet, bool gapBefore, FramePiece *piece)
    {
        (void)packet, (void)gapBefore, (void)piece;
        return false;
    }
    /// A frame begun through lendPiece is open (push, lend and lendPiece may each end it).
    virtual bool pieceOpen() const { return false; }
};

class H264Depacketizer : public RtpDepacketizer {
public:
    void push(const RtpHeader &packet, bool gapBefore, std::vector<DepacketizedFrame> &out) override;
    /// Single NAL unit and STAP-A packets; a fragment (FU-A) is assembled by push.
    bool lend(const RtpHeader &packet, bool gapBefore, std::vector<PayloadRange> &lent) override;
    /// FU-A fragments; a unit push began stays push's.
    bool lendPiece(const RtpHeader &packet, bool gapBefore, FramePiece *piece) override;
    bool pieceOpen() const override { return inFu_ && fuLent_; }

private:
    std::vector<uint8_t> fu_;  // the unit push joins
    bool inFu_ = false;
    bool fuLent_ = false;  // the open unit's pieces went out through lendPiece
    size_t fuSize_ = 0;    // bytes of a lent unit so far
};

struct AacParams {
    unsigned sizeLength = 13;
    unsigned indexLength = 3;
    unsigned indexDeltaLength = 3;
};

class AacDepacketizer : public RtpDepacketizer {
public:
    explicit AacDepacketizer(AacParams params) : params_(params) {}
    void push(const RtpHeader &packet, bool gapBefore, std::vector<DepacketizedFrame> &out) override;

private:
    AacParams params_;
    std::vector<uint8_t> fragment_;
    size_t fragmentSize_ = 0;  // the AU's full size from its header, 0 when none is open
    uint32_t fragmentTs_ = 0;
};

/// Linear PCM and any other payload: the payload is the frame.
class PassThroughDepacketizer : public RtpDepacketizer {
public:
    void push(const RtpHeader &packet, bool gapBefore, std::vector<DepacketizedFrame> &out) override;
};

class JpegDepacketizer : public RtpDepacketizer {
public:
    void push(const RtpHeader &packet, bool gapBefore, std::vector<DepacketizedFrame> &out) override;

private:
    void reset();

    bool open_ = false;
    bool broken_ = false;
    uint32_t ts_ = 0;
    uint8_t type_ = 0, q_ = 0, width_ = 0, height_ = 0;
    uint16_t restartInterval_ = 0;
    std::vector<uint8_t> tables_;  // quantisation tables from fragment 0 (Q >= 128)
    std::vector<uint8_t> scan_;
};

/// Builds the JFIF headers of a RFC 2435 picture in front of its scan data.
/// `tables` holds 64 (one table, used for both) or 128 bytes; empty derives them from q (1-99).
bool buildJpegFromRtp(uint8_t type, uint8_t q, unsigned widthBlocks, unsigned heightBlocks,
                      uint16_t restartInterval, const std::vector<uint8_t> &tables,
                      const std::vector<uint8_t> &scan, std::vector<uint8_t> &out);
/// RFC 2435 Appendix A: the luma and chroma tables (zigzag order) for quality 1-99.
void jpegTablesForQ(unsigned q, uint8_t luma[64], uint8_t chroma[64]);

/// The depacketiser for a media line's (upper-cased) payload format name.
std::unique_ptr<RtpDepacketizer> makeDepacketizer(const SdpMedia &media);

}  // namespace wcam::rtsp
