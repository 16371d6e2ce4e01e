// RTP and RTCP wire formats: the RTP fixed header (CSRC list, extension and padding removed),
// RTCP sender reports and BYE in compound packets, and the receiver report the client sends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace wcam::rtsp {

struct RtpHeader {
    uint8_t payloadType = 0;
    bool marker = false;
    uint16_t seq = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0;
    const uint8_t *payload = nullptr;
    size_t payloadSize = 0;
};

/// False for anything that is not a well-formed RTP version 2 packet.
bool parseRtpPacket(const uint8_t *data, size_t size, RtpHeader *out);

struct RtcpInfo {
    bool hasSenderReport = false;
    uint32_t ssrc = 0;
    uint64_t ntp = 0;        // 32.32 fixed point
    uint32_t rtpTimestamp = 0;
    bool bye = false;
};

/// Walks a compound RTCP packet; false when no packet in it is well formed.
bool parseRtcpCompound(const uint8_t *data, size_t size, RtcpInfo *out);

/// A receiver report (no report blocks) followed by an SDES CNAME item.
std::vector<uint8_t> buildReceiverReport(uint32_t ssrc, const char *cname);

}  // namespace wcam::rtsp
