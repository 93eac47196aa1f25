/*
 * Resolves hosts through getaddrinfo, holding each result list in AddrInfoList so freeaddrinfo
 * runs however the caller leaves. LookupHost turns the list into distinct address texts, while
 * ResolveTcp hands the list itself on for a TCP socket. Both fail with the text LookupError
 * builds.
 */
#include "platform/net/resolver.h"

#include <algorithm>

#include "platform/net/socket_address.h"

namespace platform::net {
namespace {

// getaddrinfo's result code, with the list in `list` when it is 0.
int GetAddrInfo(const std::string& host, const char* service, int flags, AddrInfoList& list) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(host.c_str(), service, &hints, &found);
  if (rc == 0) list.reset(found);
  return rc;
}

std::string LookupError(const std::string& host, int rc) { return "lookup " + host + ": " + gai_strerror(rc); }

}  // namespace

Result<std::vector<std::string>> LookupHost(const std::string& host) {
  AddrInfoList list;
  if (const int rc = GetAddrInfo(host, nullptr, 0, list); rc != 0) return Fail(LookupError(host, rc));
  std::vector<std::string> addresses;
  for (const addrinfo* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
    std::string text = SocketAddressText(ai->ai_addr);
    // Entries with no text and repeats are skipped, and first-seen order is kept: two entries for
    // one address give it once.
    if (!text.empty() && std::find(addresses.begin(), addresses.end(), text) == addresses.end()) {
      addresses.push_back(std::move(text));
    }
  }
  return addresses;
}

Result<AddrInfoList> ResolveTcp(const std::string& host, int port) {
  const std::string service = std::to_string(port);
  AddrInfoList list;
  int rc = GetAddrInfo(host, service.c_str(), AI_NUMERICHOST, list);
  // Only EAI_NONAME, given by a name rather than a literal, retries, and AI_ADDRCONFIG then limits
  // the name to the host's configured families.
  if (rc == EAI_NONAME) rc = GetAddrInfo(host, service.c_str(), AI_ADDRCONFIG, list);
  if (rc != 0) return Fail(LookupError(host, rc));
  return list;
}

}  // namespace platform::net
