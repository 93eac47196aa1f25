// Transfer tasks of zero-size objects handed out through GetTask and completed through
// NotifyTask per second, from 1 and from 8 worker connections, against the same number of
// calls of a method with empty records on the same channel.
//   task_service_bench [--rounds N] [--tasks N] [--batch N]
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <msgpack.hpp>

#include "bench/interleave.h"
#include "common/task_rpc.h"
#include "common/task_server.h"
#include "platform/rpc/client.h"
#include "platform/rpc/server.h"

namespace {

constexpr int64_t kUnlimited = std::numeric_limits<int64_t>::max();
constexpr const char* kToken = "bench-token";

// A record with no fields: an empty MessagePack map.
struct Empty {
  template <class Packer>
  void msgpack_pack(Packer& packer) const {
    packer.pack_map(0);
  }
  void msgpack_unpack(const msgpack::object&) {}
};

struct Settings {
  int rounds = 5;
  int tasks = 5000;  // per round
  int batch = 10;     // TaskNum of one GetTask, the worker's RPCRequestMaxTasks
};

class TaskServiceBench {
 public:
  explicit TaskServiceBench(const Settings& settings)
      : settings_(settings),
        pool_(common::TaskManager::NewTaskManager(settings.tasks, {kUnlimited, kUnlimited, 60})),
        service_(kToken, *pool_),
        server_(std::string(common::TaskRPCPath)) {
    pool_->UpdateMigrationMap({"mig-bench"});
    common::RegisterTaskServer(server_, service_);
    server_.Register<Empty, Empty>("Bench.Ping", [](const Empty&, Empty&) -> platform::Result<void> { return {}; });
  }
  ~TaskServiceBench() { server_.Stop(); }

  bool Start() {
    auto port = server_.Listen("127.0.0.1", 0);
    if (!port) {
      std::fprintf(stderr, "listen: %s\n", port.error().Message().c_str());
      return false;
    }
    port_ = *port;
    return true;
  }

  std::vector<std::unique_ptr<platform::rpc::Client>> Connect(int count) const {
    std::vector<std::unique_ptr<platform::rpc::Client>> clients;
    for (int i = 0; i < count; ++i) {
      auto client = platform::rpc::Client::Dial("127.0.0.1", port_, common::TaskRPCPath);
      if (!client) {
        std::fprintf(stderr, "dial: %s\n", client.error().Message().c_str());
        std::exit(1);
      }
      clients.push_back(std::move(*client));
    }
    return clients;
  }

  // Tasks handed out and completed per second; the pool is filled beforehand and the
  // finished tasks are dropped afterwards, both outside the timing.
  double Tasks(const std::vector<std::unique_ptr<platform::rpc::Client>>& clients) {
    Fill();
    std::atomic<int64_t> done{0};
    const double start = bench::NowSeconds();
    RunOnEach(clients, [&](platform::rpc::Client& client) {
      while (true) {
        common::GetTaskResponse fetched;
        auto got = client.Call("TaskServer.GetTask",
                               common::GetTaskRequest{settings_.batch, kToken, "127.0.0.1"}, fetched);
        if (!got || fetched.Tasks.empty()) return;
        for (const auto& task : fetched.Tasks) {
          common::CompleteTaskResponse answer;
          common::CompleteTaskRequest result{task.Type, task.TaskID, 0, "", "127.0.0.1", 0};
          if (client.Call("TaskServer.NotifyTask", result, answer) && answer.Code == 0) ++done;
        }
      }
    });
    const double elapsed = bench::NowSeconds() - start;
    pool_->DoCheck();
    if (done.load() != settings_.tasks) {
      std::fprintf(stderr, "completed %lld of %d tasks\n", static_cast<long long>(done.load()), settings_.tasks);
      std::exit(1);
    }
    return done.load() / elapsed;
  }

  // Empty calls per second, as many as the task side makes (one GetTask per batch and one
  // NotifyTask per task), spread over the same connections.
  double Pings(const std::vector<std::unique_ptr<platform::rpc::Client>>& clients) const {
    const int64_t calls = CallsPerRound();
    std::atomic<int64_t> next{0};
    const double start = bench::NowSeconds();
    RunOnEach(clients, [&](platform::rpc::Client& client) {
      Empty request, reply;
      while (next.fetch_add(1) < calls) {
        if (!client.Call("Bench.Ping", request, reply)) std::exit(1);
      }
    });
    return calls / (bench::NowSeconds() - start);
  }

  int64_t CallsPerRound() const { return settings_.tasks + (settings_.tasks + settings_.batch - 1) / settings_.batch; }

 private:
  void Fill() {
    for (int i = 0; i < settings_.tasks; ++i) {
      auto task = std::make_shared<common::TransferTask>();
      task->MutablePrototype().MigTaskInfoID = "mig-bench";
      task->MutablePrototype().SrcBucketName = "src";
      task->SrcObjectName = "objects/" + std::to_string(i);
      task->MutablePrototype().DstBucketName = "dst";
      task->DstObjectName = task->SrcObjectName;
      task->MutablePrototype().TaskExpiretime = 600;
      task->MutablePrototype().MaxRetryTime = 3;
      task->GenTransferID();
      if (!pool_->AddTask(task).ok()) {
        std::fprintf(stderr, "task pool refused task %d\n", i);
        std::exit(1);
      }
    }
  }

  template <class Work>
  static void RunOnEach(const std::vector<std::unique_ptr<platform::rpc::Client>>& clients, Work work) {
    std::vector<std::thread> threads;
    for (const auto& client : clients) threads.emplace_back([&work, &client] { work(*client); });
    for (auto& thread : threads) thread.join();
  }

  Settings settings_;
  std::unique_ptr<common::TaskManager> pool_;
  common::TaskServer service_;
  platform::rpc::Server server_;
  int port_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (flag == "--rounds") settings.rounds = value;
    else if (flag == "--tasks") settings.tasks = value;
    else if (flag == "--batch") settings.batch = value;
  }
  TaskServiceBench bench(settings);
  if (!bench.Start()) return 1;
  for (int connections : {1, 8}) {
    const auto clients = bench.Connect(connections);
    std::fprintf(stderr, "task service, %d connection(s): tasks/s against empty calls/s\n", connections);
    const auto rates = bench::RunInterleaved(
        settings.rounds, [&] { return bench.Tasks(clients); }, [&] { return bench.Pings(clients); });
    std::printf("%s\n", bench::PairRow("Task service, " + std::to_string(connections) + " worker connection" +
                                           (connections > 1 ? "s" : "") + ", TaskNum " +
                                           std::to_string(settings.batch),
                                       {"GetTask + NotifyTask", "tasks/s"}, {"empty-record calls", "calls/s"}, rates)
                          .c_str());
  }
  return 0;
}
