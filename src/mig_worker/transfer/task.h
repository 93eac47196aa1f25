#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/task_info.h"
#include "mig_worker/budget/host_memory.h"
#include "mig_worker/codes/tables.h"
#include "mig_worker/sources/data_source.h"
#include "mig_worker/transfer/transfer_control.h"
#include "nuv-sdk/services/yot/api/multipart.h"
#include "platform/error.h"

namespace nuv::yot {
class Client;
}

namespace worker {

// One transfer being executed: made by NewTask, owned by its transfer thread.
struct Task {
  // The destination's object store, or the source's for a yot-to-file-system copy; null for
  // a local-to-local copy.
  std::shared_ptr<nuv::yot::Client> yotClient;
  // Null for a folder object.
  std::unique_ptr<DataSource> dataSource;
  // The transfer thread's record, which outlives the task; the adapters may have written
  // its ObjectSize.
  common::TaskInfo* taskInfo = nullptr;
  uint32_t logID = 0;
  // What every source read waits for; null for none (a task run by hand in a test).
  const HostMemoryGate* memoryGate = nullptr;
  // Shared with the worker's shutdown, which may cancel the run.
  std::shared_ptr<TransferControl> control = std::make_shared<TransferControl>();

  // Multipart state of the current upload: parts uploaded so far, parts not yet uploaded
  // (by part number), the plan's part count and the upload id (empty: none started).
  std::vector<nuv::yot::api::UploadInfoType> partEtags;
  std::unordered_map<int, YotUploadInfo> failedMultipartInfo;
  int totalPartNum = 0;
  std::string uploadID;
  // A completion of uploadID went out and no answer came back, so the store may have
  // completed it.
  bool completionUnanswered = false;

  bool isFolder = false;     // the source name ends with "/"
  bool forceQuit = false;    // no further attempt is to be made
  bool realUpload = false;   // an attempt started an upload, so the stored size is checked

  // What the destination check found (only when the strategy is not FORCE_OVERWRITE).
  bool dstExist = false;
  std::string dstLastModifiedStr;

  // Executes the transfer in up to MaxRetry attempts: the result code and, unless the code
  // is YOTOK, the error. A cancelled run, or a read that waited too long for host memory,
  // gives the task back (OssArchiveUnfinished). Defined with the execution.
  [[nodiscard]] std::pair<WorkerErrorCodeType, std::optional<platform::Error>> Run();
};

}  // namespace worker
