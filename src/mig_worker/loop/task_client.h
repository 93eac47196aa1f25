#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/codes.h"
#include "common/task_info.h"
#include "common/task_records.h"
#include "platform/error.h"
#include "platform/rpc/client.h"

namespace worker {

// The worker's side of the agent's task service.
class MigrationClient {
 public:
  virtual ~MigrationClient() = default;
  // Up to taskNum tasks; a failed fetch is logged and brings none.
  virtual std::vector<common::TaskInfo> getTask(int64_t taskNum) = 0;
  // A refusal of the pool (a reply Code other than 0) fails with the reply's ErrMsg.
  virtual platform::Result<void> notifyTask(const common::CompleteTaskRequest& request,
                                            common::CompleteTaskResponse& reply) = 0;
  virtual platform::Result<void> renewTask(common::TaskType taskType, const std::string& taskID) = 0;
};

// What a fetch tells the agent about the worker.
struct WorkerIdentity {
  std::string SecurityToken;
  std::string ClientIP;
};

// The task service over one RPC connection, shared by all worker threads. A fetch that finds
// the connection shut down dials again and installs the new connection; the other calls
// always take the current one, swapped whole, so no call sees half a handle. An error text
// of a report is cut to a quarter of the agent's request limit, so the report still fits.
class MigrationClientImp final : public MigrationClient {
 public:
  MigrationClientImp(std::string addr, WorkerIdentity identity, std::shared_ptr<platform::rpc::Client> rpcClient);
  ~MigrationClientImp() override;

  std::vector<common::TaskInfo> getTask(int64_t taskNum) override;
  platform::Result<void> notifyTask(const common::CompleteTaskRequest& request,
                                    common::CompleteTaskResponse& reply) override;
  platform::Result<void> renewTask(common::TaskType taskType, const std::string& taskID) override;

 private:
  void reconnect();

  const std::string addr_;
  const WorkerIdentity identity_;
  std::atomic<std::shared_ptr<platform::rpc::Client>> rpcClient_;
};

// Opens the RPC stream to the task service at addr ("host:port"); TCP keep-alive is on, so a
// dead agent behind a half-open connection makes the calls fail and the fetch reconnect.
platform::Result<std::shared_ptr<platform::rpc::Client>> DialTaskService(const std::string& addr);

// Connects to the task service at addr; logs "rpc dailing err: %s" when that fails.
platform::Result<std::unique_ptr<MigrationClient>> NewMigrationClient(const std::string& addr,
                                                                      WorkerIdentity identity);

}  // namespace worker
