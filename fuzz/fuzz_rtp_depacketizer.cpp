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
    switch (data[0] % 5) {
    case 0: d = std::make_unique<H264Depacketizer>(); break;
    case 1: d = std::make_unique<JpegDepacketizer>(); break;
    case 2: d = std::make_unique<AacDepacketizer>(AacParams{}); break;
    case 3: d = std::make_unique<AacDepacketizer>(AacParams{16, 0, 0}); break;
    default: d = std::make_unique<PassThroughDepacketizer>(); break;
    }
    size_t off = 1;
    std::vector<DepacketizedFrame> out;
    while (size - off >= 3) {
        size_t len = size_t(data[off] << 8 | data[off + 1]);
        bool gap = data[off + 2] & 1;
        off += 3;
        if (len > size - off)
            len = size - off;
        RtpHeader h;
        if (parseRtpPacket(data + off, len, &h))
            d->push(h, gap, out);
        RtcpInfo info;
        (void)parseRtcpCompound(data + off, len, &info);
        off += len;
        out.clear();
    }
    return 0;
}
