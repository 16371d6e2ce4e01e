// The RTSP port setting and the stream URL.
#include "rtsp_settings.h"

#include <atomic>

namespace wcam {

namespace {
// Atomic, so the setter and readers on other threads share it without a lock.
std::atomic<uint16_t> gPort{kDefaultRtspPort};
}

uint16_t rtspPort()
{
    return gPort.load();
}

void setRtspPort(uint16_t port)
{
    // A port of 0 restores 554 rather than being stored.
    gPort = port ? port : kDefaultRtspPort;
}

std::string rtspUrl(const std::string &address, uint16_t port, const std::string &path)
{
    if (port == 0 || port == kDefaultRtspPort)
        return "rtsp://" + address + path;
    return "rtsp://" + address + ":" + std::to_string(port) + path;
}

}  // namespace wcam
