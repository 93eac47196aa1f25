#include "utils/address_guard.h"

#include <algorithm>

#include "platform/ascii.h"
#include "platform/http/url.h"
#include "platform/net/host_port.h"
#include "platform/net/ip_address.h"
#include "platform/net/resolver.h"

namespace utils {
namespace {

// This guard's tables judge what a source may reach; the guarded HTTP client's
// (guardedhttp/address.cc) judge what a fetch may reach, and its callers were promised other
// ranges (broadcast and 192.0.0.0/24 there; all of 127.0.0.0/8 private there but only
// 127.0.0.1 here, link-local multicast only here). The two are kept apart so that widening
// one never silently changes the other.
bool PrivateRange(const platform::net::IpAddress& ip) {
  if (!ip.IsV4()) return false;
  const uint8_t* b = ip.V4();
  return b[0] == 10 || (b[0] == 172 && b[1] >= 16 && b[1] <= 31) || (b[0] == 192 && b[1] == 168) ||
         (b[0] == 100 && b[1] >= 64 && b[1] <= 127) ||
         (b[0] == 127 && b[1] == 0 && b[2] == 0 && b[3] == 1);
}

// Loopback, link-local unicast, link-local multicast and the unspecified address.
bool SpecialRange(const platform::net::IpAddress& ip) {
  if (ip.IsV4()) {
    const uint8_t* b = ip.V4();
    return b[0] == 127 || (b[0] == 169 && b[1] == 254) || (b[0] == 224 && b[1] == 0 && b[2] == 0) ||
           (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0);
  }
  const auto& b = ip.bytes;
  const bool zero_head = std::all_of(b.begin(), b.begin() + 15, [](uint8_t x) { return x == 0; });
  return (zero_head && (b[15] == 1 || b[15] == 0)) || (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) ||
         (b[0] == 0xff && (b[1] & 0x0f) == 0x02);
}

// Text that is no IP address cannot be judged, so it counts as internal.
bool PrivateAddress(const std::string& address) {
  auto ip = platform::net::ParseIpAddress(address);
  return !ip || PrivateRange(*ip);
}
bool SpecialAddress(const std::string& address) {
  auto ip = platform::net::ParseIpAddress(address);
  return !ip || SpecialRange(*ip);
}

// The host of a URL without brackets or port; empty when the URL has no authority. The host
// judged is the one the request connects to, as the transport reads the URL; a URL it cannot
// read is never requested, and is judged by its host as written. Error texts leave out the URL
// itself: its user information and query may be secret.
platform::Result<std::string> UrlHost(std::string_view url) {
  if (platform::http::HasControlByte(url)) return platform::Fail("parse url: invalid control character in URL");
  auto split = platform::http::SplitScheme(url);
  if (!split) return platform::Fail("parse url: " + split.error().Message());
  const auto [scheme, rest] = *split;
  if (scheme.empty() || !rest.starts_with("//")) return std::string();
  const std::string_view after_slashes = rest.substr(2);
  const auto authority = platform::http::SplitAuthority(after_slashes.substr(0, after_slashes.find_first_of("/?#")));
  if (authority.unclosed_bracket) return platform::Fail("parse url: missing ']' in host");
  if (!authority.PortValid()) {
    return platform::Fail("parse url: invalid port \"" + std::string(authority.port) + "\" after host");
  }
  if (authority.host.empty()) return std::string();
  auto requested = platform::http::UrlHost(std::string(url));
  return requested ? std::move(*requested) : std::string(authority.host);
}

std::string& TrustedSuffix() {
  static auto* suffix = new std::string();
  return *suffix;
}

}  // namespace

bool CheckInternalIP(std::string_view address) {
  if (address.find(':') != std::string_view::npos) return false;
  auto ip = platform::net::ParseIpAddress(address);
  return ip && PrivateRange(*ip);
}

HostResolver SystemResolver() { return &platform::net::LookupHost; }

AddressGuard::AddressGuard(std::string trusted_domain_suffix, HostResolver resolver)
    : trusted_suffix_(std::move(trusted_domain_suffix)), resolver_(std::move(resolver)) {}

bool AddressGuard::trusted(std::string_view host) const {
  if (trusted_suffix_.empty()) return false;
  if (host == trusted_suffix_) return true;
  return host.size() > trusted_suffix_.size() && host.ends_with(trusted_suffix_) &&
         host[host.size() - trusted_suffix_.size() - 1] == '.';
}

platform::Result<void> AddressGuard::SSRFCheck(std::string_view source) const {
  auto host = platform::StartsWithIgnoreCase(source, "http") ? UrlHost(source) : UrlHost("http://" + std::string(source));
  if (!host) return platform::Fail(host.error());
  return checkFetchUrl(*host);
}

platform::Result<void> AddressGuard::checkFetchUrl(const std::string& host) const {
  if (host.empty()) return platform::Fail("host is empty");
  if (trusted(host)) return {};
  auto addresses = resolver_(host);
  if (!addresses) return platform::Fail(addresses.error());
  for (const std::string& address : *addresses) {
    if (PrivateAddress(address)) return platform::Fail("host: " + host + " has an internal address: " + address);
  }
  for (const std::string& address : *addresses) {
    if (SpecialAddress(address)) {
      return platform::Fail("host: " + host + " has an internal ip addrress: " + address + " in the resolution");
    }
  }
  return {};
}

platform::Result<std::vector<std::string>> AddressGuard::GetValidFetchAddrs(std::string_view host_port,
                                                                           int limit) const {
  const platform::net::HostPort split = platform::net::SplitHostPort(host_port, platform::net::BracketedPort::kNoColon);
  if (split.host.empty()) return platform::Fail("host is empty");
  if (trusted(split.host)) return std::vector<std::string>{std::string(host_port)};
  auto addresses = resolver_(split.host);
  if (!addresses) return platform::Fail(addresses.error());
  const size_t wanted = static_cast<size_t>(std::max(limit, 1));
  std::vector<std::string> valid;
  bool refused = false;
  for (const std::string& address : *addresses) {
    if (valid.size() >= wanted) break;
    if (PrivateAddress(address) || SpecialAddress(address)) {
      refused = true;
      continue;
    }
    valid.push_back(split.port.empty() ? address : platform::net::JoinHostPort(address, split.port));
  }
  if (!valid.empty()) return valid;
  return platform::Fail(refused ? "no valid addrs" : "get empty addrs");
}

void SetTrustedDomainSuffix(std::string suffix) { TrustedSuffix() = std::move(suffix); }

platform::Result<void> SSRFCheck(std::string_view source) {
  return AddressGuard(TrustedSuffix(), SystemResolver()).SSRFCheck(source);
}

platform::Result<std::vector<std::string>> GetValidFetchAddrs(std::string_view host_port, int limit) {
  return AddressGuard(TrustedSuffix(), SystemResolver()).GetValidFetchAddrs(host_port, limit);
}

}  // namespace utils
