#pragma once

// The agent configuration record: one member record per section of agent.conf, one field
// per key. The key names are the field names, matched without regard to case.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cfgfile/read.h"
#include "cfgfile/record.h"
#include "common/http_cfg.h"
#include "platform/error.h"
#include "platform/record_fields.h"

namespace agent {

struct ReloadTargets;

struct AccountCfg {
  std::string AccessKeyID;
  std::string SecretAccessKey;
};

struct LogCfg {
  std::string LogPath;
  std::string LogLevel;
  int64_t LogSave = 0;
};

struct ServerCfg {
  std::string Host;
  std::string Path;
};

struct AgentCfg {
  std::string Type;
  bool MixWoker = false;
  int64_t MaxCpus = 0;
  int64_t RPCServerListenPort = 0;
  int64_t RequestTaskInterval = 0;
  int64_t UpdateTaskInterval = 0;
  int64_t DispatchConcurrency = 0;
  std::vector<std::string> MigrationTaskList;
  int64_t LocalBufferTaskSize = 0;
  int64_t OnlineTaskMaxNum = 0;
  int64_t TaskExpireTime = 0;
  int32_t DispatchMaxRetryTimes = 0;
  std::string SecurityToken;
  std::string DataPath;
  std::string SrcInternalEndpoint;
  std::string DstInternalEndpoint;
  // Reloaded while other threads run: read with LoadShared.
  int64_t TaskUpdateMaxFailedNum = 0;
  int64_t StopGenWhenMaxRetry = 0;
  int64_t ConfAutoLoadInterval = 0;
  int64_t FileSystemMaxCountPerfile = 0;
  std::string AgentTempBucketEndpoint;
  std::string RsaPrivateKeyPath;
};

// Read by the process entry into the worker's own configuration record.
struct WorkerCfg {
  std::string AgentServer;
  int64_t ShutdownTimeout = 0;
  int64_t RenewTaskInterval = 0;
  int64_t RPCRequestInterval = 0;
  int64_t RPCFreeRequestInterval = 0;
  int64_t MaxConcurrency = 0;
  int64_t MaxBandWidth = 0;  // Mbit/s
  int64_t RPCRequestMaxTasks = 0;
  int64_t MigrateMaxRetryTimes = 0;
  int64_t MultiMaxConcurrency = 0;
  int64_t BlockSize = 0;
  // The keys of the worker's HTTP transport, in this section of the file.
  common::HTTPCfg HTTP;
  int64_t MaxMemUsed = 0;         // GiB
  int64_t MemUsedThreshHold = 0;  // GiB
  std::string TrustedDomainSuffix;
};

struct FlowControlCfg {
  // Reloaded while other threads run: read with LoadShared.
  int64_t QPS = 0;
  int64_t BandWidth = 0;  // Mbit/s in the file, bytes per second after CheckValid
  int64_t FlowControlInterval = 0;
  std::vector<std::string> BucketFlowControl;  // bucket:qps:bandwidth:interval

  RECORD_FIELDS(QPS, BandWidth, FlowControlInterval, BucketFlowControl)
  RECORD_DUMPED_AS("agent.FlowControlCfg")
};

struct Configure {
  AccountCfg Account;
  LogCfg Log;
  ServerCfg Server;
  AgentCfg Agent;
  WorkerCfg Worker;
  FlowControlCfg FlowControl;

  // The start-up checks and defaults; prints its corrections and refusals on standard
  // output, since no logger exists yet. Runs once, before any other thread starts. A refusal
  // names the key and where `where` says the file set it.
  platform::Result<void> CheckValid(const cfgfile::Positions& where = {});

  // The reload loop (see autoload.h): re-reads the file at path after 60 s and then every
  // ConfAutoLoadInterval seconds, handing what it takes over to targets; never returns while
  // the interval is positive. The process entry passes DefaultTaskManager() and the worker's
  // LoadFlowControl and LoadMaxMemUsed.
  void AutoLoad(const std::string& path, ReloadTargets targets);
};

// The first [FlowControl] value that a budget cannot run with, named where the file set it,
// with the value: a negative QPS, BandWidth or FlowControlInterval or a bucket entry with a
// negative number; with zeroRefused (a reload, which keeps the running budget instead) also a
// total of 0. None when every value can run.
struct RefusedBudget {
  std::string named;  // e.g. `agent.conf:156:1: [FlowControl] "QPS" 0`
  bool bucketEntry = false;
};
std::optional<RefusedBudget> FirstRefusedBudget(const FlowControlCfg& flow, bool zeroRefused,
                                               const cfgfile::Positions& where = {});

// The start-up warning of budgets that admit nothing (QPS or BandWidth 0, as a missing key
// or section leaves them) or limit nothing (FlowControlInterval 0); empty when they do both.
std::string FlowControlWarning(const FlowControlCfg& flow);

// Where the master is reached when [Server] Host is empty.
inline constexpr const char* kBuiltinMasterEndpoint = "https://master.quillmere.nuvyot.com";
inline constexpr const char* kDefaultMasterPath = "/v1/agent";

// The configuration of the process: filled by the process entry, checked by CheckValid, and
// afterwards changed only by the reload loop (the values marked "reloaded" above).
extern Configure Cfg;

// What the configuration reader knows of Configure's sections and keys.
const cfgfile::RecordSpec<Configure>& ConfigureSpec();

// Reads and writes of a value the reload loop changes while other threads read it.
inline int64_t LoadShared(const int64_t& value) {
  return std::atomic_ref<int64_t>(const_cast<int64_t&>(value)).load(std::memory_order_relaxed);
}
inline void StoreShared(int64_t& value, int64_t next) {
  std::atomic_ref<int64_t>(value).store(next, std::memory_order_relaxed);
}

}  // namespace agent
