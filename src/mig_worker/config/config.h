#pragma once

// config/: the worker's configuration (Cfg) and the check that normalises it before anything
// reads it. Uses budget/ only.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/http_cfg.h"
#include "mig_worker/budget/host_memory.h"
#include "platform/error.h"

namespace worker {

struct ServerCfg {
  std::string LogPath;
  std::string LogLevel;
  int64_t LogSave = 0;
  int64_t MaxCpus = 0;
};

using common::HTTPCfg;

struct WorkerCfg {
  std::string MigrationServer;  // host:port of the agent's task service
  int64_t ShutdownTimeout = 0;
  int64_t RenewTaskInterval = 0;
  int64_t RPCRequestInterval = 0;      // milliseconds
  int64_t RPCFreeRequestInterval = 0;  // milliseconds
  int64_t MaxConcurrency = 0;
  std::string BandWidthType;
  int64_t MemoryPercentage = 0;
  int64_t MaxBandWidth = 0;  // Mbit/s as filled, bytes after CheckValid
  int64_t MaxTasks = 0;
  int64_t MaxRetry = 0;
  std::string SecurityToken;
  int64_t ConfAutoLoadInterval = 0;
  bool IsCheckInternalIP = false;
  std::vector<std::string> InternalAccessWhites;
  int64_t MemUsedThreshHold = 0;  // GiB as filled, bytes after CheckValid
  int64_t MaxMemUsed = 0;         // GiB as filled, bytes after CheckValid
};

struct MigrationCfg {
  int64_t MultiMaxConcurrency = 0;
  int64_t BlockSize = 0;  // bytes
};

// How a refusal names a field of the record: by default its own name in quotes; the process
// entry names the key of agent.conf that fills it, where the file set it.
using FieldName = std::function<std::string(std::string_view field)>;
std::string QuotedField(std::string_view field);

struct Configure {
  ServerCfg Server;
  HTTPCfg HTTP;
  WorkerCfg Worker;
  MigrationCfg Migration;

  // Creates the log directory, corrects the level and thread count, converts bandwidth and
  // memory values to bytes, and refuses sizes and counts the worker cannot run with, a task
  // service without a host, and a MemUsedThreshHold that the host's memory (as `host_memory`
  // reads it) can never exceed, naming the field as `name` does. Reports on standard output,
  // since no logger exists yet.
  platform::Result<void> CheckValid(
      const std::function<platform::Result<int64_t>()>& host_memory = &ReadTotalMemory,
      const FieldName& name = QuotedField);
};

// The worker configuration: filled by the process entry, normalised by CheckValid, and only
// read once worker threads run.
extern Configure Cfg;

}  // namespace worker
