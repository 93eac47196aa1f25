#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::net {

// The 16 bytes of an IP literal: IPv6 as written, IPv4 in its IPv4-mapped form
// (::ffff:a.b.c.d), so that an address judges the same whichever way it was written.
struct IpAddress {
  std::array<uint8_t, 16> bytes{};

  // IPv4, or IPv4-mapped IPv6.
  bool IsV4() const;
  // The four bytes of the IPv4 address; meaningful when IsV4().
  const uint8_t* V4() const { return bytes.data() + 12; }
};

// The address an IPv4 (dotted quad) or IPv6 literal names; nullopt for any other text.
std::optional<IpAddress> ParseIpAddress(std::string_view text);

// The canonical text of an IP literal in the family it was written in ("::FFFF:1.2.3.4" gives
// "::ffff:1.2.3.4", not "1.2.3.4"), as a socket address of that family shows it; nullopt for
// any other text.
std::optional<std::string> CanonicalIpText(std::string_view text);

}  // namespace platform::net
