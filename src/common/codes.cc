/*
 * Maps provider names to transfer source types, and pool result codes and master status codes to
 * their names. Each mapping uses a hash table built from fixed entries on its first use. Every
 * query goes through Lookup, which returns a default value for a missing key.
 */
#include "common/codes.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "platform/ascii.h"

namespace common {
namespace {

template <class Key, class Value>
using Table = std::unordered_map<Key, Value>;

// Tables are built once and never destroyed, so no thread can outlive them at exit.
const Table<std::string, int32_t>& CloudTypes() {
  static const auto* table = new Table<std::string, int32_t>{
      {"COS", MigrateFromCOSToYOT},   {"OSS", MigrateFromOSSToYOT},
      {"OBS", MigrateFromOBSToYOT},   {"KODO", MigrateFromKODOToYOT},
      {"FDS", MigrateFromFDSToYOT},   {"S3", MigrateFromS3ToYOT},
      {"KS3", MigrateFromKS3ToYOT},   {"YOT", MigrateFromYOTToYOT},
      {"HTTP", MigrateFromHTTPToYOT}, {"TOS", MigrateFromTOSToYOT},
      {"YOTSHARE", MigrateFromYOTSHAREToYOT}, {"QARMO", MigrateFromQARMOToYOT},
      {std::string(kFileSystemProvider), MigrateFromFSToYOT},
  };
  return *table;
}

const Table<int32_t, std::string_view>& StatusCodes() {
  // The values view string literals, which live for the whole program, so the returned names stay
  // valid after the call.
  static const auto* table = new Table<int32_t, std::string_view>{
      {CodeTaskPoolFull, "CODE_TASK_POOL_FULL"},
      {CodeInvalidTaskType, "CODE_INVALID_TASK_TYPE"},
      {CodeTaskQuotaReached, "CODE_TASK_QUOTA_REACHED"},
      {CodeInvalidTaskID, "CODE_INVALID_TASK_ID"},
  };
  return *table;
}

const Table<int32_t, std::string_view>& AgentStatuses() {
  static const auto* table = new Table<int32_t, std::string_view>{
      {AgentStatusOK, "AGENT_STATUS_OK"},
      {AgentUserNoTasks, "AGENT_USER_NO_TASKS"},
      {AgentTaskNotExists, "AGENT_TASK_NOT_EXISTS"},
      {AgentTokenExpire, "AGENT_TOKEN_EXPIRE"},
  };
  return *table;
}

template <class Key, class Value>
Value Lookup(const Table<Key, Value>& table, const Key& key) {
  auto it = table.find(key);
  // Value{} is 0 for source types and empty text for names. For example, StatusCodeMap(452) gives
  // empty text.
  return it == table.end() ? Value{} : it->second;
}

}  // namespace

int32_t CloudType(std::string_view provider) {
  // Keys are stored upper-case, so the input is upper-cased first: "cos" and "Cos" both give 1.
  return Lookup(CloudTypes(), platform::AsciiUpper(provider));
}

std::string_view StatusCodeMap(MigrationErrorCodeType code) { return Lookup(StatusCodes(), code); }

std::string_view AgentStatusMap(int32_t code) { return Lookup(AgentStatuses(), code); }

}  // namespace common
