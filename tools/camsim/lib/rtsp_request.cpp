// Parsing of the requests the simulator's RTSP server receives.
#include "rtsp_request.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>

namespace camsim {
namespace {

std::string_view trim(std::string_view s)
{
    // Leading spaces and tabs; the trailing side also drops CR, so a line cut at its LF loses the
    // CR before it.
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// ASCII comparison ignoring case; bytes go through unsigned char since tolower is defined only for
// unsigned char values and EOF.
bool iequals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

std::string RtspRequest::header(std::string_view name) const
{
    // The first header whose name matches wins; an absent header and one with an empty value both
    // give "".
    for (const auto &[k, v] : headers)
        if (iequals(k, name))
            return v;
    return {};
}

RequestParse parseRtspRequest(std::string_view buf, RtspRequest *out, size_t *consumed)
{
    size_t end = buf.find("\r\n\r\n");
    if (end == std::string_view::npos)
        return buf.size() > kMaxRequestHeader ? RequestParse::kError : RequestParse::kNeedMore;
    if (end > kMaxRequestHeader)
        return RequestParse::kError;
    *out = RtspRequest();
    std::string_view head = buf.substr(0, end);
    size_t nl = head.find('\n');
    std::string_view line = trim(head.substr(0, nl));
    size_t sp1 = line.find(' ');
    size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    // The request line must be exactly method, URL and "RTSP/1.0": "A B C RTSP/1.0" leaves "C
    // RTSP/1.0" after the second space and fails, so a URL cannot hold a space.
    if (sp1 == std::string_view::npos || sp2 == std::string_view::npos || line.substr(sp2 + 1) != "RTSP/1.0")
        return RequestParse::kError;
    out->method = std::string(line.substr(0, sp1));
    out->url = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
    head = nl == std::string_view::npos ? std::string_view() : head.substr(nl + 1);
    while (!head.empty()) {
        nl = head.find('\n');
        std::string_view h = trim(head.substr(0, nl));
        head = nl == std::string_view::npos ? std::string_view() : head.substr(nl + 1);
        size_t colon = h.find(':');
        // Lines with no colon or an empty name are skipped, not errors.
        if (colon == std::string_view::npos || colon == 0)
            continue;
        // More than 64 headers makes the whole request an error.
        if (out->headers.size() >= 64)
            return RequestParse::kError;
        out->headers.emplace_back(std::string(trim(h.substr(0, colon))), std::string(trim(h.substr(colon + 1))));
    }
    size_t bodyLen = 0;
    std::string cl = out->header("Content-Length");
    if (!cl.empty()) {
        // Content-Length must be all digits and at most kMaxRequestBody; "12abc" or a value past
        // size_t fails.
        auto [p, ec] = std::from_chars(cl.data(), cl.data() + cl.size(), bodyLen);
        if (ec != std::errc() || p != cl.data() + cl.size() || bodyLen > kMaxRequestBody)
            return RequestParse::kError;
    }
    // The whole body must be buffered; until then kNeedMore, and the headers are parsed again on
    // the next call.
    if (buf.size() - (end + 4) < bodyLen)
        return RequestParse::kNeedMore;
    out->body = std::string(buf.substr(end + 4, bodyLen));
    *consumed = end + 4 + bodyLen;
    return RequestParse::kDone;
}

RequestParse parseInterleavedFrame(std::string_view buf, size_t *consumed)
{
    if (buf.empty() || buf[0] != '$')
        return RequestParse::kError;
    if (buf.size() < 4)
        return RequestParse::kNeedMore;
    // '$', channel 0, 0x01, 0x00 announce 256 bytes, so the frame's size is 260.
    const size_t length = size_t(static_cast<uint8_t>(buf[2])) << 8 | static_cast<uint8_t>(buf[3]);
    if (buf.size() - 4 < length)
        return RequestParse::kNeedMore;
    *consumed = 4 + length;
    return RequestParse::kDone;
}

std::vector<std::string> splitTransports(std::string_view transport)
{
    std::vector<std::string> out;
    // At most 16 alternatives are kept and empty ones are skipped; anything beyond the 16th is
    // ignored.
    while (!transport.empty() && out.size() < 16) {
        size_t comma = transport.find(',');
        std::string_view item = trim(transport.substr(0, comma));
        if (!item.empty())
            out.emplace_back(item);
        if (comma == std::string_view::npos)
            break;
        transport.remove_prefix(comma + 1);
    }
    return out;
}

bool parseClientPorts(std::string_view transport, uint16_t *rtp, uint16_t *rtcp)
{
    // The first occurrence anywhere in the text counts; the value ends at the next ';'.
    size_t pos = transport.find("client_port=");
    if (pos == std::string_view::npos)
        return false;
    std::string_view v = transport.substr(pos + 12);
    v = v.substr(0, v.find(';'));
    size_t dash = v.find('-');
    uint16_t a = 0, b = 0;
    std::string_view first = v.substr(0, dash);
    // from_chars reads leading digits only, so trailing text after a port is ignored; port 0 is
    // rejected.
    auto [p, ec] = std::from_chars(first.data(), first.data() + first.size(), a);
    if (ec != std::errc() || a == 0)
        return false;
    if (dash != std::string_view::npos) {
        std::string_view second = v.substr(dash + 1);
        auto [p2, ec2] = std::from_chars(second.data(), second.data() + second.size(), b);
        if (ec2 != std::errc() || b == 0)
            return false;
    } else {
        // With one port, RTCP takes the next: "client_port=5000" gives 5000 and 5001.
        b = uint16_t(a + 1);
    }
    *rtp = a;
    *rtcp = b;
    return true;
}

bool parseInterleavedChannels(std::string_view transport, uint8_t *rtp, uint8_t *rtcp)
{
    size_t pos = transport.find("interleaved=");
    if (pos == std::string_view::npos)
        return false;
    std::string_view v = transport.substr(pos + 12);
    v = v.substr(0, v.find(';'));
    const size_t dash = v.find('-');
    unsigned a = 0, b = 0;
    std::string_view first = v.substr(0, dash);
    auto [p, ec] = std::from_chars(first.data(), first.data() + first.size(), a);
    // Unlike client ports, the whole text must be digits: "4x" and "" fail, as does anything over
    // 255.
    if (ec != std::errc() || p != first.data() + first.size() || first.empty() || a > 255)
        return false;
    if (dash != std::string_view::npos) {
        std::string_view second = v.substr(dash + 1);
        auto [p2, ec2] = std::from_chars(second.data(), second.data() + second.size(), b);
        // Equal channels are rejected, so RTP and RTCP never share one.
        if (ec2 != std::errc() || p2 != second.data() + second.size() || second.empty() || b > 255 || b == a)
            return false;
    } else {
        // Channel 255 alone has no next channel for RTCP.
        if (a == 255)
            return false;
        b = a + 1;
    }
    *rtp = uint8_t(a);
    *rtcp = uint8_t(b);
    return true;
}

bool parseRangeStart(std::string_view range, double *start)
{
    range = trim(range);
    if (range.substr(0, 4) != "npt=")
        return false;
    range.remove_prefix(4);
    // The start is the text before '-', at most 32 characters: "npt=12.5-20" gives "12.5"; "npt=-"
    // and "npt=now-" start at 0.
    std::string first(range.substr(0, std::min<size_t>(range.find('-'), 32)));
    if (first.empty() || first == "now") {
        *start = 0;
        return true;
    }
    char *end = nullptr;
    double v = std::strtod(first.c_str(), &end);
    // !(v >= 0) rejects negatives and NaN; starts above 1e6 s fail too.
    if (end == first.c_str() || !(v >= 0) || v > 1e6)
        return false;
    *start = v;
    return true;
}

}  // namespace camsim
