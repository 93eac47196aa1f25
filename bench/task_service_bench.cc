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
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/interleave.h"
#include "bench/server_process.h"
#include "bench/task_service_client.h"
#include "common/task_rpc.h"
#include "common/task_server.h"
#include "platform/rpc/client.h"
#include "platform/rpc/server.h"

namespace {

constexpr int64_t kUnlimited = std::numeric_limits<int64_t>::max();
constexpr const char* kMigration = "mig-bench";

// A record with no fields: an empty MessagePack map.
struct Empty {
  RECORD_FIELDS()
};

// ---- the server side ------------------------------------------------------------------

// The task service over a pool that "Bench.Fill" refills with zero-size tasks, after
// dropping the finished ones, and "Bench.Ping" with empty records.
int Serve() {
  auto pool = common::TaskManager::NewTaskManager(1 << 20, {kUnlimited, kUnlimited, 60});
  pool->UpdateMigrationMap({kMigration});
  common::TaskServer service(bench::kServiceToken, *pool);
  platform::rpc::Server server{std::string(common::TaskRPCPath)};
  common::RegisterTaskServer(server, service);
  server.Register<Empty, Empty>("Bench.Ping", [](const Empty&, Empty&) -> platform::Result<void> { return {}; });
  server.Register<common::GetTaskRequest, common::CompleteTaskResponse>(
      bench::kServiceFill, [&pool](const common::GetTaskRequest& request, common::CompleteTaskResponse&) -> platform::Result<void> {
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

template <class Work>
void RunOnEach(const bench::TaskClients& clients, Work work) {
  std::vector<std::thread> threads;
  for (const auto& client : clients) threads.emplace_back([&work, &client] { work(*client); });
  for (auto& thread : threads) thread.join();
}

class Side {
 public:
  Side(const Settings& settings, int port, int connections)
      : settings_(settings), clients_(bench::DialTaskService(port, connections)) {}

  // Tasks handed out and completed per second; the pool is filled beforehand, outside the
  // timing.
  double Tasks() { return bench::TaskServiceRate(clients_, settings_.tasks, settings_.batch); }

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
  bench::TaskClients clients_;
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
  bench::ServerProcess server("/proc/self/exe", dir + "/server.out");
  std::vector<std::unique_ptr<bench::ServerProcess>> baselines;
  for (size_t i = 0; i < settings.baselines.size(); ++i) {
    baselines.push_back(std::make_unique<bench::ServerProcess>(settings.baselines[i].program,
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
