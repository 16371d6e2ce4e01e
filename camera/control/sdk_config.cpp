// SDKConfig and the public WcamConfig.
#include "sdk_config.h"

#include <wcam/wcam_config.h>
#include <wcam/wcam_error.h>

#include "ftp_settings.h"
#include "ptp/ptpip_settings.h"
#include "rtsp_settings.h"

namespace wcam {

SDKConfig *SDKConfig::getInstance()
{
    // Function-local static initialisation runs once even under concurrent first calls; the object
    // is never deleted, so it stays valid at process exit.
    static SDKConfig *instance = new SDKConfig();
    return instance;
}

int SDKConfig::setConnectionCheck(int maxPollFailures, int rtpWatchSeconds, double pollInterval)
{
    // Three separate atomic stores with no range checks: a reader on another thread may briefly
    // see the new failure count together with the old interval.
    maxPollFailures_ = maxPollFailures;
    rtpWatchSeconds_ = rtpWatchSeconds;
    pollInterval_ = pollInterval;
    return 1;
}

// Like setConnectionCheck, stores the values unchecked and always returns 1.
int SDKConfig::setPreviewCache(int outDelayTimeMs, int putDelayTimeMS)
{
    outDelayTimeMs_ = outDelayTimeMs;
    putDelayTimeMS_ = putDelayTimeMS;
    return 1;
}

} // namespace wcam

WcamConfig *WcamConfig::getInstance()
{
    static WcamConfig *instance = new WcamConfig();
    return instance;
}

void WcamConfig::setPreviewCacheParam(int outDelayTimeMs, int putDelayTimeMS)
{
    wcam::SDKConfig::getInstance()->setPreviewCache(outDelayTimeMs, putDelayTimeMS);
}

int WcamConfig::setCameraPorts(int ptpipPort, int ftpPort, int rtspPort)
{
    // Accepts 0 through 65535, so 0 passes this check and is stored as it is.
    auto valid = [](int port) { return port >= 0 && port <= 65535; };
    // All three ports are checked before any is stored, so one bad value leaves every port
    // unchanged.
    if (!valid(ptpipPort) || !valid(ftpPort) || !valid(rtspPort))
        return WCAM_ERR_INVALID_ARGUMENT;
    // The casts cannot truncate because each value was range-checked above.
    wcam::setPtpIpPort(static_cast<uint16_t>(ptpipPort));
    wcam::setFtpPort(static_cast<uint16_t>(ftpPort));
    wcam::setRtspPort(static_cast<uint16_t>(rtspPort));
    return WCAM_OK;
}

void WcamConfig::setFtpAccount(const std::string &user, const std::string &password)
{
    wcam::setFtpAccount(user, password);
}

int WcamConfig::setPtpDeadline(int seconds)
{
    // Bounded to one hour; a value out of range stores nothing and reports the error.
    if (seconds < 0 || seconds > 3600)
        return WCAM_ERR_INVALID_ARGUMENT;
    wcam::setPtpDeadline(std::chrono::seconds(seconds));
    return WCAM_OK;
}
