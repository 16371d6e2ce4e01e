// Reachability and the joined WiFi network's name, behind an interface tests replace.
// Nothing here sends a packet: it reads the interface table, the routing table and asks the
// kernel's wireless extension for the network name.
#pragma once

#include <memory>
#include <set>
#include <string>

namespace platform {

class NetworkInfo {
public:
    virtual ~NetworkInfo() = default;
    /// True when `ipv4` lies in the subnet of an interface that is up (127.0.0.1 counts).
    virtual bool isDirectlyReachable(const std::string &ipv4) = 0;
    /// True when there is a default route (IPv4 or IPv6).
    virtual bool hasInternetRoute() = 0;
    /// The name of the WiFi network a wireless interface has joined, "" when none.
    virtual std::string joinedNetworkName() = 0;

    static std::shared_ptr<NetworkInfo> shared();
};

class SystemNetworkInfo : public NetworkInfo {
public:
    bool isDirectlyReachable(const std::string &ipv4) override;
    bool hasInternetRoute() override;
    std::string joinedNetworkName() override;
};

/// A network that answers what the test set.
class FakeNetworkInfo : public NetworkInfo {
public:
    bool isDirectlyReachable(const std::string &ipv4) override { return reachable.count(ipv4) != 0; }
    bool hasInternetRoute() override { return internet; }
    std::string joinedNetworkName() override { return networkName; }

    std::set<std::string> reachable;
    bool internet = false;
    std::string networkName;
};

}  // namespace platform
