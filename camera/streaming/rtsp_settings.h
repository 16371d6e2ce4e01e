// The camera's RTSP port as a setting (554 by default) and the stream URL built from it; tests
// and demos point it at the camera simulator on the loopback interface.
#pragma once

#include <cstdint>
#include <string>

namespace wcam {

inline constexpr uint16_t kDefaultRtspPort = 554;

uint16_t rtspPort();
void setRtspPort(uint16_t port);  // 0 restores the default

/// "rtsp://" + address, ":port" when the port is not 554, then `path` (which starts with '/').
std::string rtspUrl(const std::string &address, const std::string &path);

}  // namespace wcam
