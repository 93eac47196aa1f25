#pragma once

// agent.conf as an end-to-end test writes it: a working configuration with short intervals,
// changed key by key.

#include <string>
#include <utility>
#include <vector>

namespace fakes {

class AgentConf {
 public:
  // Every section with the keys a run needs; logs and data under dir, the task service on
  // rpcPort, the master at masterEndpoint under the fake master's default path, and a
  // SecurityToken of its own, drawn at random.
  AgentConf(const std::string& dir, int rpcPort, const std::string& masterEndpoint);

  // Replaces every value of section.key (adds the key when missing).
  AgentConf& Set(const std::string& section, const std::string& key, const std::string& value);
  // Adds one more value to the multi-valued section.key.
  AgentConf& Add(const std::string& section, const std::string& key, const std::string& value);
  AgentConf& Remove(const std::string& section, const std::string& key);
  // The last value of section.key; empty when it has none.
  std::string Get(const std::string& section, const std::string& key) const;

  std::string Render() const;

 private:
  struct Entry {
    std::string section;
    std::string key;
    std::string value;
  };
  std::vector<Entry> entries_;
};

}  // namespace fakes
