#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform::net {

struct HostPort {
  std::string host;
  std::string port;  // empty when the text had none
};

// What may follow "[v6]:" for the text to count as a bracketed host and its port.
enum class BracketedPort {
  // Anything: the dial steps split "ip:port" texts that they joined themselves.
  kAny,
  // No further ':'. The fetch-address guard splits text it is handed; text it cannot split
  // cleanly stays whole, is looked up as a name, and fails there.
  kNoColon,
};

// "host:port" and "[v6]:port" split in two. Text without a colon, with more than one outside
// brackets (a bare IPv6 address) or with brackets not followed by ":" is all host.
HostPort SplitHostPort(std::string_view address, BracketedPort bracketed = BracketedPort::kAny);

// A host and a port that must both be there.
struct DialAddress {
  std::string host;  // without the brackets of an IPv6 literal
  int port = 0;
};

// "host:port" split at its last ':', "[v6]:port" alike; the port is a number from 1 to 65535.
// Fails with "address ADDRESS: missing port in address" or "address ADDRESS: invalid port".
Result<DialAddress> ParseDialAddress(std::string_view address);

// A host holding ":" (an IPv6 literal) in square brackets, any other as it is.
std::string BracketedHost(std::string_view host);
// BracketedHost(host), ":" and the port.
std::string JoinHostPort(std::string_view host, std::string_view port);
std::string JoinHostPort(std::string_view host, int port);

}  // namespace platform::net
