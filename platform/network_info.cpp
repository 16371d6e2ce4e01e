// Reachability and network name from the interface and routing tables.
#include <platform/network_info.h>

#include <arpa/inet.h>
#include <cstring>
#include <fstream>
#include <ifaddrs.h>
#include <mutex>
#include <net/if.h>  // before the kernel header, which then skips its own copies
#include <platform/services.h>

#include <linux/wireless.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {
std::shared_ptr<NetworkInfo> NetworkInfo::shared()
{
    return Services::resolve(&Services::networkInfo,
                             []() -> std::shared_ptr<NetworkInfo> { return std::make_shared<SystemNetworkInfo>(); });
}

bool SystemNetworkInfo::isDirectlyReachable(const std::string &ipv4)
{
    // Returns false for a string that is not a dotted IPv4 address or when the interface list
    // cannot be read; otherwise true when the target shares the network part of any up IPv4
    // interface.
    in_addr target{};
    if (inet_pton(AF_INET, ipv4.c_str(), &target) != 1)
        return false;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    bool found = false;
    for (ifaddrs *i = list; i && !found; i = i->ifa_next) {
        if (!i->ifa_addr || !i->ifa_netmask || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP))
            continue;
        auto addr = reinterpret_cast<const sockaddr_in *>(i->ifa_addr)->sin_addr.s_addr;
        auto mask = reinterpret_cast<const sockaddr_in *>(i->ifa_netmask)->sin_addr.s_addr;
        found = (addr & mask) == (target.s_addr & mask);
    }
    freeifaddrs(list);
    return found;
}

bool SystemNetworkInfo::hasInternetRoute()
{
    // IPv4: "Iface Destination Gateway Flags ..." in hex; a default route has destination 0.
    std::ifstream v4("/proc/net/route");
    // A missing or unreadable table yields no lines, so that family simply contributes no route.
    std::string line;
    std::getline(v4, line);  // header
    while (std::getline(v4, line)) {
        std::istringstream fields(line);
        std::string iface, destination, gateway, flags;
        if (!(fields >> iface >> destination >> gateway >> flags))
            continue;
        unsigned long f = std::strtoul(flags.c_str(), nullptr, 16);
        // Flag 0x1 is RTF_UP; a default route through loopback does not count.
        if (destination == "00000000" && (f & 0x1) && iface != "lo")
            return true;
    }
    // IPv6: "dest prefixlen src srclen nexthop metric refcnt use flags iface".
    std::ifstream v6("/proc/net/ipv6_route");
    // This table has no header line, so every line is parsed.
    while (std::getline(v6, line)) {
        std::istringstream fields(line);
        std::string dest, prefix, src, srcPrefix, hop, metric, ref, use, flags, iface;
        if (!(fields >> dest >> prefix >> src >> srcPrefix >> hop >> metric >> ref >> use >> flags >> iface))
            continue;
        unsigned long f = std::strtoul(flags.c_str(), nullptr, 16);
        // The destination ::/0 is written as 32 zero hex digits with prefix length 00.
        if (dest == std::string(32, '0') && prefix == "00" && (f & 0x1) && iface != "lo" && !(f & 0x200))
            return true;  // 0x200: a reject route
    }
    return false;
}

std::string SystemNetworkInfo::joinedNetworkName()
{
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);  // only for the ioctl; never used to send
    if (fd < 0)
        return "";
    std::string name;
    // Interfaces are tried in order until one answers SIOCGIWESSID; interfaces without wireless
    // extensions fail the ioctl and are skipped.
    if (struct if_nameindex *names = if_nameindex()) {
        for (auto *n = names; n->if_index != 0 && name.empty(); ++n) {
            iwreq request{};
            // The extra byte keeps the buffer zero-terminated even for a name of full length.
            char essid[IW_ESSID_MAX_SIZE + 1] = {};
            std::strncpy(request.ifr_ifrn.ifrn_name, n->if_name, IFNAMSIZ - 1);
            request.u.essid.pointer = essid;
            request.u.essid.length = IW_ESSID_MAX_SIZE;
            if (::ioctl(fd, SIOCGIWESSID, &request) == 0) {
                // The reported length is clamped to the buffer, and strnlen drops anything after
                // an embedded zero; an empty name lets the loop go on to the next interface.
                std::size_t len = std::min<std::size_t>(request.u.essid.length, IW_ESSID_MAX_SIZE);
                name.assign(essid, strnlen(essid, len));
            }
        }
        if_freenameindex(names);
    }
    ::close(fd);
    return name;
}

}  // namespace platform
