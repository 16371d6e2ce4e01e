// RTSP request text as the simulator reads it: request line, headers, optional body; bounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace camsim {

struct RtspRequest {
    std::string method, url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string header(std::string_view name) const;
};

enum class RequestParse { kNeedMore, kDone, kError };

constexpr size_t kMaxRequestHeader = 8 * 1024;
constexpr size_t kMaxRequestBody = 16 * 1024;

RequestParse parseRtspRequest(std::string_view buf, RtspRequest *out, size_t *consumed);
/// An interleaved frame a client sends on its RTSP connection (RTCP receiver reports of a
/// session carried over TCP): '$', channel, 16-bit big-endian length, that many bytes. kDone with
/// the whole frame's size in `consumed`, kNeedMore until all of it arrived, kError when `buf`
/// does not start with '$'.
RequestParse parseInterleavedFrame(std::string_view buf, size_t *consumed);

/// The comma-separated alternatives of a Transport header, trimmed, in the client's order.
std::vector<std::string> splitTransports(std::string_view transport);
/// "client_port=a-b" of a Transport header; false when absent or malformed.
bool parseClientPorts(std::string_view transport, uint16_t *rtp, uint16_t *rtcp);
/// "interleaved=a-b" (or "interleaved=a", RTCP on a+1) of a Transport header; false when absent
/// or malformed (channels are 0..255).
bool parseInterleavedChannels(std::string_view transport, uint8_t *rtp, uint8_t *rtcp);
/// "npt=X-" or "npt=X-Y" of a Range header; false when absent or malformed.
bool parseRangeStart(std::string_view range, double *start);

}  // namespace camsim
