// Reachability of the camera's address: the camera-hotspot test. A local-WiFi object counts the
// address as reachable via WiFi only when it lies on a directly attached network (127.0.0.1
// counts); nothing is sent to find out.
#pragma once

#include <atomic>
#include <memory>
#include <string>

namespace tavrix {

class Reachability {
public:
    enum Status { NotReachable = 0, ReachableViaWiFi = 1, ReachableViaWWAN = 2 };

    /// A local-WiFi object for the configured camera address.
    static std::shared_ptr<Reachability> reachabilityForLocalWiFi();
    static std::shared_ptr<Reachability> reachabilityForLocalWiFi(const std::string &address);
    /// True when its status is reachable via WiFi.
    static bool isReachable(const Reachability &reachability);
    /// The camera's address is directly reachable over WiFi (a fresh local-WiFi object).
    static bool didConnectedToCameraHotspot();

    Status currentReachabilityStatus() const;
    const std::string &address() const { return address_; }
    /// The change notifier: only records that it was started (nothing here watches links).
    bool startNotifier();
    bool notifierStarted() const { return notifierStarted_; }

private:
    explicit Reachability(std::string address) : address_(std::move(address)) {}

    const std::string address_;
    std::atomic<bool> notifierStarted_{false};
};

}  // namespace tavrix
