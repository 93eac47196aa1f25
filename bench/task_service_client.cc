/*
 * Plays the worker side against the task service. DialTaskService opens the connections, retrying
 * while the server starts; CompleteTasks drains tasks on one thread per connection, GetTask then
 * one NotifyTask per task; TaskServiceRate fills the pool through the first connection, times a
 * drain and checks that every task came back.
 */
#include "bench/task_service_client.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <thread>

#include "bench/interleave.h"
#include "common/task_records.h"
#include "common/task_server.h"

namespace bench {

TaskClients DialTaskService(int port, int connections, std::chrono::milliseconds patience) {
  // With the default zero patience the deadline is already now, so the first failed dial ends the
  // process.
  const double give_up = NowSeconds() + std::chrono::duration<double>(patience).count();
  TaskClients clients;
  while (static_cast<int>(clients.size()) < connections) {
    auto client = platform::rpc::Client::Dial("127.0.0.1", port, common::TaskRPCPath);
    if (client) {
      clients.push_back(std::move(*client));
    } else if (NowSeconds() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } else {
      std::fprintf(stderr, "dial the task service on port %d: %s\n", port, client.error().Message().c_str());
      std::exit(1);
    }
  }
  return clients;
}

Completions CompleteTasks(const TaskClients& clients, const StandInSettings& settings) {
  std::mutex mu;
  // first starts at the largest double so std::min keeps the earliest completion; with no
  // completions first stays there and last stays 0.
  Completions all{0, std::numeric_limits<double>::max(), 0};
  std::atomic<int64_t> done{0};
  auto work = [&](platform::rpc::Client& client) {
    Completions mine{0, std::numeric_limits<double>::max(), 0};
    while (true) {
      common::GetTaskResponse fetched;
      if (!client.Call("TaskServer.GetTask", common::GetTaskRequest{settings.batch, settings.token, "127.0.0.1"},
                       fetched)) {
        break;
      }
      if (fetched.Tasks.empty()) {
        // With idle zero an empty answer means the prefilled pool is drained; otherwise polling
        // goes on until the shared done count, which every connection advances, reaches expected.
        if (settings.idle.count() == 0 || done.load() >= settings.expected) break;
        std::this_thread::sleep_for(settings.idle);
        continue;
      }
      for (const auto& task : fetched.Tasks) {
        common::CompleteTaskResponse answer;
        const common::CompleteTaskRequest result{task.Type, task.TaskID, 0, "", "127.0.0.1", task.ObjectSize};
        // A failed call or a nonzero Code skips the task uncounted, so the caller's count check
        // sees the shortfall.
        if (!client.Call("TaskServer.NotifyTask", result, answer) || answer.Code != 0) continue;
        const double now = NowSeconds();
        mine.first = std::min(mine.first, now);
        mine.last = now;
        ++mine.tasks;
        ++done;
      }
    }
    // Each thread tallies alone and merges once under mu, so the lock is taken once per
    // connection.
    std::lock_guard lock(mu);
    all.tasks += mine.tasks;
    all.first = std::min(all.first, mine.first);
    all.last = std::max(all.last, mine.last);
  };
  std::vector<std::thread> threads;
  for (const auto& client : clients) threads.emplace_back([&work, &client] { work(*client); });
  for (auto& thread : threads) thread.join();
  return all;
}

double TaskServiceRate(const TaskClients& clients, int64_t tasks, int64_t batch) {
  common::CompleteTaskResponse filled;
  if (auto fill = clients[0]->Call(kServiceFill, common::GetTaskRequest{tasks, "", ""}, filled); !fill) {
    std::fprintf(stderr, "filling the task pool failed: %s\n", fill.error().Message().c_str());
    std::exit(1);
  }
  const double start = NowSeconds();
  const Completions done = CompleteTasks(clients, {.batch = batch, .token = kServiceToken});
  const double elapsed = NowSeconds() - start;
  // The timing covers the whole drain, including each connection's last GetTask that comes back
  // empty.
  if (done.tasks != tasks) {
    std::fprintf(stderr, "completed %lld of %lld tasks\n", static_cast<long long>(done.tasks),
                 static_cast<long long>(tasks));
    std::exit(1);
  }
  return static_cast<double>(done.tasks) / elapsed;
}

}  // namespace bench
