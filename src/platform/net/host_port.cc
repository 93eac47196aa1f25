/*
 * Splits and joins host and port text for dialing and address checks. SplitHostPort never fails
 * and falls back to an all-host result, while ParseDialAddress demands a numeric port from 1 to
 * 65535. JoinHostPort writes text that ParseDialAddress splits back, e.g. "[::1]:443".
 */
#include "platform/net/host_port.h"

#include <charconv>

namespace platform::net {

HostPort SplitHostPort(std::string_view address, BracketedPort bracketed) {
  if (address.starts_with('[')) {
    const size_t close = address.find(']');
    // With kNoColon, "[::1]:80:1" stays whole; with kAny it gives host "::1" and port "80:1".
    if (close != std::string_view::npos && close + 1 < address.size() && address[close + 1] == ':' &&
        (bracketed == BracketedPort::kAny || address.find(':', close + 2) == std::string_view::npos)) {
      return {std::string(address.substr(1, close - 1)), std::string(address.substr(close + 2))};
    }
    // Brackets not followed by ':' leave the text whole with its brackets: "[::1]" gives host
    // "[::1]".
    return {std::string(address), ""};
  }
  const size_t colon = address.find(':');
  if (colon == std::string_view::npos || address.find(':', colon + 1) != std::string_view::npos) {
    return {std::string(address), ""};
  }
  return {std::string(address.substr(0, colon)), std::string(address.substr(colon + 1))};
}

Result<DialAddress> ParseDialAddress(std::string_view address) {
  // The split is at the last colon, so "[::1]:443" gives "[::1]" and 443, and even "::1:443" reads
  // as host "::1" with port 443.
  const size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) {
    return Fail("address " + std::string(address) + ": missing port in address");
  }
  std::string_view host = address.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string_view port_text = address.substr(colon + 1);
  int port = 0;
  const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // The whole port text must be digits in range, so "0", "80x", "" and "65536" all fail.
  if (ec != std::errc() || end != port_text.data() + port_text.size() || port <= 0 || port > 65535) {
    return Fail("address " + std::string(address) + ": invalid port");
  }
  return DialAddress{std::string(host), port};
}

std::string BracketedHost(std::string_view host) {
  if (host.find(':') == std::string_view::npos) return std::string(host);
  std::string out;
  out.reserve(host.size() + 2);
  return out.append("[").append(host).append("]");
}

std::string JoinHostPort(std::string_view host, std::string_view port) {
  return BracketedHost(host).append(":").append(port);
}

std::string JoinHostPort(std::string_view host, int port) { return JoinHostPort(host, std::to_string(port)); }

}  // namespace platform::net
