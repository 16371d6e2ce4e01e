// The camera's PTP/IP port as a setting (15740 by default); tests and demos point it at the
// camera simulator on the loopback interface.
#pragma once

#include <cstdint>

namespace wcam {

inline constexpr uint16_t kDefaultPtpIpPort = 15740;

uint16_t ptpIpPort();
void setPtpIpPort(uint16_t port);  // 0 restores the default

}  // namespace wcam
