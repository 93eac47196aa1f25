#pragma once

// The configuration reload: re-reads agent.conf while the process runs and takes over only
// the flow-control values, the report limits and the worker's byte and memory totals.

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>

#include "agent/config.h"
#include "common/task_manager.h"

namespace agent {

// Where a reload puts the values it takes over besides the running configuration.
struct ReloadTargets {
  common::TaskManager* taskManager = nullptr;     // agent role: total and bucket quotas
  std::function<void(int64_t)> loadBandWidth;     // worker role: bytes in flight
  std::function<void(int64_t)> loadMaxMemUsed;    // worker role: memory budget in bytes
};

class ConfReloader {
 public:
  ConfReloader(Configure& running, ReloadTargets targets) : running_(running), targets_(std::move(targets)) {}

  // Waits firstWait, then reloads every interval until stop is requested.
  void Run(const std::string& path, std::chrono::milliseconds firstWait, std::chrono::milliseconds interval,
           std::stop_token stop);

  // One reload of the file at path; false when it could not be read, which changes nothing.
  bool ReloadOnce(const std::string& path);

  // The two steps of a good read; each returns true when it applied the fresh values. A
  // refusal names the value where `where` says the file set it.
  bool loadFlowControl(const Configure& fresh, const cfgfile::Positions& where = {});
  bool loadClientFlowControl(const Configure& fresh);

 private:
  bool installFlowControl(const Configure& fresh, const cfgfile::Positions& where);
  void takeOverPositive(const char* logFormat, int64_t fresh, int64_t& running);

  Configure& running_;
  ReloadTargets targets_;
};

}  // namespace agent
