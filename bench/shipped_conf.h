#pragma once

#include <string>

#include "agent/config.h"

namespace bench {

// An agent.conf read as the agent reads it at start, before its start-up checks (so
// BandWidth is still in Mbit/s); ends this process when the file cannot be read.
agent::Configure ReadAgentConf(const std::string& path);

}  // namespace bench
