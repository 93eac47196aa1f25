/*
 * Converts IPv4 and IPv6 socket addresses to address text and port, casting to the family's struct
 * after checking sa_family.
 */
#include "platform/net/socket_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace platform::net {

std::string IpText(int family, const void* raw) {
  // The buffer holds the longest IPv6 text, and a failed inet_ntop gives empty text, as an unknown
  // family does.
  char text[INET6_ADDRSTRLEN] = {};
  if ((family != AF_INET && family != AF_INET6) || inet_ntop(family, raw, text, sizeof text) == nullptr) return {};
  return text;
}

std::string SocketAddressText(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    return IpText(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr);
  }
  if (address->sa_family == AF_INET6) {
    return IpText(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
  }
  return {};
}

int SocketAddressPort(const sockaddr* address) {
  if (address->sa_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
}

}  // namespace platform::net
