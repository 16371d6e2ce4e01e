// The PTP/IP port setting.
#include "ptp/ptpip_settings.h"

#include <atomic>

namespace wcam {

namespace {
std::atomic<uint16_t> gPort{kDefaultPtpIpPort};
}

uint16_t ptpIpPort()
{
    return gPort.load();
}

void setPtpIpPort(uint16_t port)
{
    gPort = port ? port : kDefaultPtpIpPort;
}

}  // namespace wcam
