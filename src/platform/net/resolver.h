#pragma once

#include <netdb.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/error.h"

namespace platform::net {

// The addresses `host` resolves to, as text, in the resolver's order and each once; an IP
// literal gives itself. A name without IPv4 or IPv6 addresses gives none. Fails with
// "lookup HOST: REASON".
Result<std::vector<std::string>> LookupHost(const std::string& host);

struct AddrInfoDeleter {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};
using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoDeleter>;

// The socket addresses to bind or connect a TCP socket of host:port to. An address literal is
// taken as it is, whatever addresses the host has configured; a name resolves only to the
// families the host can reach. Fails with "lookup HOST: REASON".
Result<AddrInfoList> ResolveTcp(const std::string& host, int port);

}  // namespace platform::net
