/*
 * Turns the vetted candidates of the guarded dial step into the addresses actually dialled, one
 * dial per candidate.
 */
#include "guardedhttp/dial.h"

#include <charconv>

#include "guardedhttp/address.h"

namespace guardedhttp {

std::vector<std::string> DialCandidates(const std::vector<std::string>& candidates, int port,
                                        const platform::http::DialStep& dial) {
  std::vector<std::string> ips;
  for (const std::string& candidate : candidates) {
    const HostPort split = SplitHostPort(candidate);
    int candidate_port = port;
    std::from_chars(split.port.data(), split.port.data() + split.port.size(), candidate_port);
    auto dialled = dial(split.host, candidate_port);
    if (dialled) ips.insert(ips.end(), dialled->begin(), dialled->end());
  }
  return ips;
}

}  // namespace guardedhttp
