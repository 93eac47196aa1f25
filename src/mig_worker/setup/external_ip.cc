/*
 * Finds the host's outward IPv4 address: lists interfaces with getifaddrs, merges their entries by
 * interface index, then takes the first non-loopback IPv4 address of an interface that is up.
 */
#include "mig_worker/setup/external_ip.h"
#include "platform/errno_error.h"

#include <ifaddrs.h>
#include <net/if.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "platform/net/ip_address.h"
#include "platform/net/socket_address.h"

namespace worker {

platform::Result<std::vector<NetInterface>> ListInterfaces() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return platform::Fail(platform::ErrnoError("route ip+net", errno));
  // getifaddrs gives one entry per address, so entries of one interface are merged under its
  // index, and the map keeps interfaces in index order.
  std::map<unsigned, NetInterface> by_index;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    const unsigned index = if_nametoindex(entry->ifa_name);
    NetInterface& iface = by_index[index];
    iface.name = entry->ifa_name;
    iface.up = (entry->ifa_flags & IFF_UP) != 0;
    iface.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
    // An entry with no address still records the interface's name and flags.
    if (entry->ifa_addr == nullptr) continue;
    std::string text = platform::net::SocketAddressText(entry->ifa_addr);
    if (!text.empty()) iface.addresses.push_back(std::move(text));
  }
  freeifaddrs(list);
  std::vector<NetInterface> out;
  for (auto& [index, iface] : by_index) out.push_back(std::move(iface));
  return out;
}

std::string getIPFromAddr(const std::string& address) {
  const auto ip = platform::net::ParseIpAddress(address);
  // Rejects text that does not parse, IPv6 addresses and any 127.x.x.x address.
  if (!ip || !ip->IsV4() || ip->V4()[0] == 127) return "";
  return platform::net::IpText(AF_INET, ip->V4());
}

platform::Result<std::string> ExternalIPFrom(const std::vector<NetInterface>& interfaces) {
  for (const NetInterface& iface : interfaces) {
    if (!iface.up || iface.loopback) continue;
    for (const std::string& address : iface.addresses) {
      std::string ip = getIPFromAddr(address);
      if (!ip.empty()) return ip;
    }
  }
  // Also reached when no interface is up, or none has a usable address.
  return platform::Fail("connected to the network?");
}

platform::Result<std::string> ExternalIP() {
  auto interfaces = ListInterfaces();
  if (!interfaces) return platform::Fail(interfaces.error());
  return ExternalIPFrom(*interfaces);
}

}  // namespace worker
