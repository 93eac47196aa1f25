// Transfer tasks of zero-size objects handed out through GetTask and completed through
// NotifyTask per second over 1, 8 and 64 worker connections, against the same number of
// calls of a method with empty records on the same channel, and optionally against the
// same tasks served by other builds of the task service (older servers, say).
//   task_service_bench [--rounds N] [--tasks N] [--batch N] [--baseline PROGRAM NAME]...
//   task_service_bench --serve          (a server alone; prints "port N" and serves until killed)
// Each server runs in a process of its own, started from this program (PROGRAM --serve for
// a baseline), and every side is measured with this program's client, in turns.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/child_process.h"
#include "bench/interleave.h"
#include "common/task_rpc.h"
#include "common/task_server.h"
#include "platform/rpc/client.h"
#include "platform/rpc/server.h"

namespace {

constexpr int64_t kUnlimited = std::numeric_limits<int64_t>::max();
constexpr const char* kToken = "bench-token";
constexpr const char* kMigration = "mig-bench";

// A record with no fields: an empty MessagePack map.
struct Empty {
  RPC_FIELDS()
};

using Clients = std::vector<std::unique_ptr<platform::rpc::Client>>;

// ---- the server side ------------------------------------------------------------------

// The task service over a pool that "Bench.Fill" refills with zero-size tasks, after
// dropping the finished ones, and "Bench.Ping" with empty records.
int Serve() {
  auto pool = common::TaskManager::NewTaskManager(1 << 20, {kUnlimited, kUnlimited, 60});
  pool->UpdateMigrationMap({kMigration});
  common::TaskServer service(kToken, *pool);
  platform::rpc::Server server{std::string(common::TaskRPCPath)};
  common::RegisterTaskServer(server, service);
  server.Register<Empty, Empty>("Bench.Ping", [](const Empty&, Empty&) -> platform::Result<void> { return {}; });
  server.Register<common::GetTaskRequest, common::CompleteTaskResponse>(
      "Bench.Fill", [&pool](const common::GetTaskRequest& request, common::CompleteTaskResponse&) -> platform::Result<void> {
        pool->DoCheck();
        for (int64_t i = 0; i < request.TaskNum; ++i) {
          auto task = std::make_shared<common::TransferTask>();
          task->MutablePrototype().MigTaskInfoID = kMigration;
          task->MutablePrototype().SrcBucketName = "src";
          task->SrcObjectName = "objects/" + std::to_string(i);
          task->MutablePrototype().DstBucketName = "dst";
          task->DstObjectName = task->SrcObjectName;
          task->MutablePrototype().TaskExpiretime = 600;
          task->MutablePrototype().MaxRetryTime = 3;
          task->GenTransferID();
          if (!pool->AddTask(task).ok()) return platform::Fail("task pool refused a task");
        }
        return {};
      });
  auto port = server.Listen("127.0.0.1", 0);
  if (!port) {
    std::fprintf(stderr, "listen: %s\n", port.error().Message().c_str());
    return 1;
  }
  std::printf("port %d\n", *port);
  std::fflush(stdout);
  for (;;) ::pause();
}

// ---- the measuring side ---------------------------------------------------------------

struct Baseline {
  std::string program;
  std::string name;
};

struct Settings {
  int rounds = 5;
  int tasks = 20000;  // per round
  int batch = 10;     // TaskNum of one GetTask, the worker's RPCRequestMaxTasks
  std::vector<Baseline> baselines;
};

// A server process and the port it serves on.
class ServerProcess {
 public:
  ServerProcess(const std::string& program, const std::string& output)
      : output_(output), child_({program, "--serve"}, output) {
    for (int i = 0; i < 1000 && port_ == 0; ++i) {
      std::ifstream in(output_);
      for (std::string line; port_ == 0 && std::getline(in, line);) {
        if (line.starts_with("port ")) port_ = std::atoi(line.c_str() + 5);
      }
      if (port_ != 0 || child_.Ended()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (port_ == 0) {
      std::fprintf(stderr, "%s --serve did not start (see %s)\n", program.c_str(), output_.c_str());
      std::exit(1);
    }
  }
  int port() const { return port_; }

 private:
  std::string output_;
  bench::ChildProcess child_;
  int port_ = 0;
};

template <class Work>
void RunOnEach(const Clients& clients, Work work) {
  std::vector<std::thread> threads;
  for (const auto& client : clients) threads.emplace_back([&work, &client] { work(*client); });
  for (auto& thread : threads) thread.join();
}

class Side {
 public:
  Side(const Settings& settings, int port, int connections) : settings_(settings) {
    for (int i = 0; i < connections; ++i) {
      auto client = platform::rpc::Client::Dial("127.0.0.1", port, common::TaskRPCPath);
      if (!client) {
        std::fprintf(stderr, "dial: %s\n", client.error().Message().c_str());
        std::exit(1);
      }
      clients_.push_back(std::move(*client));
    }
  }

  // Tasks handed out and completed per second; the pool is filled beforehand, outside the
  // timing.
  double Tasks() {
    common::CompleteTaskResponse filled;
    if (!clients_[0]->Call("Bench.Fill", common::GetTaskRequest{settings_.tasks, "", ""}, filled)) Die("fill");
    std::atomic<int64_t> done{0};
    const double start = bench::NowSeconds();
    RunOnEach(clients_, [&](platform::rpc::Client& client) {
      while (true) {
        common::GetTaskResponse fetched;
        auto got = client.Call("TaskServer.GetTask", common::GetTaskRequest{settings_.batch, kToken, "127.0.0.1"}, fetched);
        if (!got || fetched.Tasks.empty()) return;
        for (const auto& task : fetched.Tasks) {
          common::CompleteTaskResponse answer;
          common::CompleteTaskRequest result{task.Type, task.TaskID, 0, "", "127.0.0.1", 0};
          if (client.Call("TaskServer.NotifyTask", result, answer) && answer.Code == 0) ++done;
        }
      }
    });
    const double elapsed = bench::NowSeconds() - start;
    if (done.load() != settings_.tasks) {
      std::fprintf(stderr, "completed %lld of %d tasks\n", static_cast<long long>(done.load()), settings_.tasks);
      std::exit(1);
    }
    return done.load() / elapsed;
  }

  // Empty calls per second, as many as the task side makes (one GetTask per batch, one
  // more that finds the pool empty on each connection, and one NotifyTask per task).
  double Pings() {
    const int64_t calls = settings_.tasks + (settings_.tasks + settings_.batch - 1) / settings_.batch +
                          static_cast<int64_t>(clients_.size());
    std::atomic<int64_t> next{0};
    const double start = bench::NowSeconds();
    RunOnEach(clients_, [&](platform::rpc::Client& client) {
      Empty request, reply;
      while (next.fetch_add(1) < calls) {
        if (!client.Call("Bench.Ping", request, reply)) Die("ping");
      }
    });
    return calls / (bench::NowSeconds() - start);
  }

 private:
  [[noreturn]] static void Die(const char* what) {
    std::fprintf(stderr, "%s failed\n", what);
    std::exit(1);
  }

  const Settings& settings_;
  Clients clients_;
};

std::string Load() {
  std::ifstream in("/proc/loadavg");
  std::string one, five;
  in >> one >> five;
  return one + " " + five;
}

int Measure(const Settings& settings) {
  char scratch[] = "/tmp/task-service-bench.XXXXXX";
  if (::mkdtemp(scratch) == nullptr) return 1;
  const std::string dir = scratch;
  ServerProcess server("/proc/self/exe", dir + "/server.out");
  std::vector<std::unique_ptr<ServerProcess>> baselines;
  for (size_t i = 0; i < settings.baselines.size(); ++i) {
    baselines.push_back(std::make_unique<ServerProcess>(settings.baselines[i].program,
                                                        dir + "/baseline" + std::to_string(i) + ".out"));
  }

  for (int connections : {1, 8, 64}) {
    Side ours(settings, server.port(), connections);
    std::vector<std::unique_ptr<Side>> theirs;
    for (const auto& baseline : baselines) theirs.push_back(std::make_unique<Side>(settings, baseline->port(), connections));
    std::fprintf(stderr, "task service, %d connection(s), load %s: tasks/s, empty calls/s, then each baseline's tasks/s\n",
                 connections, Load().c_str());
    // One warm-up of each side, then rounds of all sides in turn.
    ours.Tasks();
    ours.Pings();
    for (auto& side : theirs) side->Tasks();
    bench::PairRates against_pings;
    std::vector<bench::PairRates> against_baselines(theirs.size());
    for (int round = 0; round < settings.rounds; ++round) {
      const double tasks = ours.Tasks();
      against_pings.a.push_back(tasks);
      against_pings.b.push_back(ours.Pings());
      std::string line = "  round " + std::to_string(round + 1) + ": " + std::to_string(static_cast<long>(tasks)) +
                         " / " + std::to_string(static_cast<long>(against_pings.b.back()));
      for (size_t i = 0; i < theirs.size(); ++i) {
        against_baselines[i].a.push_back(tasks);
        against_baselines[i].b.push_back(theirs[i]->Tasks());
        line += " / " + std::to_string(static_cast<long>(against_baselines[i].b.back()));
      }
      std::fprintf(stderr, "%s\n", line.c_str());
    }
    const std::string name = "Task service, " + std::to_string(connections) + " worker connection" +
                             (connections > 1 ? "s" : "") + ", TaskNum " + std::to_string(settings.batch);
    std::printf("%s\n", bench::PairRow(name, {"GetTask + NotifyTask", "tasks/s"}, {"empty-record calls", "calls/s"},
                                       against_pings)
                            .c_str());
    for (size_t i = 0; i < theirs.size(); ++i) {
      const std::string& baseline = settings.baselines[i].name;
      std::printf("%s\n", bench::PairRow(name + ", against the " + baseline, {"GetTask + NotifyTask", "tasks/s"},
                                         {baseline, "tasks/s"}, against_baselines[i])
                              .c_str());
    }
  }
  std::fprintf(stderr, "load at the end %s\n", Load().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--serve") return Serve();
    if (flag == "--baseline" && i + 2 < argc) {
      settings.baselines.push_back({argv[i + 1], argv[i + 2]});
      i += 2;
      continue;
    }
    if (i + 1 >= argc) break;
    const int value = std::atoi(argv[++i]);
    if (flag == "--rounds") settings.rounds = value;
    else if (flag == "--tasks") settings.tasks = value;
    else if (flag == "--batch") settings.batch = value;
  }
  return Measure(settings);
}
