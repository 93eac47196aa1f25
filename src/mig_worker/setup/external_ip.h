#pragma once

#include <string>
#include <vector>

#include "platform/error.h"

namespace worker {

// One network interface of the host, with its addresses in text form.
struct NetInterface {
  std::string name;
  bool up = false;
  bool loopback = false;
  std::vector<std::string> addresses;
};

// The host's interfaces in index order.
platform::Result<std::vector<NetInterface>> ListInterfaces();

// The IPv4 form of an interface address that is not loopback, or nothing.
std::string getIPFromAddr(const std::string& address);

// The first IPv4 address of an interface that is up and not loopback.
platform::Result<std::string> ExternalIPFrom(const std::vector<NetInterface>& interfaces);
platform::Result<std::string> ExternalIP();

}  // namespace worker
