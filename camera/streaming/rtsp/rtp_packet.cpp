// RTP/RTCP header parsing; every length is checked against the datagram's size.
#include "rtp_packet.h"

#include <cstring>

namespace wcam::rtsp {
namespace {

// Read big-endian (network order) fields from raw bytes.
uint16_t be16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

}  // namespace

bool parseRtpPacket(const uint8_t *data, size_t size, RtpHeader *out)
{
    // Twelve bytes is the fixed header; the top two bits must give version 2.
    if (data == nullptr || size < 12 || (data[0] >> 6) != 2)
        return false;
    size_t cc = data[0] & 0x0f;
    bool hasExt = data[0] & 0x10;
    bool hasPadding = data[0] & 0x20;
    // The payload follows cc four-byte CSRC entries: with cc = 2 it starts at byte 20.
    size_t off = 12 + cc * 4;
    if (off > size)
        return false;
    if (hasExt) {
        if (size - off < 4)
            return false;
        size_t extWords = be16(data + off + 2);
        // Compares words available with words claimed instead of multiplying, so a large count
        // cannot overflow: 10 bytes after the extension header hold 2 words.
        if ((size - off - 4) / 4 < extWords)
            return false;
        off += 4 + extWords * 4;
    }
    size_t end = size;
    if (hasPadding) {
        // The last byte counts the padding, itself included; zero, or more than the bytes past the
        // headers, rejects the packet.
        size_t pad = data[size - 1];
        if (pad == 0 || pad > end - off)
            return false;
        end -= pad;
    }
    out->marker = data[1] & 0x80;
    out->payloadType = data[1] & 0x7f;
    out->seq = be16(data + 2);
    out->timestamp = be32(data + 4);
    out->ssrc = be32(data + 8);
    out->payload = data + off;
    out->payloadSize = end - off;
    return true;
}

bool parseRtcpCompound(const uint8_t *data, size_t size, RtcpInfo *out)
{
    *out = RtcpInfo();
    bool any = false;
    size_t off = 0;
    while (size - off >= 4) {
        const uint8_t *p = data + off;
        // Parsing stops at the first malformed packet; earlier ones still count.
        if ((p[0] >> 6) != 2)
            break;
        // The length field is 32-bit words minus one: 6 gives 28 bytes.
        size_t len = (size_t(be16(p + 2)) + 1) * 4;
        if (len > size - off)
            break;
        uint8_t pt = p[1];
        // 28 bytes hold the sender report's header, SSRC, NTP time, RTP timestamp and counts; a
        // later report in the compound overwrites an earlier one.
        if (pt == 200 && len >= 28) {
            out->hasSenderReport = true;
            out->ssrc = be32(p + 4);
            out->ntp = uint64_t(be32(p + 8)) << 32 | be32(p + 12);
            out->rtpTimestamp = be32(p + 16);
        } else if (pt == 203) {
            out->bye = true;
        }
        any = true;
        off += len;
    }
    return any;
}

std::vector<uint8_t> buildReceiverReport(uint32_t ssrc, const char *cname)
{
    std::vector<uint8_t> out = {0x80, 201, 0, 1, uint8_t(ssrc >> 24), uint8_t(ssrc >> 16),
                                uint8_t(ssrc >> 8), uint8_t(ssrc)};
    size_t nameLen = std::strlen(cname);
    // The SDES item length is one byte.
    if (nameLen > 255)
        nameLen = 255;
    // SDES: header, SSRC, CNAME item, terminating zero, padded to 32 bits.
    size_t body = 4 + 2 + nameLen + 1;
    // SDES length is total words minus one, which equals `words`: a 3-byte name gives body 10, 3
    // words, 16 bytes.
    size_t words = (body + 3) / 4;
    // Zero filling supplies the terminator and padding.
    std::vector<uint8_t> sdes(4 + words * 4, 0);
    sdes[0] = 0x81;
    sdes[1] = 202;
    sdes[2] = uint8_t(words >> 8);
    sdes[3] = uint8_t(words);
    sdes[4] = uint8_t(ssrc >> 24);
    sdes[5] = uint8_t(ssrc >> 16);
    sdes[6] = uint8_t(ssrc >> 8);
    sdes[7] = uint8_t(ssrc);
    sdes[8] = 1;
    sdes[9] = uint8_t(nameLen);
    std::memcpy(sdes.data() + 10, cname, nameLen);
    out.insert(out.end(), sdes.begin(), sdes.end());
    return out;
}

}  // namespace wcam::rtsp
