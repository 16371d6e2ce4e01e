// The camera-hotspot test over the platform's network information.
#include <camera_screens/reachability.h>

#include <tavrix_app/session/sdk_session.h>

#include <platform/network_info.h>

namespace tavrix {

std::shared_ptr<Reachability> Reachability::reachabilityForLocalWiFi()
{
    return reachabilityForLocalWiFi(SDKSession::getInstance().endpoint().address);
}

std::shared_ptr<Reachability> Reachability::reachabilityForLocalWiFi(const std::string &address)
{
    return std::shared_ptr<Reachability>(new Reachability(address));
}

bool Reachability::isReachable(const Reachability &reachability)
{
    return reachability.currentReachabilityStatus() == ReachableViaWiFi;
}

bool Reachability::didConnectedToCameraHotspot()
{
    return isReachable(*reachabilityForLocalWiFi());
}

Reachability::Status Reachability::currentReachabilityStatus() const
{
    auto info = platform::NetworkInfo::shared();
    return info && info->isDirectlyReachable(address_) ? ReachableViaWiFi : NotReachable;
}

bool Reachability::startNotifier()
{
    notifierStarted_ = true;
    return true;
}

}  // namespace tavrix
