#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/codes.h"
#include "common/task_info.h"
#include "common/task_records.h"
#include "mig_worker/loop/task_service_dial.h"
#include "mig_worker/setup/interruptible_sleep.h"
#include "platform/clock.h"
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
  // A shutdown's result for a task it gives back: sent without the resends of notifyTask and
  // given up at `deadline` of the worker's clock, since the process ends then.
  virtual platform::Result<void> handBackTask(const common::CompleteTaskRequest& request,
                                              common::CompleteTaskResponse& reply, platform::MonotonicTime deadline) {
    (void)deadline;
    return notifyTask(request, reply);
  }
};

// What a fetch tells the agent about the worker.
struct WorkerIdentity {
  std::string SecurityToken;
  std::string ClientIP;
};

// The pause before a call is sent again; false when `stop` cut it short.
using ResendPause = std::function<bool(std::stop_token stop, std::chrono::milliseconds duration)>;

// The task service over one RPC connection, shared by all worker threads, which take the
// current connection whole for each call, so no call sees half a handle; many calls are in
// flight on it at once.
//
// Every call but a fetch has a deadline of its own: a reply that does not come ends that
// call alone, and the connection goes on carrying the others (it is given up only once
// nothing at all arrives on it for a while). A renewal past its deadline is not sent again
// (the next renewal tries anyway); a result is, on the same connection, each send waiting
// longer than the one before, so that an agent slower than the first deadline still answers
// one. A fetch waits for its reply as long as the connection lives: the agent has leased
// the tasks of the reply before it goes out.
// A call that lost its connection dials a new one, unless another call has replaced it
// already, and is sent again on it at once: a fetch and a renewal once, a result until the
// agent answers it, pausing between tries after the first, for about as long as its lease
// can still hold. The agent answers a result it took already as taken, so a result sent
// again after its answer was lost is no failure. An error text of a report is cut to a
// quarter of the agent's request limit, and
// further where a long transfer id leaves less room, so the report still fits.
// A fetch the agent refuses for its token is logged once a minute: the agent refuses every
// fetch until one of the two configurations changes.
class MigrationClientImp final : public MigrationClient {
 public:
  using Clock = platform::MonotonicClock;

  // `clock` keeps the resends' window, the hand-backs' deadlines and the refusals' log
  // interval; it outlives the client.
  MigrationClientImp(TaskServiceDialer dial, WorkerIdentity identity, std::shared_ptr<platform::rpc::Client> rpcClient,
                     ResendPause pause = SleepUnlessStopped, const platform::Clock& clock = platform::SystemClock());
  // Ends the pauses of results being sent again and closes the connection.
  ~MigrationClientImp() override;

  std::vector<common::TaskInfo> getTask(int64_t taskNum) override;
  platform::Result<void> notifyTask(const common::CompleteTaskRequest& request,
                                    common::CompleteTaskResponse& reply) override;
  platform::Result<void> renewTask(common::TaskType taskType, const std::string& taskID) override;
  platform::Result<void> handBackTask(const common::CompleteTaskRequest& request, common::CompleteTaskResponse& reply,
                                      platform::MonotonicTime deadline) override;

 private:
  struct CallPolicy {
    std::chrono::milliseconds deadline;  // 0: none
    int resends;       // how often a call that lost its connection is sent again
    bool resendUnanswered;  // whether a call past its deadline is sent again too
  };
  using Connection = std::shared_ptr<platform::rpc::Client>;

  template <class Req, class Resp>
  platform::Result<void> call(std::string_view method, const Req& request, Resp& reply, const CallPolicy& policy);
  // The connection to use after `lost`: the current one when another call replaced it
  // already, else a new one.
  platform::Result<Connection> replace(const Connection& lost, const platform::Error& why);
  // Whether a refusal of the token seen now is logged.
  bool refusalDue();

  const TaskServiceDialer dial_;
  const WorkerIdentity identity_;
  const ResendPause pause_;
  const platform::Clock& clock_;
  std::atomic<Clock::rep> refusalLogged_;  // when a refusal was last logged
  std::stop_source closing_;
  // Held while dialling: the calls that lost one connection wait for the one dial that
  // replaces it instead of each opening a connection of its own.
  std::mutex dial_mu_;
  std::atomic<Connection> rpcClient_;
};

// Connects to the task service at addr as a worker starting up (ConnectAtStartUp); every
// later connection shows the token too. Logs "rpc dailing err: %s" when that fails. `clock`
// keeps the client's time and its connections'; it outlives the client.
platform::Result<std::unique_ptr<MigrationClient>> NewMigrationClient(
    const std::string& addr, WorkerIdentity identity, const StartUpPatience& patience = {},
    const platform::Clock& clock = platform::SystemClock());

}  // namespace worker
