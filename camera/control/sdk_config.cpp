// SDKConfig and the public WcamConfig.
#include "sdk_config.h"

#include <wcam/wcam_config.h>

namespace wcam {

SDKConfig *SDKConfig::getInstance()
{
    static SDKConfig *instance = new SDKConfig();
    return instance;
}

int SDKConfig::setConnectionCheck(int maxPollFailures, int rtpWatchSeconds, double pollInterval)
{
    maxPollFailures_ = maxPollFailures;
    rtpWatchSeconds_ = rtpWatchSeconds;
    pollInterval_ = pollInterval;
    return 1;
}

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
