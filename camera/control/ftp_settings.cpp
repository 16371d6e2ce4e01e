// The camera's FTP port and account settings.
#include "ftp_settings.h"

#include <atomic>
#include <mutex>

namespace wcam {

namespace {
// The port stands alone and is atomic, but the account's two strings change together under one
// mutex, so a reader never pairs the user from one setFtpAccount call with the password from
// another.
std::atomic<uint16_t> gPort{kDefaultFtpPort};
std::mutex gAccountMutex; // guards gUser, gPassword
std::string gUser = kDefaultFtpUser;
std::string gPassword = kDefaultFtpPassword;
} // namespace

uint16_t ftpPort()
{
    return gPort.load();
}

void setFtpPort(uint16_t port)
{
    // A port of 0 maps back to the default, so ftpPort() never returns 0.
    gPort = port ? port : kDefaultFtpPort;
}

std::string ftpUser()
{
    std::lock_guard lock(gAccountMutex);
    return gUser;
}

std::string ftpPassword()
{
    std::lock_guard lock(gAccountMutex);
    return gPassword;
}

void setFtpAccount(const std::string &user, const std::string &password)
{
    std::lock_guard lock(gAccountMutex);
    gUser = user;
    gPassword = password;
}

void resetFtpAccount()
{
    setFtpAccount(kDefaultFtpUser, kDefaultFtpPassword);
}

} // namespace wcam
