#pragma once

#include <sys/socket.h>

#include <string>

namespace platform::net {

// The text of a raw address of the family: an in_addr for AF_INET, an in6_addr for AF_INET6;
// empty for any other family.
std::string IpText(int family, const void* raw);

// The IP address of an IPv4 or IPv6 socket address, as text; empty for any other family.
std::string SocketAddressText(const sockaddr* address);

// The port of an IPv6 socket address, or else of an IPv4 one.
int SocketAddressPort(const sockaddr* address);

}  // namespace platform::net
