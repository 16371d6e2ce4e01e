// The process defaults of the camera's PTP/IP port (15740) and of the bound of one exchange,
// which sessions prepared without options of their own take (session_options.h); the demo points
// the port at the camera simulator on the loopback interface.
#pragma once

#include <chrono>
#include <cstdint>

namespace wcam {

inline constexpr uint16_t kDefaultPtpIpPort = 15740;
/// How long one PTP/IP exchange may last from its start (the init handshake, a transaction)
/// unless its data phase earns more.
inline constexpr std::chrono::milliseconds kDefaultPtpDeadline{20000};

uint16_t ptpIpPort();
void setPtpIpPort(uint16_t port);  // 0 restores the default
std::chrono::milliseconds ptpDeadline();
void setPtpDeadline(std::chrono::milliseconds deadline);  // 0 or less restores the default

}  // namespace wcam
