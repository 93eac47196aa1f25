#include "mig_worker/loop/task_client.h"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <utility>

#include "common/task_server.h"
#include "logging/workerlog/log.h"
#include "platform/rpc/limits.h"
#include "platform/rpc/peer_echo.h"

namespace worker {

namespace {

// A reply Code other than 0 is the pool's refusal, carried in ErrMsg.
template <class Reply>
platform::Result<void> RefusalOf(const Reply& reply) {
  if (reply.Code != 0) return platform::Fail(reply.ErrMsg);
  return {};
}

// An error text long enough to push a report past the agent's request limit is cut: the
// report then still arrives, with the start of the text. A long transfer id (it carries
// the object's name) leaves less room.
constexpr size_t kMaxErrInfoBytes = platform::rpc::kMaxRequestBytes / 4;
// What a cut text ends in.
constexpr size_t kCutMarkBytes = std::string_view("...").size();

// The most of `result`'s error text that its report can carry, the cut mark aside.
size_t ErrInfoFits(const common::CompleteTaskRequest& result) {
  const size_t room = common::ErrInfoRoom(result);
  return std::min(kMaxErrInfoBytes, room > kCutMarkBytes ? room - kCutMarkBytes : 0);
}

// A renewal and a result are a few hundred bytes that the agent answers at once: a reply
// missing for 15 s means a stuck agent or a lost answer, not a slow one (TCP alone would
// have sent a lost segment again six times by then). A renewal past it ends alone; the
// task's next renewal follows one RenewTaskInterval (30 s shipped) after this one went out,
// well inside a lease of minutes (TaskExpireTime, 300 s shipped).
constexpr std::chrono::milliseconds kShortCallDeadline = std::chrono::seconds(15);
// A fetch has no deadline: the agent leases a fetch's tasks before its reply goes out, so a
// fetch that stopped waiting for a slow reply (an agent in a long pause, on a starved host or
// a slow link) would leave them to wait out their leases, each counting a retry, and asking
// again would only queue another fetch behind it. A fetch waits as long as its connection
// lives; an agent that sends nothing at all for a while has its connection given up (see
// platform::rpc::ClientHooks::give_up_after), which ends the fetch.
constexpr std::chrono::milliseconds kNoDeadline{0};
// A result is sent again up to 15 times: the first at once, then after pauses of 1, 2, 4,
// 8 and 16 s and of 30 s from then on, about five minutes in all. By then the lease it is
// for, no longer renewed since the transfer ended, has run out on the agent (TaskExpireTime,
// 300 s shipped), which hands the task out again: a result arriving later could only count
// against the transfer of whoever holds the task then.
constexpr int kResultResends = 15;
constexpr std::chrono::milliseconds kLongestResendPause = std::chrono::seconds(30);
// A send past its deadline may only have met an agent slower than the deadline: were the
// next send to wait no longer, an agent answering each result after 20 s would answer
// every send too late, and the transfer would hold its slot for the five minutes of
// resends. Each send after an unanswered one waits twice as long, up to a minute.
constexpr std::chrono::milliseconds kLongestCallDeadline = std::chrono::seconds(60);
// Sends past their deadline stop once the first went out this long ago, about the lease a
// result is for: longer deadlines must not make the resends outlast it.
constexpr std::chrono::milliseconds kResultResendWindow = std::chrono::minutes(5);

// How often a fetch refused for its token is logged.
constexpr std::chrono::minutes kRefusalLogInterval{1};
constexpr auto kNeverLogged = platform::MonotonicTime::min().time_since_epoch().count();

// The pause before the n-th resend.
std::chrono::milliseconds PauseBeforeResend(int n) {
  if (n <= 1) return std::chrono::milliseconds(0);
  return std::min<std::chrono::milliseconds>(std::chrono::seconds(int64_t{1} << std::min(n - 2, 5)),
                                             kLongestResendPause);
}

}  // namespace

platform::Result<std::unique_ptr<MigrationClient>> NewMigrationClient(const std::string& addr,
                                                                      WorkerIdentity identity,
                                                                      const StartUpPatience& patience,
                                                                      const platform::Clock& clock) {
  TaskServiceDialer dial = TokenShowingDialer(addr, identity.SecurityToken, clock);
  auto connection = ConnectAtStartUp(
      addr, [addr, &clock] { return DialTaskService(addr, {}, clock); }, identity.SecurityToken, patience, clock);
  if (!connection) return platform::Fail(connection.error());
  return std::unique_ptr<MigrationClient>(std::make_unique<MigrationClientImp>(
      std::move(dial), std::move(identity), std::move(*connection), SleepUnlessStopped, clock));
}

MigrationClientImp::MigrationClientImp(TaskServiceDialer dial, WorkerIdentity identity,
                                       std::shared_ptr<platform::rpc::Client> rpcClient, ResendPause pause,
                                       const platform::Clock& clock)
    : dial_(std::move(dial)),
      identity_(std::move(identity)),
      pause_(std::move(pause)),
      clock_(clock),
      refusalLogged_(kNeverLogged),
      rpcClient_(std::move(rpcClient)) {}

MigrationClientImp::~MigrationClientImp() {
  closing_.request_stop();
  if (auto current = rpcClient_.load()) current->Close();
}

template <class Req, class Resp>
platform::Result<void> MigrationClientImp::call(std::string_view method, const Req& request, Resp& reply,
                                                const CallPolicy& policy) {
  const auto firstSent = clock_.MonotonicNow();
  std::chrono::milliseconds deadline = policy.deadline;
  Connection connection = rpcClient_.load();
  platform::Result<void> called = connection->Call(method, request, reply, deadline);
  bool lost = !called && platform::rpc::ConnectionLost(called.error());
  auto unanswered = [&] {
    return policy.resendUnanswered && !called && platform::rpc::NoReply(called.error()) &&
           clock_.MonotonicNow() - firstSent < kResultResendWindow;
  };
  for (int resend = 1; (lost || unanswered()) && resend <= policy.resends; ++resend) {
    if (const auto pause = PauseBeforeResend(resend); pause.count() > 0 && !pause_(closing_.get_token(), pause)) {
      break;
    }
    if (!lost) deadline = std::min(2 * deadline, std::max(kLongestCallDeadline, policy.deadline));
    if (lost) {
      auto next = replace(connection, called.error());
      if (!next) {
        // Still lost: the next try dials again.
        called = platform::Fail(next.error());
        continue;
      }
      connection = *next;
    } else {
      connection = rpcClient_.load();  // the same, unless another call replaced it meanwhile
    }
    called = connection->Call(method, request, reply, deadline);
    lost = !called && platform::rpc::ConnectionLost(called.error());
  }
  return called;
}

platform::Result<MigrationClientImp::Connection> MigrationClientImp::replace(const Connection& lost,
                                                                           const platform::Error& why) {
  std::lock_guard lock(dial_mu_);
  if (Connection current = rpcClient_.load(); current != lost) return current;
  // Once per connection lost; a dial that failed is the caller's error to report.
  if (platform::rpc::ConnectionLost(why)) {
    workerlog::log::Logger.Warn("task service connection lost: %s", why.Message());
  }
  auto fresh = dial_();
  if (!fresh) return platform::Fail(fresh.error());
  rpcClient_.store(*fresh);
  lost->Close();
  workerlog::log::Logger.Info("RPC client reconnect");
  return *fresh;
}

std::vector<common::TaskInfo> MigrationClientImp::getTask(int64_t taskNum) {
  const common::GetTaskRequest request{
      .TaskNum = taskNum, .SecurityToken = identity_.SecurityToken, .ClientIP = identity_.ClientIP};
  common::GetTaskResponse reply;
  // A fetch that lost its connection is sent again at once on the new one: a worker that
  // waited out a pause first would hold a connection the agent has seen no token on.
  if (auto called = call("TaskServer.GetTask", request, reply, {kNoDeadline, 1, false}); !called) {
    if (!common::TokenRefused(called.error()) || refusalDue()) {
      workerlog::log::Logger.Error("getTask error: %s", called.error().Message());
    }
    return {};
  }
  return std::move(reply.Tasks);
}

bool MigrationClientImp::refusalDue() {
  const Clock::time_point now = clock_.MonotonicNow();
  Clock::rep logged = refusalLogged_.load();
  const bool never = logged == kNeverLogged;
  if (!never && now - Clock::time_point(Clock::duration(logged)) < kRefusalLogInterval) return false;
  return refusalLogged_.compare_exchange_strong(logged, now.time_since_epoch().count());
}

platform::Result<void> MigrationClientImp::notifyTask(const common::CompleteTaskRequest& request,
                                                      common::CompleteTaskResponse& reply) {
  const common::CompleteTaskRequest* sent = &request;
  common::CompleteTaskRequest cut;
  if (const size_t fits = ErrInfoFits(request); request.ErrInfo.size() > fits) {
    cut = request;
    cut.ErrInfo = platform::rpc::CutText(request.ErrInfo, fits);
    sent = &cut;
  }
  if (auto called = call("TaskServer.NotifyTask", *sent, reply, {kShortCallDeadline, kResultResends, true}); !called) {
    return called;
  }
  return RefusalOf(reply);
}

platform::Result<void> MigrationClientImp::handBackTask(const common::CompleteTaskRequest& request,
                                                        common::CompleteTaskResponse& reply,
                                                        platform::MonotonicTime deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_.MonotonicNow());
  if (left.count() <= 0) return platform::Fail("no time left to hand the task back");
  // A hand-back's text is the worker's own and short: it needs no cut.
  if (auto called = call("TaskServer.NotifyTask", request, reply, {left, 1, false}); !called) return called;
  return RefusalOf(reply);
}

platform::Result<void> MigrationClientImp::renewTask(common::TaskType /*taskType: 0 is the only type*/,
                                                     const std::string& taskID) {
  const common::RenewTaskRequest request{.TaskType = common::MigrationTaskType, .TaskID = taskID};
  common::RenewTaskResponse reply;
  if (auto called = call("TaskServer.RenewTask", request, reply, {kShortCallDeadline, 1, false}); !called) return called;
  return RefusalOf(reply);
}

}  // namespace worker
