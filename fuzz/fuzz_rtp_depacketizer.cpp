// Fuzzes RTP/RTCP parsing and every depacketiser: the first byte picks the depacketiser, the
// rest is a sequence of length-prefixed datagrams fed in order (with gaps on a flag bit).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "rtsp/rtp_depacketizer.h"
#include "rtsp/rtp_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace wcam::rtsp;
    if (size < 1)
        return 0;
    std::unique_ptr<RtpDepacketizer> d;
    // The first byte picks the depacketiser; for example, 0x07 gives 7 % 5 = 2, which is AAC with
    // default parameters.
    switch (data[0] % 5) {
    case 0: d = std::make_unique<H264Depacketizer>(); break;
    case 1: d = std::make_unique<JpegDepacketizer>(); break;
    case 2: d = std::make_unique<AacDepacketizer>(AacParams{}); break;
    // This is a second AAC configuration, so that AAC runs with non-default parameters as well.
    case 3: d = std::make_unique<AacDepacketizer>(AacParams{16, 0, 0}); break;
    default: d = std::make_unique<PassThroughDepacketizer>(); break;
    }
    // H.264 also through lend where it lends: its ranges must lie in the payload and give push's
    // frames. And through lendPiece first (as the receiver does for a sink that joins units
    // itself): the pieces, joined as a sink joins them, must give push's frames too.
    std::unique_ptr<RtpDepacketizer> lender, pieceLender;
    // Only H.264 gets the two extra instances, and these keep their own state across every
    // datagram just as d does.
    if (data[0] % 5 == 0) {
        lender = std::make_unique<H264Depacketizer>();
        pieceLender = std::make_unique<H264Depacketizer>();
    }
    std::vector<uint8_t> joined;  // the unit the pieces open
    bool joining = false;
    std::vector<DepacketizedFrame> viaPieces;
    std::vector<PayloadRange> ranges;
    std::vector<DepacketizedFrame> viaLend;
    // Datagrams start after the selector byte.
    size_t off = 1;
    std::vector<DepacketizedFrame> out;
    while (size - off >= 3) {
        size_t len = size_t(data[off] << 8 | data[off + 1]);
        bool gap = data[off + 2] & 1;
        off += 3;
        if (len > size - off)
            len = size - off;
        RtpHeader h;
        if (parseRtpPacket(data + off, len, &h)) {
            // out collects only this datagram's frames, because it is cleared at the loop's end.
            d->push(h, gap, out);
            if (lender) {
                ranges.clear();
                viaLend.clear();
                if (lender->lend(h, gap, ranges)) {
                    for (const PayloadRange &r : ranges) {
                        // The offset is checked first, so payloadSize - offset cannot wrap when
                        // the size is tested.
                        if (r.offset > h.payloadSize || r.size > h.payloadSize - r.offset)
                            __builtin_trap();
                        viaLend.push_back({std::vector<uint8_t>(h.payload + r.offset, h.payload + r.offset + r.size),
                                           h.timestamp});
                    }
                } else {
                    // When lend declines, push fills viaLend instead, so the comparison below
                    // covers both paths.
                    lender->push(h, gap, viaLend);
                }
                // For each packet, the lent path must match push in frame count, bytes and
                // timestamp.
                if (viaLend.size() != out.size())
                    __builtin_trap();
                for (size_t i = 0; i < out.size(); ++i)
                    if (viaLend[i].data != out[i].data || viaLend[i].timestamp != out[i].timestamp)
                        __builtin_trap();
            }
            if (pieceLender) {
                viaPieces.clear();
                FramePiece piece;
                if (pieceLender->lendPiece(h, gap, &piece)) {
                    if (piece.take && (piece.range.offset > h.payloadSize ||
                                       piece.range.size > h.payloadSize - piece.range.offset))
                        __builtin_trap();
                    // These steps run in this order because one packet may drop an open unit,
                    // start a new one, add its bytes and close it.
                    if (piece.dropOpen) {
                        joining = false;
                        joined.clear();
                    }
                    if (piece.start) {
                        joining = true;
                        // A new unit begins with the piece's single header byte, and its taken
                        // ranges follow.
                        joined.assign(1, piece.header);
                    }
                    if (piece.take && joining)
                        joined.insert(joined.end(), h.payload + piece.range.offset,
                                      h.payload + piece.range.offset + piece.range.size);
                    if (piece.end && joining) {
                        viaPieces.push_back({joined, h.timestamp});
                        joining = false;
                        joined.clear();
                    }
                } else {
                    // With no piece to give, the packet goes through lend and then push, just as
                    // the lender above does.
                    ranges.clear();
                    if (pieceLender->lend(h, gap, ranges)) {
                        for (const PayloadRange &r : ranges)
                            viaPieces.push_back(
                                {std::vector<uint8_t>(h.payload + r.offset, h.payload + r.offset + r.size),
                                 h.timestamp});
                    } else {
                        pieceLender->push(h, gap, viaPieces);
                    }
                    if (joining && !pieceLender->pieceOpen()) {
                        joining = false;  // the packet ended the unit: its pieces are lost
                        joined.clear();
                    }
                }
                // After every packet, the local joining flag must agree with the depacketiser's
                // own idea of an open unit.
                if (joining != pieceLender->pieceOpen())
                    __builtin_trap();
                if (viaPieces.size() != out.size())
                    __builtin_trap();
                for (size_t i = 0; i < out.size(); ++i)
                    if (viaPieces[i].data != out[i].data || viaPieces[i].timestamp != out[i].timestamp)
                        __builtin_trap();
            }
        }
        // Every datagram goes through the RTCP compound parser, whether or not it parsed as RTP.
        RtcpInfo info;
        (void)parseRtcpCompound(data + off, len, &info);
        off += len;
        out.clear();
    }
    return 0;
}
