/*
 * Supplies the default DialStep from the system lookup, turning a failed or empty lookup into a
 * "dial tcp" error; the port is ignored.
 */
#include "platform/http/transport.h"
#include "platform/net/resolver.h"

namespace platform::http {

Result<std::vector<std::string>> ResolveWithSystem(const std::string& host, int) {
  auto addresses = net::LookupHost(host);
  if (!addresses) return Fail("dial tcp: " + addresses.error().Message());
  if (addresses->empty()) return Fail("dial tcp: lookup " + host + ": no such host");
  return addresses;
}

}  // namespace platform::http
