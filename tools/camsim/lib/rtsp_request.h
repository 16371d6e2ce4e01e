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

/// The comma-separated alternatives of a Transport header, trimmed, in the client's order.
std::vector<std::string> splitTransports(std::string_view transport);
/// "client_port=a-b" of a Transport header; false when absent or malformed.
bool parseClientPorts(std::string_view transport, uint16_t *rtp, uint16_t *rtcp);
/// "npt=X-" or "npt=X-Y" of a Range header; false when absent or malformed.
bool parseRangeStart(std::string_view range, double *start);

}  // namespace camsim
