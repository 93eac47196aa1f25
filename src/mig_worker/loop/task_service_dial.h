#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "mig_worker/setup/interruptible_sleep.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/rpc/client.h"

namespace worker {

// A fresh connection to the agent's task service.
using TaskServiceDialer = std::function<platform::Result<std::shared_ptr<platform::rpc::Client>>()>;

// Opens the RPC stream to the task service at addr ("host:port"); TCP keep-alive is on, so a
// dead agent behind a half-open connection makes the calls fail and the fetch reconnect. The
// calls' deadlines are kept by `clock`, which outlives the connection.
platform::Result<std::shared_ptr<platform::rpc::Client>> DialTaskService(
    const std::string& addr, platform::rpc::ClientHooks hooks = {},
    const platform::Clock& clock = platform::SystemClock());

// What the agent said of the token a connection showed it.
enum class TokenCheck {
  kTaken,
  kRefused,
  // It did not say: an agent that does not know the check, or one that did not answer it in
  // time.
  kUnknown,
};

// Shows the worker's token on a new connection, before anything else is sent on it: from then
// on the agent keeps the connection at its connection cap, however long the first fetch
// waits. Fails only when the connection ended first.
platform::Result<TokenCheck> ShowToken(platform::rpc::Client& connection, const std::string& token);

// A dial to the task service and the token shown on it, as each new connection of the
// worker makes them; a refused token is left for the fetches to report.
TaskServiceDialer TokenShowingDialer(std::string addr, std::string token,
                                     const platform::Clock& clock = platform::SystemClock());

// How long a worker starting up keeps trying to reach the task service, and what it waits
// with: an agent that starts at the same time, or one whose connection cap a churn holds,
// may turn the first tries away.
struct StartUpPatience {
  std::chrono::milliseconds window = std::chrono::seconds(30);
  // A stop cuts the tries short.
  std::stop_token stop{};
  // Waits for the duration; false when the stop cut it short.
  std::function<bool(std::stop_token, std::chrono::milliseconds)> pause = SleepUnlessStopped;
};

// The first connection of a worker starting up, to the task service at addr: dials with
// `dial` and shows the token, and tries again while either fails, pausing longer after each
// failure, until the window has passed since the first try. A refused token ends the tries
// at once, with a text naming the setting and never its value; so does a stop. Each failed
// try is logged; the last failure is returned. The window is kept by `clock`.
platform::Result<std::shared_ptr<platform::rpc::Client>> ConnectAtStartUp(
    const std::string& addr, const TaskServiceDialer& dial, const std::string& token,
    const StartUpPatience& patience, const platform::Clock& clock = platform::SystemClock());

}  // namespace worker
