// RTSP reply parsing and header helpers.
#include "rtsp_message.h"

#include <cctype>
#include <charconv>
#include <cstdio>

namespace wcam::rtsp {
namespace {

// CR and LF count as white space, so a line split at '\n' loses its trailing '\r'.
bool isLinearWhiteSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && isLinearWhiteSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isLinearWhiteSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

// A whole number: white space around it is allowed, anything else after it is not.
template <typename T>
bool parseNumber(std::string_view s, T *out)
{
    s = trim(s);
    T v{};
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars takes no leading '+', no '-' for unsigned types and reports out-of-range values,
    // so "70000" fails for uint16_t; p == s.data() catches an empty or non-numeric string.
    if (ec != std::errc() || p == s.data() || p != s.data() + s.size())
        return false;
    *out = v;
    return true;
}

bool startsWithNoCase(std::string_view s, std::string_view prefix)
{
    // Used for parameter names such as "url=" and "seq=", which RTP-Info may write in any case.
    return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

// Where the first `separator` outside double quotes stands in `s` (npos when none); with
// `beforeUrl`, only a separator followed, after optional white space, by "url=" counts.
size_t findUnquoted(std::string_view s, char separator, bool beforeUrl)
{
    bool quoted = false;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '"') {
            quoted = !quoted;
        } else if (s[i] == separator && !quoted) {
            if (!beforeUrl || startsWithNoCase(trim(s.substr(i + 1)), "url="))
                return i;
        }
    }
    return std::string_view::npos;
}

}  // namespace

// The unsigned char cast keeps bytes above 127 in the range tolower accepts; comparison is per
// byte, so only ASCII letters fold.
bool iequals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The first match wins among duplicates, and an absent header and an empty value both give an
// empty string; hasHeader tells the two apart.
std::string RtspReply::header(std::string_view name) const
{
    for (const auto &[k, v] : headers)
        if (iequals(k, name))
            return v;
    return {};
}

bool RtspReply::hasHeader(std::string_view name) const
{
    for (const auto &h : headers)
        if (iequals(h.first, name))
            return true;
    return false;
}

int RtspReply::cseq() const
{
    int v = -1;
    // -1 covers a missing header, trailing text, a negative value and one too large for int.
    if (!parseNumber(std::string_view(header("CSeq")), &v) || v < 0)
        return -1;
    return v;
}

ParseStatus parseRtspReply(std::string_view buf, RtspReply &out, size_t *consumed)
{
    // A blank line ends the header; a bare LF LF is accepted when no CRLF CRLF is found.
    size_t end = buf.find("\r\n\r\n");
    size_t sepLen = 4;
    if (end == std::string_view::npos) {
        end = buf.find("\n\n");
        sepLen = 2;
    }
    if (end == std::string_view::npos)
        return buf.size() > kMaxHeaderBytes ? ParseStatus::kError : ParseStatus::kNeedMore;
    if (end > kMaxHeaderBytes)
        return ParseStatus::kError;
    out = RtspReply();
    std::string_view head = buf.substr(0, end);
    size_t nl = head.find('\n');
    std::string_view statusLine = trim(head.substr(0, nl));
    // "RTSP/1.0 " and a three-digit status need at least 12 characters; "RTSP/1.0 200 OK" gives
    // status 200 and reason "OK".
    if (statusLine.substr(0, 9) != "RTSP/1.0 " || statusLine.size() < 12)
        return ParseStatus::kError;
    int status = 0;
    if (!parseNumber(statusLine.substr(9, 3), &status) || status < 100 || status > 999)
        return ParseStatus::kError;
    out.status = status;
    out.reason = std::string(trim(statusLine.substr(12)));
    head = nl == std::string_view::npos ? std::string_view() : head.substr(nl + 1);
    while (!head.empty()) {
        nl = head.find('\n');
        std::string_view line = trim(head.substr(0, nl));
        head = nl == std::string_view::npos ? std::string_view() : head.substr(nl + 1);
        // Lines without a colon, or starting with one, are skipped; names and values are trimmed
        // and duplicates are kept in order.
        size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0)
            continue;
        out.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                 std::string(trim(line.substr(colon + 1))));
    }
    size_t bodyLen = 0;
    std::string cl = out.header("Content-Length");
    if (!cl.empty()) {
        // The length comes from the network: check it before waiting for or copying the body.
        if (!parseNumber(std::string_view(cl), &bodyLen) || bodyLen > kMaxBodyBytes)
            return ParseStatus::kError;
    }
    size_t total = end + sepLen;
    // total never exceeds buf.size() because the separator was found inside buf. Example: header
    // end at 100 with CRLF CRLF gives total 104, and Content-Length 50 needs 154 bytes before
    // kDone.
    if (buf.size() - total < bodyLen)
        return ParseStatus::kNeedMore;
    out.body = std::string(buf.substr(total, bodyLen));
    *consumed = total + bodyLen;
    return ParseStatus::kDone;
}

std::vector<RtpInfoEntry> parseRtpInfo(std::string_view value)
{
    std::vector<RtpInfoEntry> entries;
    // At most 32 entries are read; the rest of the header is ignored.
    while (!value.empty() && entries.size() < 32) {
        // Entries are separated by commas, with optional white space after each. A URL may hold
        // commas itself (in its query, or anywhere when quoted): only a comma outside quotes that
        // the next "url=" follows ends an entry.
        size_t next = findUnquoted(value, ',', true);
        std::string_view item = value.substr(0, next);
        RtpInfoEntry e;
        bool malformed = false;
        while (!item.empty()) {
            // Parameters split at ';' outside quotes, so a quoted URL may hold semicolons.
            size_t semi = findUnquoted(item, ';', false);
            std::string_view kv = trim(item.substr(0, semi));
            item = semi == std::string_view::npos ? std::string_view() : item.substr(semi + 1);
            if (startsWithNoCase(kv, "url=")) {
                std::string_view url = trim(kv.substr(4));
                // Surrounding quotes are removed from the URL before it is compared with control
                // URLs.
                if (url.size() >= 2 && url.front() == '"' && url.back() == '"')
                    url = url.substr(1, url.size() - 2);
                e.url = std::string(url);
            } else if (startsWithNoCase(kv, "seq=")) {
                // A seq or rtptime that does not parse marks the entry malformed; an entry with
                // neither parameter is kept with both flags false.
                e.hasSeq = parseNumber(kv.substr(4), &e.seq);
                malformed = malformed || !e.hasSeq;
            } else if (startsWithNoCase(kv, "rtptime=")) {
                e.hasRtptime = parseNumber(kv.substr(8), &e.rtptime);
                malformed = malformed || !e.hasRtptime;
            }
        }
        // A number with junk behind it is not trusted, nor is the rest of its entry.
        if (!malformed)
            entries.push_back(std::move(e));
        if (next == std::string_view::npos)
            break;
        // Only the comma is skipped; white space before the next url= is trimmed with its
        // parameter.
        value.remove_prefix(next + 1);
    }
    return entries;
}

// The id is the text before the first ';' and may be up to 256 characters. The timeout stays 60
// unless a positive number follows a lowercase "timeout=" right after that ';': "abc; timeout=30"
// gives id "abc" and 30.
bool parseSessionHeader(std::string_view value, SessionHeader *out)
{
    value = trim(value);
    size_t semi = value.find(';');
    std::string_view id = trim(value.substr(0, semi));
    if (id.empty() || id.size() > 256)
        return false;
    out->id = std::string(id);
    out->timeout = 60;
    if (semi != std::string_view::npos) {
        std::string_view rest = trim(value.substr(semi + 1));
        if (rest.substr(0, 8) == "timeout=") {
            int t = 0;
            std::string_view number = rest.substr(8);
            if (parseNumber(number.substr(0, number.find(';')), &t) && t > 0)
                out->timeout = t;
        }
    }
    return true;
}

// server_port= is searched anywhere in the header. A missing or unreadable second port becomes the
// first plus one, so "server_port=6970" gives 6970 and 6971; a first port of 0 fails.
bool parseServerPorts(std::string_view transport, uint16_t *rtp, uint16_t *rtcp)
{
    size_t pos = transport.find("server_port=");
    if (pos == std::string_view::npos)
        return false;
    std::string_view v = transport.substr(pos + 12);
    v = v.substr(0, v.find(';'));
    size_t dash = v.find('-');
    uint16_t a = 0, b = 0;
    if (!parseNumber(v.substr(0, dash), &a) || a == 0)
        return false;
    if (dash == std::string_view::npos || !parseNumber(v.substr(dash + 1), &b))
        b = uint16_t(a + 1);
    *rtp = a;
    *rtcp = b;
    return true;
}

bool parseRtspUrl(std::string_view url, std::string *host, uint16_t *port, std::string *path)
{
    if (url.substr(0, 7) != "rtsp://")
        return false;
    url.remove_prefix(7);
    size_t slash = url.find('/');
    std::string_view authority = url.substr(0, slash);
    size_t at = authority.rfind('@');
    if (at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    size_t colon = authority.rfind(':');
    uint16_t p = 554;
    if (colon != std::string_view::npos) {
        if (!parseNumber(authority.substr(colon + 1), &p) || p == 0)
            return false;
        authority = authority.substr(0, colon);
    }
    if (authority.empty())
        return false;
    *host = std::string(authority);
    *port = p;
    *path = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
    return true;
}

std::string resolveControlUrl(const std::string &base, const std::string &control)
{
    if (control.empty() || control == "*")
        return base;
    if (control.substr(0, 7) == "rtsp://")
        return control;
    if (!base.empty() && base.back() == '/')
        return base + control;
    return base + "/" + control;
}

// extraHeaders is appended as is, so each header in it must already end with CRLF; the final CRLF
// is the blank line that ends the request.
std::string buildRequest(std::string_view method, std::string_view url, int cseq,
                         std::string_view userAgent, std::string_view extraHeaders)
{
    std::string r;
    r.reserve(256);
    r.append(method).append(" ").append(url).append(" RTSP/1.0\r\n");
    r.append("CSeq: ").append(std::to_string(cseq)).append("\r\n");
    r.append("User-Agent: ").append(userAgent).append("\r\n");
    r.append(extraHeaders);
    r.append("\r\n");
    return r;
}

}  // namespace wcam::rtsp
