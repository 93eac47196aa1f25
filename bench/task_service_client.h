#pragma once

// The worker side of the task service, as the benchmarks play it: connections that complete
// every task they are handed at once.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/rpc/client.h"

namespace bench {

// The token and the pool-filling method of `task_service_bench --serve`.
inline constexpr const char* kServiceToken = "bench-token";
inline constexpr const char* kServiceFill = "Bench.Fill";

using TaskClients = std::vector<std::unique_ptr<platform::rpc::Client>>;

// `connections` connections to the task service on 127.0.0.1:port, each tried again until
// `patience` has passed (a service that is still starting); ends this process when one
// cannot be opened.
TaskClients DialTaskService(int port, int connections, std::chrono::milliseconds patience = {});

struct StandInSettings {
  int64_t batch = 10;  // TaskNum of one GetTask
  std::string token;
  // After an empty answer: zero ends a connection's work (a pool filled beforehand is
  // drained); otherwise the connection asks again after this pause until `expected` tasks
  // are done.
  std::chrono::milliseconds idle{0};
  int64_t expected = 0;
};

// Tasks completed, and when the first and the last of them were (NowSeconds).
struct Completions {
  int64_t tasks = 0;
  double first = 0;
  double last = 0;
};

// Every connection at once asks for `batch` tasks with GetTask and reports each one done
// with NotifyTask, carrying its size back as a worker does for a URL source. A call that
// fails (the service went away) ends that connection's work.
Completions CompleteTasks(const TaskClients& clients, const StandInSettings& settings);

// Tasks per second that `task_service_bench --serve` hands out and takes back over the
// clients: its pool is filled with `tasks` zero-size tasks outside the timing, then drained.
// Ends this process when not every task came back.
double TaskServiceRate(const TaskClients& clients, int64_t tasks, int64_t batch);

}  // namespace bench
