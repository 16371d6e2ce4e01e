// The camera's RTSP port (554 by default) as a process default and the stream URL built from a
// port; tests and demos point a session's port at the camera simulator on the loopback interface.
#pragma once

#include <cstdint>
#include <string>

namespace wcam {

inline constexpr uint16_t kDefaultRtspPort = 554;

/// The process default (defaultStreamOptions()); sessions prepared afterwards without options of
/// their own take it.
uint16_t rtspPort();
void setRtspPort(uint16_t port);  // 0 restores the default

/// "rtsp://" + address, ":port" when `port` is not 554 (0 is taken as 554), then `path` (which
/// starts with '/').
std::string rtspUrl(const std::string &address, uint16_t port, const std::string &path);

}  // namespace wcam
