#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace utils {

// The private-range test: true for an IPv4 literal in 10.0.0.0/8, 172.16.0.0/12,
// 192.168.0.0/16, 100.64.0.0/10 or exactly 127.0.0.1; false for anything holding a ":"
// and for text that is no IPv4 address.
bool CheckInternalIP(std::string_view address);

// Resolves a host name or IP literal to IP addresses in text form, in resolver order.
using HostResolver = std::function<platform::Result<std::vector<std::string>>(const std::string& host)>;

// The resolver of the operating system.
HostResolver SystemResolver();

// Refuses or filters addresses a source may not reach: the private ranges of
// CheckInternalIP, loopback, link-local and unspecified addresses (IPv4-mapped IPv6
// addresses are judged as the IPv4 address they map). Hosts equal to the trusted domain
// suffix, or ending in "." followed by it, pass unchecked.
class AddressGuard {
 public:
  AddressGuard(std::string trusted_domain_suffix, HostResolver resolver);

  // `source` is an endpoint or URL; text not beginning with "http" gets "http://" first.
  platform::Result<void> SSRFCheck(std::string_view source) const;

  // The addresses ("ip", or "ip:port" / "[ipv6]:port" when `host_port` has a port) that a
  // new connection may use, at most max(limit, 1) of them, in resolver order.
  platform::Result<std::vector<std::string>> GetValidFetchAddrs(
      std::string_view host_port, int limit) const;

 private:
  platform::Result<void> checkFetchUrl(const std::string& host) const;
  bool trusted(std::string_view host) const;

  std::string trusted_suffix_;
  HostResolver resolver_;
};

// Sets the trusted domain suffix of the process-wide guard; called once at start-up before
// any thread uses the guard.
void SetTrustedDomainSuffix(std::string suffix);

// The process-wide guard (system resolver, the suffix set at start-up).
platform::Result<void> SSRFCheck(std::string_view source);
platform::Result<std::vector<std::string>> GetValidFetchAddrs(std::string_view host_port,
                                                                            int limit);

}  // namespace utils
