// Session description (SDP) parsing: the session's control and play range, and per media line
// the payload format, clock, channels, fmtp parameters, frame rate and picture size.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wcam::rtsp {

struct SdpMedia {
    std::string medium;           // "video", "audio", ...
    std::string protocol;         // "RTP/AVP"
    int payloadType = -1;
    std::string codecName;        // upper-cased payload format name
    unsigned clockRate = 0;
    unsigned channels = 1;
    std::string control;
    std::map<std::string, std::string> fmtp;  // parameter names lower-cased
    double frameRate = 0;         // a=framerate or a=x-framerate, 0 when absent
    unsigned width = 0, height = 0;  // a=x-dimensions
    double playStart = 0, playEnd = 0;  // a=range:npt at media level

    std::string fmtpValue(const std::string &name) const;
};

struct SdpSession {
    std::string control;
    double playStart = 0, playEnd = 0;       // a=range:npt=S-E; end 0 when open
    std::string absStartTime, absEndTime;     // a=range:clock=A-B
    std::vector<SdpMedia> media;
};

constexpr size_t kMaxSdpMedia = 16;

/// Parses a description; std::nullopt when it holds no "v=" line or more media than allowed.
std::optional<SdpSession> parseSdp(std::string_view text);

/// Parses "npt=S-E" ("now" and an open end give 0); false when malformed.
bool parseNptRange(std::string_view value, double *start, double *end);

}  // namespace wcam::rtsp
