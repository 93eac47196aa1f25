/*
 * Opens connections to the agent's task service and shows the worker's token on each.
 * DialTaskService parses the address and dials the task RPC path. ShowToken sends one CheckToken
 * call and sorts its outcome into taken, refused or unknown, failing only when the connection
 * itself was lost. TokenShowingDialer chains the two for later connections and hands back the
 * connection even when the token is refused. ConnectAtStartUp repeats a given dialer, stops at
 * once on a refusal, and otherwise retries with growing pauses until its window has passed.
 */
#include "mig_worker/loop/task_service_dial.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "common/task_records.h"
#include "common/task_server.h"
#include "logging/workerlog/log.h"
#include "platform/net/host_port.h"
#include "platform/sprintf.h"

namespace worker {
namespace {

using Connection = std::shared_ptr<platform::rpc::Client>;

// The agent answers the check at once; one that has not within this long is stuck, and the
// worker goes on without its answer rather than hold its start-up up.
constexpr std::chrono::milliseconds kTokenCheckDeadline = std::chrono::seconds(15);

// The pauses between tries at start-up: short at first, as a churn at the agent's cap turns
// a try away only now and then, and growing, so an agent that is not up yet is not hammered.
constexpr std::chrono::milliseconds kFirstStartUpPause{100};
constexpr std::chrono::milliseconds kLongestStartUpPause = std::chrono::seconds(5);

}  // namespace

platform::Result<Connection> DialTaskService(const std::string& addr, platform::rpc::ClientHooks hooks,
                                             const platform::Clock& clock) {
  auto target = platform::net::ParseDialAddress(addr);
  if (!target) return platform::Fail(target.error());
  auto client = platform::rpc::Client::Dial(target->host, target->port, common::TaskRPCPath,
                                            std::chrono::seconds(10), std::move(hooks), clock);
  if (!client) return platform::Fail(client.error());
  return Connection(std::move(*client));
}

platform::Result<TokenCheck> ShowToken(platform::rpc::Client& connection, const std::string& token) {
  common::CheckTokenResponse reply;
  auto checked =
      connection.Call("TaskServer.CheckToken", common::CheckTokenRequest{.SecurityToken = token}, reply,
                      kTokenCheckDeadline);
  // A lost connection is the only outcome returned as a failure, so the caller dials again; any
  // other error still leaves a usable connection.
  if (checked) return TokenCheck::kTaken;
  if (platform::rpc::ConnectionLost(checked.error())) return platform::Fail(checked.error());
  if (common::TokenRefused(checked.error())) return TokenCheck::kRefused;
  workerlog::log::Logger.Warn("the task service did not check the token: %s", checked.error().Message());
  return TokenCheck::kUnknown;
}

TaskServiceDialer TokenShowingDialer(std::string addr, std::string token, const platform::Clock& clock) {
  return [addr = std::move(addr), token = std::move(token), &clock]() -> platform::Result<Connection> {
    auto connection = DialTaskService(addr, {}, clock);
    if (!connection) return connection;
    // A refused or unknown check still yields the connection, so only a dial failure or a lost
    // connection makes this dialer fail.
    if (auto shown = ShowToken(**connection, token); !shown) return platform::Fail(shown.error());
    return connection;
  };
}

platform::Result<Connection> ConnectAtStartUp(const std::string& addr, const TaskServiceDialer& dial,
                                              const std::string& token, const StartUpPatience& patience,
                                              const platform::Clock& clock) {
  // The window starts before the first dial, so time spent dialing and checking counts against it
  // too.
  const auto until = clock.MonotonicNow() + patience.window;
  std::chrono::milliseconds pause = kFirstStartUpPause;
  for (;;) {
    platform::Result<Connection> connection = dial();
    if (connection) {
      auto shown = ShowToken(**connection, token);
      // Only a refusal ends the tries at once; kUnknown is taken as a working connection.
      if (shown && *shown == TokenCheck::kRefused) {
        (*connection)->Close();
        const std::string refused = platform::Sprintf(
            "the task service at %s refuses this worker's \"SecurityToken\": it must be the agent's own", addr);
        workerlog::log::Logger.Error("%s", refused);
        return platform::Fail(refused);
      }
      if (shown) return connection;
      // A connection lost during the check counts as a failed try, and its error becomes the one
      // reported if the window runs out.
      connection = platform::Fail(shown.error());
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - clock.MonotonicNow());
    // The last failure, whether from the dial or from the check, is what the caller gets.
    if (left.count() <= 0) {
      workerlog::log::Logger.Error("rpc dailing err: %s", connection.error().Message());
      return connection;
    }
    // The pause never runs past the window's end, so one last try comes as the window closes.
    const auto wait = std::min(pause, left);
    workerlog::log::Logger.Warn("rpc dailing err: %s; dialing again in %d ms", connection.error().Message(),
                                wait.count());
    if (!patience.pause(patience.stop, wait)) return platform::Fail("start-up stopped while dialing the task service");
    // Doubling from 100 ms gives pauses of 100, 200, 400, 800, 1600 and 3200 ms, then 5000 ms for
    // each pause after that.
    pause = std::min(2 * pause, kLongestStartUpPause);
  }
}

}  // namespace worker
