// SDP parser: line by line, unknown lines ignored, numbers parsed with bounds.
#include "sdp.h"

#include <cctype>
#include <charconv>
#include <cstdlib>

namespace wcam::rtsp {
namespace {

std::string upper(std::string_view s)
{
    std::string r(s);
    for (char &c : r)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return r;
}

std::string lower(std::string_view s)
{
    std::string r(s);
    for (char &c : r)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

// Only spaces, tabs and a trailing CR are removed; lines are already split at '\n'.
std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Unlike the reply parser's numbers, trailing text is accepted here: "90000abc" reads as 90000.
// Leading white space and signs are not.
bool parseUnsigned(std::string_view s, unsigned *out)
{
    unsigned v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p == s.data())
        return false;
    *out = v;
    return true;
}

bool parseDouble(std::string_view s, double *out)
{
    // strtod needs a terminated string, so at most 64 characters are copied; strtod itself skips
    // leading white space and allows trailing text.
    std::string tmp(s.substr(0, 64));
    if (tmp.empty())
        return false;
    char *end = nullptr;
    double v = std::strtod(tmp.c_str(), &end);
    // v == v rejects NaN, and values beyond plus or minus 1e12 are refused, which also rules out
    // infinities.
    if (end == tmp.c_str() || !(v == v) || v > 1e12 || v < -1e12)
        return false;
    *out = v;
    return true;
}

// Codec facts for payload types that are known without an rtpmap line; parseSdp takes them from
// kStatic when an m= line's first format matches, and a later rtpmap for that type overrides them.
struct StaticType {
    int pt;
    const char *name;
    unsigned clock;
    unsigned channels;
};
constexpr StaticType kStatic[] = {
    {0, "PCMU", 8000, 1},    {3, "GSM", 8000, 1},    {4, "G723", 8000, 1},
    {5, "DVI4", 8000, 1},    {6, "DVI4", 16000, 1},  {8, "PCMA", 8000, 1},
    {9, "G722", 8000, 1},    {10, "L16", 44100, 2},  {11, "L16", 44100, 1},
    {14, "MPA", 90000, 1},   {26, "JPEG", 90000, 1}, {31, "H261", 90000, 1},
    {32, "MPV", 90000, 1},   {33, "MP2T", 90000, 1}, {34, "H263", 90000, 1},
};

// Keys are lowercased and values kept as written, so a later duplicate key replaces the earlier
// value; items without '=' or with an empty key are skipped.
void parseFmtp(std::string_view params, SdpMedia &m)
{
    while (!params.empty()) {
        size_t semi = params.find(';');
        std::string_view item = trim(params.substr(0, semi));
        size_t eq = item.find('=');
        if (eq != std::string_view::npos && eq > 0)
            m.fmtp[lower(trim(item.substr(0, eq)))] = std::string(trim(item.substr(eq + 1)));
        if (semi == std::string_view::npos)
            break;
        params.remove_prefix(semi + 1);
    }
}

}  // namespace

std::string SdpMedia::fmtpValue(const std::string &name) const
{
    // The lookup is exact, so name must be given in lowercase as parseFmtp stores it.
    auto it = fmtp.find(name);
    return it == fmtp.end() ? std::string() : it->second;
}

bool parseNptRange(std::string_view value, double *start, double *end)
{
    value = trim(value);
    // The "npt=" prefix is matched case-sensitively. An empty start or "now" gives 0 and an empty
    // end gives 0: "npt=10.5-" yields 10.5 and 0, and "npt=0-20" yields 0 and 20.
    if (value.substr(0, 4) != "npt=")
        return false;
    value.remove_prefix(4);
    size_t dash = value.find('-');
    if (dash == std::string_view::npos)
        return false;
    std::string_view a = trim(value.substr(0, dash)), b = trim(value.substr(dash + 1));
    double s = 0, e = 0;
    if (!a.empty() && a != "now" && !parseDouble(a, &s))
        return false;
    if (!b.empty() && !parseDouble(b, &e))
        return false;
    *start = s;
    *end = e;
    return true;
}

// Attributes before the first m= line belong to the session and later ones to the latest media
// section. The result is empty when no v= line appears or there are more than kMaxSdpMedia media
// sections.
std::optional<SdpSession> parseSdp(std::string_view text)
{
    SdpSession session;
    bool sawVersion = false;
    SdpMedia *media = nullptr;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = trim(text.substr(0, nl));
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        // Lines shorter than two characters or without '=' second are skipped, as are unknown
        // types.
        if (line.size() < 2 || line[1] != '=')
            continue;
        char type = line[0];
        std::string_view value = line.substr(2);
        if (type == 'v') {
            sawVersion = true;
        } else if (type == 'm') {
            if (session.media.size() >= kMaxSdpMedia)
                return std::nullopt;
            SdpMedia m;
            // m=<media> <port> <proto> <fmt> ...
            size_t p1 = value.find(' ');
            m.medium = std::string(value.substr(0, p1));
            std::string_view rest = p1 == std::string_view::npos ? "" : trim(value.substr(p1 + 1));
            size_t p2 = rest.find(' ');
            rest = p2 == std::string_view::npos ? "" : trim(rest.substr(p2 + 1));
            size_t p3 = rest.find(' ');
            m.protocol = std::string(rest.substr(0, p3));
            rest = p3 == std::string_view::npos ? "" : trim(rest.substr(p3 + 1));
            unsigned pt = 0;
            // Types from 128 up are ignored; a dynamic type such as 96 has no kStatic entry, so
            // its codec comes only from rtpmap.
            if (parseUnsigned(rest.substr(0, rest.find(' ')), &pt) && pt < 128) {
                m.payloadType = int(pt);
                for (const StaticType &st : kStatic) {
                    if (st.pt == m.payloadType) {
                        m.codecName = st.name;
                        m.clockRate = st.clock;
                        m.channels = st.channels;
                    }
                }
            }
            session.media.push_back(std::move(m));
            // Taken again after each push_back because growing the vector may move the earlier
            // sections.
            media = &session.media.back();
        } else if (type == 'a') {
            size_t colon = value.find(':');
            std::string_view name = value.substr(0, colon);
            std::string_view arg = colon == std::string_view::npos ? "" : value.substr(colon + 1);
            if (name == "control") {
                (media ? media->control : session.control) = std::string(trim(arg));
            } else if (name == "range") {
                arg = trim(arg);
                // An absolute clock range is kept only at session level and is split at its first
                // '-'; a media-level clock range is ignored.
                if (arg.substr(0, 6) == "clock=") {
                    if (!media) {
                        std::string_view r = arg.substr(6);
                        size_t dash = r.find('-');
                        session.absStartTime = std::string(trim(r.substr(0, dash)));
                        session.absEndTime =
                            dash == std::string_view::npos ? "" : std::string(trim(r.substr(dash + 1)));
                    }
                } else {
                    double s = 0, e = 0;
                    if (parseNptRange(arg, &s, &e)) {
                        if (media) {
                            media->playStart = s;
                            media->playEnd = e;
                        } else {
                            session.playStart = s;
                            session.playEnd = e;
                        }
                    }
                }
            } else if (media && name == "rtpmap") {
                // a=rtpmap:<pt> <name>/<clock>[/<channels>]
                arg = trim(arg);
                size_t sp = arg.find(' ');
                unsigned pt = 0;
                // rtpmap and fmtp lines are used only for the section's first format; others are
                // ignored.
                if (sp != std::string_view::npos && parseUnsigned(arg.substr(0, sp), &pt) &&
                    int(pt) == media->payloadType) {
                    std::string_view enc = trim(arg.substr(sp + 1));
                    size_t s1 = enc.find('/');
                    // The codec name is uppercased and channels reset to 1 before the optional
                    // third field: "96 h264/90000" gives H264, 90000 and 1 channel, and channels
                    // must be from 1 to 255 to replace that.
                    media->codecName = upper(enc.substr(0, s1));
                    media->channels = 1;
                    if (s1 != std::string_view::npos) {
                        std::string_view r = enc.substr(s1 + 1);
                        size_t s2 = r.find('/');
                        unsigned clock = 0, ch = 0;
                        if (parseUnsigned(r.substr(0, s2), &clock))
                            media->clockRate = clock;
                        if (s2 != std::string_view::npos && parseUnsigned(r.substr(s2 + 1), &ch) &&
                            ch > 0 && ch <= 255)
                            media->channels = ch;
                    }
                }
            } else if (media && name == "fmtp") {
                arg = trim(arg);
                size_t sp = arg.find(' ');
                unsigned pt = 0;
                if (sp != std::string_view::npos && parseUnsigned(arg.substr(0, sp), &pt) &&
                    int(pt) == media->payloadType)
                    parseFmtp(arg.substr(sp + 1), *media);
            } else if (media && (name == "framerate" || name == "x-framerate")) {
                double fps = 0;
                // A frame rate is kept only above 0 and up to 1000.
                if (parseDouble(trim(arg), &fps) && fps > 0 && fps <= 1000)
                    media->frameRate = fps;
            } else if (media && name == "x-dimensions") {
                arg = trim(arg);
                size_t comma = arg.find(',');
                unsigned w = 0, h = 0;
                // "1920,1080" sets both sizes; each must be at most 16384, and a value without a
                // comma is ignored.
                if (comma != std::string_view::npos && parseUnsigned(arg.substr(0, comma), &w) &&
                    parseUnsigned(trim(arg.substr(comma + 1)), &h) && w <= 16384 && h <= 16384) {
                    media->width = w;
                    media->height = h;
                }
            }
        }
    }
    if (!sawVersion)
        return std::nullopt;
    return session;
}

}  // namespace wcam::rtsp
