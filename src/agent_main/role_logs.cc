/*
 * Sets up the agent and worker loggers from the [Log] section of agent::Cfg. For each role it
 * first sets that logging library's buffer length and non-blocking mode, then initializes it with
 * the role name, level, absolute log directory, hourly rotation and the backup count.
 */
#include "agent_main/role_logs.h"

#include <algorithm>
#include <climits>
#include <string>

#include "agent/config.h"
#include "logging/agentlog/log.h"
#include "logging/workerlog/log.h"
#include "utils/file_util.h"

namespace agent_main {
namespace {

constexpr int kLogBufferLength = 10240;
constexpr const char* kRotateHourly = "H";

// By its absolute name, so that an error opening a log file says where it was looked for.
std::string LogDirectory() { return utils::AbsolutePath(agent::Cfg.Log.LogPath); }

// LogSave is clamped into int range before narrowing, so a value beyond it keeps the nearest bound
// instead of wrapping: 3000000000 becomes 2147483647.
int BackupCount() {
  return static_cast<int>(std::clamp<int64_t>(agent::Cfg.Log.LogSave, INT_MIN, INT_MAX));
}

}  // namespace

platform::Result<void> SetUpAgentLog() {
  agentlog::logcore::LogBufferLength = kLogBufferLength;
  // With blocking off, a full buffer drops the record rather than stalling the thread that logs
  // it.
  agentlog::logcore::LogWithBlocking = false;
  // Only the agent's log gets this format; the worker's keeps its library's own.
  agentlog::logcore::LogFormat = "[%t %d] [%L] %M";
  const auto& log = agent::Cfg.Log;
  return agentlog::log::Init("agent", log.LogLevel, LogDirectory(), false, kRotateHourly, BackupCount());
}

platform::Result<void> SetUpWorkerLog() {
  workerlog::logcore::LogBufferLength = kLogBufferLength;
  workerlog::logcore::LogWithBlocking = false;
  const auto& log = agent::Cfg.Log;
  return workerlog::log::Init("worker", log.LogLevel, LogDirectory(), false, kRotateHourly, BackupCount());
}

}  // namespace agent_main
