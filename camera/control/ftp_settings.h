// The process defaults of the camera's FTP server: port (21) and account, which sessions prepared
// without options of their own take (session_options.h). The account is the camera's factory one
// by default; it is never logged in clear.
#pragma once

#include <cstdint>
#include <string>

namespace wcam {

inline constexpr uint16_t kDefaultFtpPort = 21;
inline constexpr const char *kDefaultFtpUser = "vavuvuv";
inline constexpr const char *kDefaultFtpPassword = "vavuvuv";

uint16_t ftpPort();
void setFtpPort(uint16_t port); // 0 restores the default

/// The account the library logs in with; both values are copied.
std::string ftpUser();
std::string ftpPassword();
void setFtpAccount(const std::string &user, const std::string &password);
void resetFtpAccount();

} // namespace wcam
