#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/http/transport.h"

namespace worker {

// The addresses a new connection to "host:port" may try (utils::GetValidFetchAddrs when
// internal addresses are refused).
using CandidateStep = std::function<platform::Result<std::vector<std::string>>(const std::string& address)>;

// The dial step of the worker's transport: picks the candidate addresses, then resolves each
// with `resolve`, keeping the order. With no address left the connection fails with a text
// that names the candidates.
platform::http::DialStep WorkerDialStep(CandidateStep candidates, platform::http::DialStep resolve);

// The candidate step for the worker's settings: vetted addresses (at most `max_addrs`) when
// `check_internal_ip` is set, else the address itself.
CandidateStep WorkerCandidates(bool check_internal_ip, int max_addrs);

}  // namespace worker
