/*
 * Maps the agent's configuration record onto the worker's. agentCfg2WorkerCfg copies the [Log]
 * values, MaxCpus, the [Worker] values and the token into worker::Configure, and fixes the
 * worker-only options to constants. AgentConfKeyOf lets the worker's CheckValid name a refused
 * field by the agent.conf key that filled it, using the positions recorded while reading. The
 * field-to-key table here must stay in step with those assignments, or refusals name the wrong
 * key.
 */
#include "agent_main/worker_config.h"

#include <string_view>
#include <utility>

#include "platform/sprintf.h"

namespace agent_main {
namespace {

// The section and key of agent.conf that fill a field of the worker's record (as
// agentCfg2WorkerCfg below maps them).
std::pair<std::string_view, std::string_view> AgentConfKey(std::string_view field) {
  // Any field not listed falls through to [Worker] under the same name, so BlockSize maps to
  // [Worker] BlockSize. Fields fixed to constants, such as BandWidthType, land there too, although
  // no key sets them.
  if (field == "LogPath" || field == "LogLevel" || field == "LogSave") return {"Log", field};
  if (field == "MaxCpus" || field == "SecurityToken") return {"Agent", field};
  if (field == "MigrationServer") return {"Worker", "AgentServer"};
  if (field == "MaxTasks") return {"Worker", "RPCRequestMaxTasks"};
  if (field == "MaxRetry") return {"Worker", "MigrateMaxRetryTimes"};
  return {"Worker", field};
}

}  // namespace

worker::FieldName AgentConfKeyOf(const cfgfile::Positions& where) {
  // `where` is captured by reference, hence the lifetime rule in the header.
  return [&where](std::string_view field) {
    const auto [section, key] = AgentConfKey(field);
    return where.Name(section, key);
  };
}

worker::Configure agentCfg2WorkerCfg(const agent::Configure& agent) {
  const agent::WorkerCfg& w = agent.Worker;
  worker::Configure cfg;
  cfg.Server = worker::ServerCfg{
      .LogPath = agent.Log.LogPath,
      .LogLevel = agent.Log.LogLevel,
      .LogSave = agent.Log.LogSave,
      .MaxCpus = agent.Agent.MaxCpus,
  };
  cfg.HTTP = w.HTTP;
  cfg.Worker = worker::WorkerCfg{
      .MigrationServer = platform::Sprintf("%s:%d", w.AgentServer, agent.Agent.RPCServerListenPort),
      .ShutdownTimeout = w.ShutdownTimeout,
      .RenewTaskInterval = w.RenewTaskInterval,
      .RPCRequestInterval = w.RPCRequestInterval,
      .RPCFreeRequestInterval = w.RPCFreeRequestInterval,
      .MaxConcurrency = w.MaxConcurrency,
      .BandWidthType = "absolute",
      .MemoryPercentage = 0,
      .MaxBandWidth = w.MaxBandWidth,
      .MaxTasks = w.RPCRequestMaxTasks,
      .MaxRetry = w.MigrateMaxRetryTimes,
      .SecurityToken = agent.Agent.SecurityToken,
      .ConfAutoLoadInterval = 0,
      .IsCheckInternalIP = false,
      .InternalAccessWhites = {},
      .MemUsedThreshHold = w.MemUsedThreshHold,
      .MaxMemUsed = w.MaxMemUsed,
  };
  cfg.Migration = worker::MigrationCfg{
      .MultiMaxConcurrency = w.MultiMaxConcurrency,
      .BlockSize = w.BlockSize,
  };
  return cfg;
}

}  // namespace agent_main
