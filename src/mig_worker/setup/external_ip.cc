#include "mig_worker/setup/external_ip.h"
#include "platform/errno_error.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>
#include <map>

namespace worker {
namespace {

std::string AddressText(const sockaddr* addr) {
  char text[INET6_ADDRSTRLEN] = {};
  if (addr->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(addr)->sin_addr, text, sizeof text);
  } else if (addr->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr, text, sizeof text);
  }
  return text;
}

}  // namespace

platform::Result<std::vector<NetInterface>> ListInterfaces() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return platform::Fail(platform::ErrnoError("route ip+net", errno));
  std::map<unsigned, NetInterface> by_index;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    const unsigned index = if_nametoindex(entry->ifa_name);
    NetInterface& iface = by_index[index];
    iface.name = entry->ifa_name;
    iface.up = (entry->ifa_flags & IFF_UP) != 0;
    iface.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
    if (entry->ifa_addr == nullptr) continue;
    std::string text = AddressText(entry->ifa_addr);
    if (!text.empty()) iface.addresses.push_back(std::move(text));
  }
  freeifaddrs(list);
  std::vector<NetInterface> out;
  for (auto& [index, iface] : by_index) out.push_back(std::move(iface));
  return out;
}

std::string getIPFromAddr(const std::string& address) {
  in_addr v4{};
  if (inet_pton(AF_INET, address.c_str(), &v4) != 1) {
    in6_addr v6{};
    if (inet_pton(AF_INET6, address.c_str(), &v6) != 1 || !IN6_IS_ADDR_V4MAPPED(&v6)) return "";
    std::memcpy(&v4, v6.s6_addr + 12, 4);
  }
  if ((ntohl(v4.s_addr) >> 24) == 127) return "";
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &v4, text, sizeof text);
  return text;
}

platform::Result<std::string> ExternalIPFrom(const std::vector<NetInterface>& interfaces) {
  for (const NetInterface& iface : interfaces) {
    if (!iface.up || iface.loopback) continue;
    for (const std::string& address : iface.addresses) {
      std::string ip = getIPFromAddr(address);
      if (!ip.empty()) return ip;
    }
  }
  return platform::Fail("connected to the network?");
}

platform::Result<std::string> ExternalIP() {
  auto interfaces = ListInterfaces();
  if (!interfaces) return platform::Fail(interfaces.error());
  return ExternalIPFrom(*interfaces);
}

}  // namespace worker
