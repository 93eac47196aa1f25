#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/net/host_port.h"

namespace guardedhttp {

// Whether an IP literal lies where a fetch must not go: loopback, link-local unicast,
// broadcast and unspecified addresses, and (as IPv4 or IPv4-mapped IPv6) 10.0.0.0/8,
// 172.16.0.0/12, 192.168.0.0/16, 100.64.0.0/10 and 192.0.0.0/24. Fails for text that is
// no IP address.
platform::Result<bool> isPrivateIP(std::string_view text);

bool IsIPLiteral(std::string_view text);

// The client splits and joins "host:port" as the platform does.
using platform::net::HostPort;
using platform::net::JoinHostPort;
using platform::net::SplitHostPort;

}  // namespace guardedhttp
