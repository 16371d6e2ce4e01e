// The camera-hotspot test over the platform's network information.
#include <camera_screens/reachability.h>

#include <tavrix_app/session/camera_port.h>
#include <tavrix_app/shell/app_context.h>

#include <platform/network_info.h>

namespace tavrix {

std::shared_ptr<Reachability> Reachability::reachabilityForLocalWiFi(const AppContext &context)
{
    // The session's endpoint address is read once, at this call. A later change of endpoint does
    // not reach the returned object.
    return reachabilityForLocalWiFi(context.networkInfo(), context.cameraPort()->session().endpoint().address);
}

std::shared_ptr<Reachability> Reachability::reachabilityForLocalWiFi(std::shared_ptr<platform::NetworkInfo> network,
                                                                     const std::string &address)
{
    // Built with new because the constructor is private, and make_shared cannot reach it.
    return std::shared_ptr<Reachability>(new Reachability(std::move(network), address));
}

bool Reachability::isReachable(const Reachability &reachability)
{
    return reachability.currentReachabilityStatus() == ReachableViaWiFi;
}

bool Reachability::didConnectedToCameraHotspot(const AppContext &context)
{
    // A fresh object is made on each call, so the answer follows the current network information.
    return isReachable(*reachabilityForLocalWiFi(context));
}

Reachability::Status Reachability::currentReachabilityStatus() const
{
    // A null network gives NotReachable. ReachableViaWWAN is never returned here.
    return network_ && network_->isDirectlyReachable(address_) ? ReachableViaWiFi : NotReachable;
}

bool Reachability::startNotifier()
{
    // Always reports success.
    notifierStarted_ = true;
    return true;
}

}  // namespace tavrix
