#include "guardedhttp/address.h"

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace guardedhttp {
namespace {

struct ParsedIP {
  bool v4 = false;  // also true for IPv4-mapped IPv6
  std::array<uint8_t, 16> bytes{};
  const uint8_t* v4_bytes() const { return bytes.data() + 12; }
};

bool Parse(std::string_view text, ParsedIP& ip) {
  const std::string s(text);
  in_addr a4{};
  if (inet_pton(AF_INET, s.c_str(), &a4) == 1) {
    ip.v4 = true;
    ip.bytes[10] = ip.bytes[11] = 0xff;
    std::memcpy(ip.bytes.data() + 12, &a4, 4);
    return true;
  }
  in6_addr a6{};
  if (inet_pton(AF_INET6, s.c_str(), &a6) != 1) return false;
  std::memcpy(ip.bytes.data(), &a6, 16);
  static constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  ip.v4 = std::memcmp(ip.bytes.data(), kMappedPrefix, 12) == 0;
  return true;
}

bool IsPrivateV4(const uint8_t* b) {
  if (b[0] == 127) return true;                                                    // loopback
  if (b[0] == 169 && b[1] == 254) return true;                                     // link-local
  if (b[0] == 255 && b[1] == 255 && b[2] == 255 && b[3] == 255) return true;       // broadcast
  if (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0) return true;               // unspecified
  if (b[0] == 10) return true;
  if (b[0] == 172 && (b[1] & 0xf0) == 16) return true;
  if (b[0] == 192 && b[1] == 168) return true;
  if (b[0] == 100 && (b[1] & 0xc0) == 64) return true;
  return b[0] == 192 && b[1] == 0 && b[2] == 0;
}

bool IsPrivateV6(const std::array<uint8_t, 16>& b) {
  static constexpr std::array<uint8_t, 16> kUnspecified{};
  std::array<uint8_t, 16> loopback{};
  loopback[15] = 1;
  if (b == loopback) return true;
  // Connecting to the unspecified address reaches this host, like loopback does.
  if (b == kUnspecified) return true;
  return b[0] == 0xfe && (b[1] & 0xc0) == 0x80;  // link-local unicast fe80::/10
}

}  // namespace

platform::Result<bool> isPrivateIP(std::string_view text) {
  ParsedIP ip;
  if (!Parse(text, ip)) return platform::Fail(std::string(text) + " is not a valid IP address");
  return ip.v4 ? IsPrivateV4(ip.v4_bytes()) : IsPrivateV6(ip.bytes);
}

bool IsIPLiteral(std::string_view text) {
  ParsedIP ip;
  return Parse(text, ip);
}

HostPort SplitHostPort(std::string_view address) {
  if (address.starts_with('[')) {
    const size_t close = address.find(']');
    if (close != std::string_view::npos && close + 1 < address.size() && address[close + 1] == ':') {
      return {std::string(address.substr(1, close - 1)), std::string(address.substr(close + 2))};
    }
    return {std::string(address), ""};
  }
  const size_t colon = address.find(':');
  if (colon == std::string_view::npos || address.find(':', colon + 1) != std::string_view::npos) {
    return {std::string(address), ""};
  }
  return {std::string(address.substr(0, colon)), std::string(address.substr(colon + 1))};
}

std::string JoinHostPort(std::string_view host, std::string_view port) {
  std::string out;
  if (host.find(':') != std::string_view::npos) {
    out.append("[").append(host).append("]");
  } else {
    out.append(host);
  }
  return out.append(":").append(port);
}

}  // namespace guardedhttp
