// Reachability of the camera's address: the camera-hotspot test. A local-WiFi object counts the
// address as reachable via WiFi only when it lies on a directly attached network (127.0.0.1
// counts), as the network information it is made with says; nothing is sent to find out.
#pragma once

#include <atomic>
#include <memory>
#include <string>

namespace platform {
class NetworkInfo;
}

namespace tavrix {

struct AppContext;

class Reachability {
public:
    enum Status { NotReachable = 0, ReachableViaWiFi = 1, ReachableViaWWAN = 2 };

    /// A local-WiFi object for the camera address of `context`'s session, judged by the
    /// context's network information.
    static std::shared_ptr<Reachability> reachabilityForLocalWiFi(const AppContext &context);
    /// A local-WiFi object for `address`, judged by `network` (null: never reachable).
    static std::shared_ptr<Reachability> reachabilityForLocalWiFi(std::shared_ptr<platform::NetworkInfo> network,
                                                                  const std::string &address);
    /// True when its status is reachable via WiFi.
    static bool isReachable(const Reachability &reachability);
    /// The camera's address is directly reachable over WiFi (a fresh local-WiFi object).
    static bool didConnectedToCameraHotspot(const AppContext &context);

    Status currentReachabilityStatus() const;
    const std::string &address() const { return address_; }
    /// The change notifier: only records that it was started (nothing here watches links).
    bool startNotifier();
    bool notifierStarted() const { return notifierStarted_; }

private:
    Reachability(std::shared_ptr<platform::NetworkInfo> network, std::string address)
        : network_(std::move(network)), address_(std::move(address))
    {
    }

    const std::shared_ptr<platform::NetworkInfo> network_;
    const std::string address_;
    std::atomic<bool> notifierStarted_{false};
};

}  // namespace tavrix
