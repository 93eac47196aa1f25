/*
 * Builds the transport's dial step: a candidate step turns "host:port" into addresses, vetted or
 * passed through, and each is then resolved to IPs for the connection.
 */
#include "mig_worker/setup/worker_dial.h"

#include <utility>

#include "guardedhttp/dial.h"
#include "logging/workerlog/log.h"
#include "platform/net/host_port.h"
#include "platform/sprintf.h"
#include "utils/address_guard.h"

namespace worker {

CandidateStep WorkerCandidates(bool check_internal_ip, int max_addrs) {
  if (!check_internal_ip) {
    return [](const std::string& address) -> platform::Result<std::vector<std::string>> {
      return std::vector<std::string>{address};
    };
  }
  // With checking on, candidates come from utils::GetValidFetchAddrs, capped at max_addrs.
  return [max_addrs](const std::string& address) { return utils::GetValidFetchAddrs(address, max_addrs); };
}

platform::http::DialStep WorkerDialStep(CandidateStep candidates, platform::http::DialStep resolve) {
  return [candidates = std::move(candidates), resolve = std::move(resolve)](
             const std::string& host, int port) -> platform::Result<std::vector<std::string>> {
    const std::string address = platform::net::JoinHostPort(host, port);
    auto raddrs = candidates(address);
    // A candidate error ends the dial with that error, before any resolution.
    if (!raddrs) return platform::Fail(raddrs.error());
    workerlog::log::Logger.Debug("network=%s addr=%s raddrs=%+v", "tcp", address, *raddrs);
    const std::vector<std::string> ips = guardedhttp::DialCandidates(*raddrs, port, resolve);
    // An empty list after resolution fails the connection, naming the candidates tried.
    if (ips.empty()) {
      return platform::Fail(platform::Sprintf(
          "connect to %s via %+v failed, perhaps the URL is an internal network resource", address, *raddrs));
    }
    return ips;
  };
}

}  // namespace worker
