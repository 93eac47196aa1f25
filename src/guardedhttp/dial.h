#pragma once

#include <string>
#include <vector>

#include "platform/http/transport.h"

namespace guardedhttp {

// Runs `dial` for each candidate ("host:port", or a bare host that takes `port`) in order
// and returns every address the successful ones gave; candidates that fail are skipped.
std::vector<std::string> DialCandidates(const std::vector<std::string>& candidates, int port,
                                        const platform::http::DialStep& dial);

}  // namespace guardedhttp
