#include "guardedhttp/address.h"

#include <array>
#include <cstdint>

#include "platform/net/ip_address.h"

namespace guardedhttp {
namespace {

// The guarded client's own ranges, kept apart from utils/address_guard.cc's on purpose (see
// there): the two guards answer different callers.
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
  const auto ip = platform::net::ParseIpAddress(text);
  if (!ip) return platform::Fail(std::string(text) + " is not a valid IP address");
  return ip->IsV4() ? IsPrivateV4(ip->V4()) : IsPrivateV6(ip->bytes);
}

bool IsIPLiteral(std::string_view text) { return platform::net::ParseIpAddress(text).has_value(); }

}  // namespace guardedhttp
