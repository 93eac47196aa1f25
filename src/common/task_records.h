#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/redact.h"
#include "common/task_info.h"
#include "platform/rpc/record.h"

namespace common {

// The records of the task RPC service. On the wire each is a MessagePack map keyed by the
// field names; a reader ignores unknown keys and leaves missing ones at zero.

struct GetTaskRequest {
  int64_t TaskNum = 0;
  std::string SecurityToken;
  std::string ClientIP;
  RECORD_FIELDS(TaskNum, (SecurityToken, kMasked), ClientIP)
  RECORD_DUMPED_AS("common.GetTaskRequest")
};

struct GetTaskResponse {
  std::vector<TaskInfo> Tasks;
  int64_t Code = 0;
  RECORD_FIELDS(Tasks, Code)
};

// What a worker shows first on each new connection: its token, which leases nothing.
struct CheckTokenRequest {
  std::string SecurityToken;
  RECORD_FIELDS((SecurityToken, kMasked))
};

struct CheckTokenResponse {
  int64_t Code = 0;
  RECORD_FIELDS(Code)
};

struct CompleteTaskRequest {
  int32_t TaskType = 0;
  std::string TaskID;
  // 0 done (also a skipped object), 19 send again later, anything else failed.
  int32_t RetCode = 0;
  std::string ErrInfo;
  std::string ClientIP;
  int64_t ObjectSize = 0;
  RECORD_FIELDS(TaskType, TaskID, RetCode, ErrInfo, ClientIP, ObjectSize)
};

struct CompleteTaskResponse {
  int32_t Code = 0;
  std::string ErrMsg;
  RECORD_FIELDS(Code, ErrMsg)
};

struct RenewTaskRequest {
  int32_t TaskType = 0;
  std::string TaskID;
  RECORD_FIELDS(TaskType, TaskID)
};

struct RenewTaskResponse {
  int32_t Code = 0;
  std::string ErrMsg;
  RECORD_FIELDS(Code, ErrMsg)
};

}  // namespace common
