// The PTP/IP port setting.
#include "ptp/ptpip_settings.h"

#include <atomic>

namespace wcam {

namespace {
// Atomics let any thread read or change these defaults without a lock.
std::atomic<uint16_t> gPort{kDefaultPtpIpPort};
std::atomic<int64_t> gDeadlineMs{kDefaultPtpDeadline.count()};
}

uint16_t ptpIpPort()
{
    return gPort.load();
}

void setPtpIpPort(uint16_t port)
{
    // 0 falls back to 15740.
    gPort = port ? port : kDefaultPtpIpPort;
}

}  // namespace wcam

namespace wcam {

std::chrono::milliseconds ptpDeadline()
{
    return std::chrono::milliseconds(gDeadlineMs.load());
}

void setPtpDeadline(std::chrono::milliseconds deadline)
{
    // Zero or negative falls back to the 20-second default; the count is stored as plain
    // milliseconds.
    gDeadlineMs = deadline.count() > 0 ? deadline.count() : kDefaultPtpDeadline.count();
}

}  // namespace wcam
