// The process default of the camera's PTP/IP port (15740), which sessions prepared without
// options of their own take (session_options.h); the demo points it at the camera simulator on
// the loopback interface.
#pragma once

#include <cstdint>

namespace wcam {

inline constexpr uint16_t kDefaultPtpIpPort = 15740;

uint16_t ptpIpPort();
void setPtpIpPort(uint16_t port);  // 0 restores the default

}  // namespace wcam
