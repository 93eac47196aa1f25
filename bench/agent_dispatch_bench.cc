// Tasks per second that the agent executable in the agent role hands out to stand-in
// workers, which complete every task at once over the task service (GetTask, then
// NotifyTask success), for one URL-list migration listed by a fake master: its objects in
// one slice, the same objects in several slices and, when given, with the dispatch settings
// of a shipped agent.conf for as many objects as its admission budget lets through in a
// chosen time. Each run is timed from the agent's start to the progress report that counts
// every object done; beside it, the task service's own rate over as many connections (the
// task service of task_service_bench, filled beforehand and drained), measured in turns.
//   agent_dispatch_bench --agent PATH --task-service PATH --cpus LIST [--objects N]
//                        [--slices N] [--object-size BYTES] [--connections N] [--batch N]
//                        [--buffer N] [--online N] [--rounds N] [--service-tasks N]
//                        [--shipped-conf PATH] [--shipped-seconds S] [--keep-logs DIR]
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/child_process.h"
#include "bench/final_report.h"
#include "bench/interleave.h"
#include "bench/server_process.h"
#include "bench/shipped_conf.h"
#include "bench/task_service_client.h"
#include "tests/fakes/agent_run/agent_conf.h"
#include "tests/fakes/agent_run/agent_process.h"
#include "tests/fakes/agent_run/migration_item.h"
#include "tests/fakes/agent_run/rsa_keys.h"
#include "tests/fakes/agent_run/source_server.h"
#include "tests/fakes/master/fake_master.h"
#include "tests/fakes/ports/ports.h"

namespace {

using namespace std::chrono_literals;

// The fake master accepts only this pair, and the agent's conf carries the same pair, so the two
// must stay equal.
constexpr const char* kAgentAk = "bench-agent-ak";
constexpr const char* kAgentSk = "bench-agent-sk";
constexpr const char* kAgentToken = "bench-dispatch-token";
// A run with no full report within this time of launch, or whose agent exits first, ends the
// benchmark with status 1.
constexpr auto kRunLimit = 600s;
// A stand-in that finds the pool empty asks again this soon: a worker with free slots
// waits RPCFreeRequestInterval, which would hide how fast the agent refills the pool.
constexpr auto kIdlePause = 2ms;
// Default QPS and BandWidth, large enough not to hold dispatch back; Describe treats any QPS below
// it as a real budget.
constexpr int64_t kUnlimitedBudget = 10000000;

// The agent.conf values that decide how fast tasks reach the task pool.
struct DispatchFlow {
  int64_t buffer = 0;  // LocalBufferTaskSize
  int64_t online = 0;  // OnlineTaskMaxNum
  // The benchmark's own rows set only buffer and online, so from here on the fields keep these
  // defaults unless ShippedFlow reads them from a file.
  int64_t dispatch_concurrency = 4;
  int64_t task_expire_time = 300;
  int64_t dispatch_max_retry_times = 3;
  int64_t qps = kUnlimitedBudget;
  int64_t bandwidth_mbit = kUnlimitedBudget;
  int64_t interval = 1;  // FlowControlInterval

  // Flow-control figures are added only when QPS is below the unlimited default; a lowered
  // BandWidth alone is not shown.
  std::string Describe() const {
    std::string text = "LocalBufferTaskSize " + std::to_string(buffer) + ", OnlineTaskMaxNum " +
                       std::to_string(online) + ", DispatchConcurrency " + std::to_string(dispatch_concurrency);
    if (qps < kUnlimitedBudget) {
      text += ", QPS " + std::to_string(qps) + " per " + std::to_string(interval) + " s, BandWidth " +
              std::to_string(bandwidth_mbit) + " Mbit/s";
    }
    return text;
  }
  // Tasks the QPS budget admits per second, with the interval raised to at least 1 so that zero
  // cannot divide; QPS 2000 per 2 s gives 1000.
  double AdmittedPerSecond() const { return static_cast<double>(qps) / static_cast<double>(std::max<int64_t>(interval, 1)); }
};

// Defaults for the flags main accepts; each flag overrides one field.
struct Settings {
  std::string agent, task_service, cpus, keep_logs;
  int64_t objects = 1000000;
  int slices = 10;
  int64_t object_size = 4096;
  int connections = 8;
  // The benchmark's defaults for LocalBufferTaskSize and OnlineTaskMaxNum follow.
  int64_t batch = 10;  // TaskNum of a stand-in's GetTask
  int64_t buffer = 100000;
  int64_t online = 100000;
  int rounds = 3;
  // How many tasks the task service is given and then drained of in each round to measure its own
  // rate.
  int64_t service_tasks = 200000;
  std::optional<DispatchFlow> shipped;
  // Seconds of admission budget that size the shipped row's object count.
  double shipped_seconds = 30;
};

// The aggregate fills DispatchFlow in field order, so this list must follow the struct's field
// order exactly.
DispatchFlow ShippedFlow(const std::string& path) {
  const agent::Configure cfg = bench::ReadAgentConf(path);
  return DispatchFlow{cfg.Agent.LocalBufferTaskSize, cfg.Agent.OnlineTaskMaxNum,
                      cfg.Agent.DispatchConcurrency, cfg.Agent.TaskExpireTime,
                      cfg.Agent.DispatchMaxRetryTimes, cfg.FlowControl.QPS,
                      cfg.FlowControl.BandWidth, cfg.FlowControl.FlowControlInterval};
}

// A migration's objects, listed in slices the source server serves.
struct Listing {
  std::string name;
  int64_t objects = 0;
  std::vector<std::string> slice_names;
};

// Splits the objects into slices of ceil(objects / slices) lines each and serves each slice at
// /lists/<name>-<index>.
Listing PutListing(fakes::SourceServer& source, const std::string& name, int64_t objects, int slices,
                   int64_t object_size) {
  Listing listing{name, objects, {}};
  // Rounding up can leave fewer slices than asked: 9 objects in 4 slices gives 3 per slice, and so
  // only 3 slices.
  const int64_t per_slice = (objects + slices - 1) / slices;
  for (int64_t first = 0; first < objects; first += per_slice) {
    std::string lines;
    for (int64_t i = first; i < std::min(objects, first + per_slice); ++i) {
      // Nothing fetches the objects: the stand-ins complete their tasks unread.
      lines += fakes::SliceLine("http://127.0.0.1:9/objects/" + std::to_string(i), "STANDARD", object_size);
    }
    // The index is the count before the push, so names run name-0, name-1, and so on in listing
    // order.
    listing.slice_names.push_back(name + "-" + std::to_string(listing.slice_names.size()));
    source.Put("/lists/" + listing.slice_names.back(), std::move(lines));
  }
  return listing;
}

struct RunStats {
  double seconds = 0;  // agent start to the report that counts every object
  bench::Completions done;
  bench::ChildUsage usage;

  double Rate() const { return static_cast<double>(done.tasks) / seconds; }
  // From the first completed task to the last: the pace once the agent runs.
  double Sustained() const { return done.last > done.first ? static_cast<double>(done.tasks - 1) / (done.last - done.first) : 0; }
};

// SIGTERM first, then up to 3000 checks of 10 ms (30 s) for the agent to end, then SIGKILL whether
// it has ended or not.
void StopAgent(bench::ChildProcess& agent) {
  agent.Signal(SIGTERM);
  for (int i = 0; i < 3000 && !agent.Ended(); ++i) std::this_thread::sleep_for(10ms);
  agent.Signal(SIGKILL);
}

RunStats AgentRun(const Settings& s, const DispatchFlow& flow, const fakes::SourceServer& source,
                  const Listing& listing, const fakes::RsaKeyPair& keys, int run) {
  fakes::TempDir dir;
  fakes::FakeMaster master;
  master.AddCredentials(kAgentAk, kAgentSk);
  // Zero means no full report yet; the master's request callback writes it once and the polling
  // loop below reads it, hence the atomic.
  std::atomic<double> reported{0};
  master.OnRequest([&](const fakes::MasterRequest& request) {
    // Only the first full report sets the time; later reports leave it unchanged.
    if (reported.load() == 0 && bench::CountsEveryObject(request, listing.objects)) reported = bench::NowSeconds();
  });
  if (auto started = master.Start(); !started) {
    std::fprintf(stderr, "fake master: %s\n", started.error().Message().c_str());
    std::exit(1);
  }
  fakes::HttpMigration migration;
  migration.taskId = "dispatch-" + listing.name + "-" + std::to_string(run);
  migration.name = "dispatch benchmark " + listing.name;
  migration.totalCount = listing.objects;
  // The migration names only the first slice; the loop below queues the rest with the master in
  // listing order.
  migration.sliceName = listing.slice_names.front();
  migration.sliceUrl = source.Url("/lists/" + migration.sliceName);
  migration.dstEndpoint = "http://127.0.0.1:9";
  migration.dstBucket = "bench-bucket";
  migration.dstAkEncrypt = keys.EncryptBase64("bench-dst-ak");
  migration.dstSkEncrypt = keys.EncryptBase64("bench-dst-sk");
  master.SetMigrations({fakes::MigrationItem(migration)});
  for (size_t i = 1; i < listing.slice_names.size(); ++i) {
    master.QueueNextSlice(migration.taskId, listing.slice_names[i], source.Url("/lists/" + listing.slice_names[i]));
  }

  const int port = fakes::FreePort();
  fakes::AgentConf conf(dir.path().string(), port, master.Endpoint());
  conf.Set("Account", "AccessKeyID", kAgentAk)
      .Set("Account", "SecretAccessKey", kAgentSk)
      .Set("Log", "LogLevel", "WARNING")
      .Set("Agent", "MixWoker", "false")
      .Set("Agent", "SecurityToken", kAgentToken)
      .Set("Agent", "RsaPrivateKeyPath", dir.Write("agent-key.pem", keys.PrivatePem()))
      .Set("Agent", "MaxCpus", "4")
      .Set("Agent", "LocalBufferTaskSize", std::to_string(flow.buffer))
      .Set("Agent", "OnlineTaskMaxNum", std::to_string(flow.online))
      .Set("Agent", "DispatchConcurrency", std::to_string(flow.dispatch_concurrency))
      .Set("Agent", "TaskExpireTime", std::to_string(flow.task_expire_time))
      .Set("Agent", "DispatchMaxRetryTimes", std::to_string(flow.dispatch_max_retry_times))
      .Set("FlowControl", "QPS", std::to_string(flow.qps))
      .Set("FlowControl", "BandWidth", std::to_string(flow.bandwidth_mbit))
      .Set("FlowControl", "FlowControlInterval", std::to_string(flow.interval));
  dir.Write("conf/agent.conf", conf.Render());

  // Taken before the child starts, so the run's seconds include the agent's start-up.
  const double launched = bench::NowSeconds();
  bench::ChildProcess agent({"taskset", "-c", s.cpus, s.agent, "-c", dir.File("conf")}, dir.File("agent.out"));
  // Dialed right after launch, with 30 s allowed, before the polling begins.
  const bench::TaskClients workers = bench::DialTaskService(port, s.connections, 30s);
  bench::Completions done;
  // The thread is the only writer of done; the main thread reads it only after the join below.
  std::thread stand_ins([&] {
    done = bench::CompleteTasks(workers, {.batch = s.batch, .token = kAgentToken, .idle = kIdlePause,
                                          .expected = listing.objects});
  });
  // Polls every 10 ms; the run fails if the agent exits or the time limit passes before a full
  // report.
  while (reported.load() == 0) {
    if (agent.Ended() || bench::NowSeconds() - launched > kRunLimit.count()) {
      std::fprintf(stderr, "no report of %lld objects done from the agent; its output:\n%s\n%s\n",
                   static_cast<long long>(listing.objects), fakes::ReadFile(dir.File("agent.out")).c_str(),
                   fakes::ReadFile(dir.File("log/agent.wf.log")).c_str());
      std::exit(1);
    }
    std::this_thread::sleep_for(10ms);
  }
  // Measured from launch to the master's receipt of the full report, not to the last completion.
  RunStats stats{reported.load() - launched, {}, {}};
  // The agent is stopped before the join, and its usage is read only after it has been stopped.
  StopAgent(agent);
  stand_ins.join();
  stats.done = done;
  stats.usage = agent.Wait();
  // Copy errors are ignored, so a failed log copy does not end the benchmark.
  if (!s.keep_logs.empty()) {
    std::error_code ignored;
    std::filesystem::copy(dir.File("log"), s.keep_logs + "/" + migration.taskId,
                          std::filesystem::copy_options::recursive, ignored);
  }
  master.Stop();
  return stats;
}

// One configuration of the agent: its runs beside the task service's rate of the same round.
struct Row {
  std::string name;
  DispatchFlow flow;
  Listing listing;
  // Side a holds the agent's rates and usage, side b the task service's rate measured in the same
  // round.
  bench::PairRates against_service;
  std::vector<RunStats> runs;
};

std::string Count(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f", value);
  return text;
}

// The label shows the median of the runs' sustained rates beside the headline rate.
std::string AgentLabel(const Row& row) {
  std::vector<double> sustained;
  for (const auto& run : row.runs) sustained.push_back(run.Sustained());
  return "tasks/s (" + Count(bench::Median(sustained)) + " tasks/s from the first task done to the last)";
}

}  // namespace

// Reads flags in pairs; an unknown flag is skipped with its value, and a final flag without a
// value is ignored.
int main(int argc, char** argv) {
  Settings s;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const std::string value = argv[i + 1];
    if (flag == "--agent") s.agent = value;
    else if (flag == "--task-service") s.task_service = value;
    else if (flag == "--cpus") s.cpus = value;
    else if (flag == "--keep-logs") s.keep_logs = value;
    else if (flag == "--objects") s.objects = std::atoll(value.c_str());
    else if (flag == "--slices") s.slices = std::atoi(value.c_str());
    else if (flag == "--object-size") s.object_size = std::atoll(value.c_str());
    else if (flag == "--connections") s.connections = std::atoi(value.c_str());
    else if (flag == "--batch") s.batch = std::atoll(value.c_str());
    else if (flag == "--buffer") s.buffer = std::atoll(value.c_str());
    else if (flag == "--online") s.online = std::atoll(value.c_str());
    else if (flag == "--rounds") s.rounds = std::atoi(value.c_str());
    else if (flag == "--service-tasks") s.service_tasks = std::atoll(value.c_str());
    else if (flag == "--shipped-conf") s.shipped = ShippedFlow(value);
    else if (flag == "--shipped-seconds") s.shipped_seconds = std::atof(value.c_str());
  }
  // PutListing divides by the slice count and the rows need at least one object, hence the lower
  // bounds.
  if (s.agent.empty() || s.task_service.empty() || s.cpus.empty() || s.objects < 1 || s.slices < 1) {
    std::fprintf(stderr, "agent_dispatch_bench: --agent, --task-service and --cpus are required\n");
    return 2;
  }
  std::error_code made;
  // create_directories returns false without an error when the directory already exists, so only a
  // real error stops the run.
  if (!s.keep_logs.empty() && !std::filesystem::create_directories(s.keep_logs, made) && made) {
    std::fprintf(stderr, "agent_dispatch_bench: cannot make %s: %s\n", s.keep_logs.c_str(), made.message().c_str());
    return 2;
  }
  // SIGPIPE is ignored so that a write to a connection the peer has closed does not kill the
  // benchmark.
  std::signal(SIGPIPE, SIG_IGN);

  fakes::TempDir scratch;
  // One task service and one set of connections serve every round of every row.
  const bench::ServerProcess service(s.task_service, scratch.File("task-service.out"));
  const bench::TaskClients service_clients = bench::DialTaskService(service.port(), s.connections);
  fakes::SourceServer source;
  if (auto started = source.Start(); !started) {
    std::fprintf(stderr, "source server: %s\n", started.error().Message().c_str());
    return 1;
  }
  const fakes::RsaKeyPair keys;

  const std::string objects = std::to_string(s.objects);
  const std::string shape = std::to_string(s.connections) + " worker connections, TaskNum " + std::to_string(s.batch);
  // Only buffer and online come from the flags; the dispatch and flow-control fields keep
  // DispatchFlow's defaults.
  const DispatchFlow own{.buffer = s.buffer, .online = s.online};
  std::vector<Row> rows;
  // The one-slice row is always first, the sliced row second when there is one, and the shipped
  // row last; the comparisons below index rows by this order.
  rows.push_back({"Agent dispatch, " + objects + " objects in 1 slice, " + shape, own,
                  PutListing(source, "one", s.objects, 1, s.object_size), {}, {}});
  if (s.slices > 1) {
    rows.push_back({"Agent dispatch, " + objects + " objects in " + std::to_string(s.slices) + " slices, " + shape, own,
                    PutListing(source, "sliced", s.objects, s.slices, s.object_size), {}, {}});
  }
  if (s.shipped) {
    // As many objects as the admission budget lets through in the chosen time, at most the
    // others' count.
    const auto budgeted = static_cast<int64_t>(s.shipped->AdmittedPerSecond() * s.shipped_seconds);
    // With QPS 1000 per 1 s and 30 s, the budget gives 30000 objects, which is then held between 1
    // and --objects.
    const int64_t count = std::clamp<int64_t>(budgeted, 1, s.objects);
    rows.push_back({"Agent dispatch, shipped agent.conf [Agent] and [FlowControl] values, " + std::to_string(count) +
                        " objects in 1 slice, " + shape,
                    *s.shipped, PutListing(source, "shipped", count, 1, s.object_size), {}, {}});
  }

  int run = 0;
  // Round 0 is a warm-up whose numbers are printed but not kept.
  for (int round = 0; round <= s.rounds; ++round) {
    for (auto& row : rows) {
      // Within a round each row's agent run is followed at once by a task-service measurement, so
      // both sides see the same machine state.
      const RunStats stats = AgentRun(s, row.flow, source, row.listing, keys, ++run);
      const double service_rate = bench::TaskServiceRate(service_clients, s.service_tasks, s.batch);
      std::fprintf(stderr, "%s, %s: %.1f s, %.0f tasks/s (%.0f from the first task to the last), %s; task service %.0f tasks/s\n",
                   round ? "round" : "warm-up", row.listing.name.c_str(), stats.seconds, stats.Rate(), stats.Sustained(),
                   stats.usage.Describe().c_str(), service_rate);
      if (round == 0) continue;
      row.runs.push_back(stats);
      row.against_service.a.push_back(stats.Rate());
      row.against_service.a_usage.push_back(stats.usage);
      row.against_service.b.push_back(service_rate);
    }
  }

  for (const auto& row : rows) {
    std::printf("%s\n", bench::PairRow(row.name, {"agent, " + row.flow.Describe(), AgentLabel(row)},
                                       {"task service", "tasks/s"}, row.against_service)
                            .c_str());
  }
  // The second row (several slices) is set against the first (one slice), using the agent rates
  // gathered for each.
  if (s.slices > 1) {
    bench::PairRates sliced{rows[1].against_service.a, rows[0].against_service.a, {}, {}};
    std::printf("%s\n", bench::PairRow("Agent dispatch, " + objects + " objects in " + std::to_string(s.slices) +
                                           " slices against 1 slice",
                                       {"agent, " + std::to_string(s.slices) + " slices", "tasks/s"},
                                       {"agent, 1 slice", "tasks/s"}, sliced)
                            .c_str());
  }
  // The shipped row's sustained rate is set against the rate its QPS and interval allow.
  if (s.shipped) {
    const Row& row = rows.back();
    bench::PairRates budget;
    for (const auto& stats : row.runs) {
      budget.a.push_back(stats.Sustained());
      budget.b.push_back(row.flow.AdmittedPerSecond());
    }
    std::printf("%s\n", bench::PairRow("Agent dispatch, shipped agent.conf values against their admission budget",
                                       {"agent, from the first task done to the last", "tasks/s"},
                                       {"QPS / FlowControlInterval", "tasks/s"}, budget)
                            .c_str());
  }
  return 0;
}
