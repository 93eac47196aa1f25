#include "platform/net/ip_address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/net/socket_address.h"

namespace platform::net {
namespace {

constexpr std::array<uint8_t, 12> kMappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

}  // namespace

bool IpAddress::IsV4() const { return std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), bytes.begin()); }

std::optional<IpAddress> ParseIpAddress(std::string_view text) {
  // inet_pton needs a NUL-terminated string, which a string_view does not promise.
  const std::string terminated(text);
  IpAddress ip;
  in_addr v4{};
  if (inet_pton(AF_INET, terminated.c_str(), &v4) == 1) {
    std::copy(kMappedPrefix.begin(), kMappedPrefix.end(), ip.bytes.begin());
    std::memcpy(ip.bytes.data() + 12, &v4, 4);
    return ip;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, terminated.c_str(), &v6) != 1) return std::nullopt;
  std::memcpy(ip.bytes.data(), &v6, 16);
  return ip;
}

std::optional<std::string> CanonicalIpText(std::string_view text) {
  const auto ip = ParseIpAddress(text);
  if (!ip) return std::nullopt;
  // Only an IPv6 literal holds a colon.
  if (text.find(':') != std::string_view::npos) return IpText(AF_INET6, ip->bytes.data());
  // Text without a colon parsed as IPv4, so V4() points at its four bytes.
  return IpText(AF_INET, ip->V4());
}

}  // namespace platform::net
