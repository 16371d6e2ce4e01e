// RTSP message text: reply parsing with size limits, the header values the client reads
// (Session, Transport, Range, Scale, RTP-Info, Content-Base), control-URL resolution and the
// request text. Pure functions, fuzzed alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wcam::rtsp {

constexpr size_t kMaxHeaderBytes = 8 * 1024;
constexpr size_t kMaxBodyBytes = 64 * 1024;

struct RtspReply {
    int status = 0;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    /// Value of the first header of that name (case-insensitive), or empty.
    std::string header(std::string_view name) const;
    bool hasHeader(std::string_view name) const;
    int cseq() const;  // -1 when absent or malformed
};

enum class ParseStatus { kNeedMore, kDone, kError };

/// Parses one reply from the front of `buf`. kDone sets `consumed`; kError when the status line
/// is malformed, the header exceeds kMaxHeaderBytes or the body kMaxBodyBytes.
ParseStatus parseRtspReply(std::string_view buf, RtspReply &out, size_t *consumed);

struct RtpInfoEntry {
    std::string url;
    bool hasSeq = false, hasRtptime = false;
    uint16_t seq = 0;
    uint32_t rtptime = 0;
};
std::vector<RtpInfoEntry> parseRtpInfo(std::string_view value);

struct SessionHeader {
    std::string id;
    int timeout = 60;
};
bool parseSessionHeader(std::string_view value, SessionHeader *out);

/// server_port=a-b of a Transport header.
bool parseServerPorts(std::string_view transport, uint16_t *rtp, uint16_t *rtcp);

/// rtsp://host[:port]/path -> host, port (554 by default) and the rest (starting with '/').
bool parseRtspUrl(std::string_view url, std::string *host, uint16_t *port, std::string *path);

/// The URL a control attribute names: absolute as is, "*" or empty the base, else base + "/" +
/// control (a query in the base stays where it is).
std::string resolveControlUrl(const std::string &base, const std::string &control);

/// Request text: request line, CSeq, User-Agent, the given extra headers, blank line.
std::string buildRequest(std::string_view method, std::string_view url, int cseq,
                         std::string_view userAgent, std::string_view extraHeaders);

bool iequals(std::string_view a, std::string_view b);

}  // namespace wcam::rtsp
