#pragma once

// Names of this process that the agent role's JSON records carry.

#include <string>
#include <string_view>

namespace agentlog::logcore {

// The host's name, read once; empty when it cannot be read.
const std::string& hostName();

// The program's name: the base name of its path at start, until the set-up names it.
std::string Program();
void SetProgram(std::string_view name);

}  // namespace agentlog::logcore
