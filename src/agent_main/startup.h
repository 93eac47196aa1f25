#pragma once

// The start-up steps both roles share, each ending the process through abnormalExit on a
// fatal error after printing its message to standard output.

#include <string>

#include "agent/config.h"
#include "cfgfile/positions.h"

namespace agent_main {

// <confRoot>/agent.conf, cleaned lexically; the reload loop reads the same path.
std::string ConfigPath(const std::string& confRoot);

// Reads the file at path into agent::Cfg and runs its start-up checks; returns where the file
// set each key, for the worker role's checks.
cfgfile::Positions LoadConfiguration(const std::string& path);

// Installs the key-field decryption key (the PEM file RsaPrivateKeyPath names) and the
// address guard's trusted domain suffix, once, before either role starts.
void InstallSharedSettings(const agent::Configure& cfg);

}  // namespace agent_main
