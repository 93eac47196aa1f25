/*
 * Reads an agent config with the agent's own spec and exits with status 2 and the reader's message
 * when reading fails.
 */
#include "bench/shipped_conf.h"

#include <cstdio>
#include <cstdlib>

#include "cfgfile/read.h"

namespace bench {

agent::Configure ReadAgentConf(const std::string& path) {
  agent::Configure cfg;
  if (auto read = cfgfile::ReadFileInto(cfg, path, agent::ConfigureSpec()); !read) {
    std::fprintf(stderr, "cannot read %s: %s\n", path.c_str(), read.error().Message().c_str());
    std::exit(2);
  }
  return cfg;
}

}  // namespace bench
