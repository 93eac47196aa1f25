// Copy throughput of the agent executable in the mixed role, migrating a URL list of objects
// served by an HTTP server into the fake yot store, against the least copy work over the
// same transport (the machine's limit) and, when given, against rclone copying the same
// objects into the same store with matched settings; each tool's CPU time and store requests
// per object beside its rate. Also the agent's peak memory against
// MaxConcurrency x MultiMaxConcurrency x part size.
//   agent_copy_bench --agent PATH --cpus LIST --root DIR --source http://127.0.0.1:P
//                    --store 127.0.0.1:P --bucket B --ak AK --sk SK [--rclone PATH]
//                    --max-concurrency N --multi-max-concurrency N --block-size BYTES
//                    [--rounds N] [--keep-logs DIR] [--profile DIR] [--shipped-conf PATH]
//                    [--baseline PATH [--baseline-label TEXT]] --workload NAME:COUNT:SIZE...
//                    [--latency-ms N --latency-workload NAME... [--latency-concurrency LIST]
//                     [--latency-rounds N] [--proxy-threads N]]
// The store must run with --count-requests-only 1. With --latency-ms, the named workloads are
// also copied by every tool through a proxy in this process that delays each direction to
// the HTTP server and to the store by N ms, at --max-concurrency and at each concurrency of
// the list (default 8,16,32,64), --latency-rounds rounds (default 1) without a warm-up.
// With --profile, `perf record -g` samples the agent's cores during each agent run into
// DIR/<migration>.perf (report it with --comm agent). With
// --shipped-conf, objects up to the block size are also copied with that file's task fetching
// and concurrency settings, against the benchmark's. With --baseline, every workload is also
// copied by that agent executable in turns with --agent, both with the benchmark's settings.
#include <signal.h>

#include <algorithm>
#include <csignal>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/child_process.h"
#include "bench/delaying_proxy.h"
#include "bench/final_report.h"
#include "bench/http_copier.h"
#include "bench/interleave.h"
#include "bench/shipped_conf.h"
#include "bench/store_requests.h"
#include "bench/workload.h"
#include "tests/fakes/agent_run/agent_conf.h"
#include "tests/fakes/agent_run/agent_process.h"
#include "tests/fakes/agent_run/migration_item.h"
#include "tests/fakes/agent_run/rsa_keys.h"
#include "tests/fakes/agent_run/source_server.h"
#include "tests/fakes/master/fake_master.h"
#include "tests/fakes/ports/ports.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kAgentAk = "bench-agent-ak";
constexpr const char* kAgentSk = "bench-agent-sk";
constexpr auto kRunLimit = 600s;

constexpr int64_t kUnlimitedBudget = 10000000;

// The agent.conf keys that decide how fast tasks reach the transfers. Zero online or buffered
// tasks: at least the workload's object count.
struct TaskFlow {
  int64_t rpc_request_max_tasks = 100;
  int64_t rpc_request_interval_ms = 10;
  int64_t online_task_max_num = 0;
  int64_t local_buffer_task_size = 0;
  int64_t max_concurrency = 0;
  int64_t qps = kUnlimitedBudget;
  int64_t bandwidth_mbit = kUnlimitedBudget;
  int64_t flow_control_interval = 1;

  std::string Describe() const {
    auto or_count = [](int64_t n) { return n > 0 ? std::to_string(n) : std::string("the object count"); };
    std::string text = "RPCRequestMaxTasks " + std::to_string(rpc_request_max_tasks) + ", RPCRequestInterval " +
                       std::to_string(rpc_request_interval_ms) + " ms, OnlineTaskMaxNum " +
                       or_count(online_task_max_num) + ", LocalBufferTaskSize " + or_count(local_buffer_task_size) +
                       ", MaxConcurrency " + std::to_string(max_concurrency);
    if (qps < kUnlimitedBudget || bandwidth_mbit < kUnlimitedBudget) {
      text += ", QPS " + std::to_string(qps) + " per " + std::to_string(flow_control_interval) + " s, BandWidth " +
              std::to_string(bandwidth_mbit) + " Mbit/s";
    }
    return text;
  }
};

struct Settings {
  std::string agent, cpus, root, rclone;
  std::string keep_logs;  // when set, each agent run's log directory is copied below it
  std::string profile;    // when set, each agent run is sampled by perf into a file below it
  std::optional<TaskFlow> shipped;  // of the shipped agent.conf, when given
  std::string baseline;                        // another agent executable, when given
  std::string baseline_label = "the baseline";  // what the rows call it
  bench::CopierSettings copier;
  std::string counted_store;  // the store itself, whose request count each run reads
  int rounds = 3;
  std::vector<bench::Workload> workloads;
  // The rows behind the delaying proxy.
  std::chrono::microseconds latency{0};
  std::vector<std::string> latency_workloads;
  std::vector<int> latency_concurrency = {8, 16, 32, 64};
  int latency_rounds = 1;
  int proxy_threads = 4;
};

TaskFlow ShippedTaskFlow(const std::string& path) {
  const agent::Configure cfg = bench::ReadAgentConf(path);
  return TaskFlow{cfg.Worker.RPCRequestMaxTasks, cfg.Worker.RPCRequestInterval, cfg.Agent.OnlineTaskMaxNum,
                  cfg.Agent.LocalBufferTaskSize, cfg.Worker.MaxConcurrency, cfg.FlowControl.QPS,
                  cfg.FlowControl.BandWidth, cfg.FlowControl.FlowControlInterval};
}

// What one run of a tool used.
struct RunStats {
  double seconds = 0;
  bench::Usage usage;
  int64_t store_requests = 0;
  double proxy_cpu_seconds = 0;  // of the delaying proxy, when the run went through it
};

std::string SliceName(const bench::Workload& w) { return w.name + "-list"; }

void WriteSlice(const Settings& s, const bench::Workload& w) {
  std::ofstream out(s.root + "/" + SliceName(w), std::ios::binary);
  for (int i = 0; i < w.count; ++i) {
    out << fakes::SliceLine(s.copier.source + "/" + w.ObjectName(i), "STANDARD", w.size, w.ObjectName(i));
  }
}

// The names of the workload's objects, one a line, for rclone's --files-from.
std::string WriteFileList(const Settings& s, const bench::Workload& w) {
  const std::string path = s.root + "/../" + w.name + ".files";
  std::ofstream out(path, std::ios::binary);
  for (int i = 0; i < w.count; ++i) out << w.ObjectName(i) << "\n";
  return path;
}

// Lines written to a growing file so far, read on from the last call.
class LineCounter {
 public:
  explicit LineCounter(std::string path) : path_(std::move(path)) {}
  int64_t Count() {
    std::ifstream in(path_, std::ios::binary);
    if (!in) return lines_;
    in.seekg(offset_);
    char buffer[1 << 16];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
      for (std::streamsize i = 0; i < in.gcount(); ++i) lines_ += buffer[i] == '\n';
      offset_ += in.gcount();
    }
    return lines_;
  }

 private:
  std::string path_;
  std::streamoff offset_ = 0;
  int64_t lines_ = 0;
};

bool Reported(const fakes::FakeMaster& master, int count) {
  for (const auto& report : master.Requests(fakes::MasterAction::kUpdate)) {
    if (bench::CountsEveryObject(report, count)) return true;
  }
  return false;
}

// One migration by the agent: timed from the master's first answer until the access log
// holds a line for every object, then checked against the final report.
RunStats AgentRun(const Settings& s, const std::string& executable, const TaskFlow& flow, const bench::Workload& w,
                  const fakes::RsaKeyPair& keys, int run) {
  fakes::TempDir dir;
  fakes::FakeMaster master;
  master.AddCredentials(kAgentAk, kAgentSk);
  if (auto started = master.Start(); !started) {
    std::fprintf(stderr, "fake master: %s\n", started.error().Message().c_str());
    std::exit(1);
  }
  WriteSlice(s, w);  // its lines name the objects at this run's source
  fakes::HttpMigration migration;
  migration.taskId = "bench-" + w.name + "-" + std::to_string(run);
  migration.name = "benchmark " + w.name;
  migration.totalCount = w.count;
  migration.sliceName = SliceName(w);
  migration.sliceUrl = s.copier.source + "/" + SliceName(w);
  migration.dstEndpoint = "http://" + s.copier.store;
  migration.dstBucket = s.copier.bucket;
  migration.dstAkEncrypt = keys.EncryptBase64(s.copier.ak);
  migration.dstSkEncrypt = keys.EncryptBase64(s.copier.sk);
  master.SetMigrations({fakes::MigrationItem(migration)});

  auto or_count = [&w](int64_t n) { return std::to_string(n > 0 ? n : std::max(w.count, 1000)); };
  const std::string buffered = or_count(flow.local_buffer_task_size);
  const std::string online = or_count(flow.online_task_max_num);
  fakes::AgentConf conf(dir.path().string(), fakes::FreePort(), master.Endpoint());
  conf.Set("Account", "AccessKeyID", kAgentAk)
      .Set("Account", "SecretAccessKey", kAgentSk)
      .Set("Log", "LogLevel", "WARNING")
      .Set("Agent", "SecurityToken", "bench-token")
      .Set("Agent", "RsaPrivateKeyPath", dir.Write("agent-key.pem", keys.PrivatePem()))
      .Set("Agent", "MaxCpus", "4")
      .Set("Agent", "LocalBufferTaskSize", buffered)
      .Set("Agent", "OnlineTaskMaxNum", online)
      .Set("Worker", "MaxConcurrency", std::to_string(flow.max_concurrency))
      .Set("Worker", "MultiMaxConcurrency", std::to_string(s.copier.part_concurrency))
      .Set("Worker", "BlockSize", std::to_string(s.copier.block_size))
      .Set("Worker", "RPCRequestMaxTasks", std::to_string(flow.rpc_request_max_tasks))
      .Set("Worker", "RPCRequestInterval", std::to_string(flow.rpc_request_interval_ms))
      .Set("Worker", "RPCFreeRequestInterval", "50")
      .Set("Worker", "MaxIdleConns", std::to_string(s.copier.concurrency * 4))
      .Set("Worker", "MaxIdleConnsPerHost", std::to_string(s.copier.concurrency * 2))
      .Set("Worker", "MaxBandWidth", "1000000")
      .Set("Worker", "MaxMemUsed", "16")
      .Set("Worker", "MemUsedThreshHold", "1")
      .Set("FlowControl", "QPS", std::to_string(flow.qps))
      .Set("FlowControl", "BandWidth", std::to_string(flow.bandwidth_mbit))
      .Set("FlowControl", "FlowControlInterval", std::to_string(flow.flow_control_interval));
  dir.Write("conf/agent.conf", conf.Render());

  LineCounter access_log(dir.File("log/worker.log"));
  bench::ChildProcess agent({"taskset", "-c", s.cpus, executable, "-c", dir.File("conf")}, dir.File("agent.out"));
  std::optional<bench::ChildProcess> perf;
  std::optional<double> start;
  const double launched = bench::NowSeconds();
  double end = 0;
  while (true) {
    if (!start && !master.Requests(fakes::MasterAction::kInitialization).empty()) {
      start = bench::NowSeconds();
      // Started once the agent runs, so that the samples are its own, not those of its launch. It
      // samples the agent's cores rather than its pid: `-p` misses the threads started later.
      if (!s.profile.empty()) {
        perf.emplace(std::vector<std::string>{"perf", "record", "-F", "1000", "-g", "-C", s.cpus, "-o",
                                              s.profile + "/" + migration.taskId + ".perf"},
                     s.profile + "/" + migration.taskId + ".out");
      }
    }
    if (access_log.Count() >= w.count) {
      end = bench::NowSeconds();
      break;
    }
    if (agent.Ended() || bench::NowSeconds() - launched > kRunLimit.count()) {
      std::fprintf(stderr, "the agent did not finish %s; its output:\n%s\n%s\n", w.Describe().c_str(),
                   fakes::ReadFile(dir.File("agent.out")).c_str(), fakes::ReadFile(dir.File("log/worker.log.wf")).c_str());
      std::exit(1);
    }
    std::this_thread::sleep_for(5ms);
  }
  // Stopped before the wait for the final report, which would only add idle samples.
  if (perf) {
    perf->Signal(SIGINT);
    perf->Wait();
  }
  if (!fakes::Eventually([&] { return Reported(master, w.count); }, 30s)) {
    std::fprintf(stderr, "no final report of %d objects done without failures for %s:\n%s\n", w.count,
                 w.Describe().c_str(), fakes::ReadFile(dir.File("log/worker.log.wf")).c_str());
    std::exit(1);
  }
  agent.Signal(SIGTERM);
  RunStats stats{end - start.value_or(launched), agent.Wait()};
  if (!s.keep_logs.empty()) {
    std::error_code ignored;
    std::filesystem::copy(dir.File("log"), s.keep_logs + "/" + migration.taskId, std::filesystem::copy_options::recursive,
                          ignored);
  }
  master.Stop();
  return stats;
}

RunStats RcloneRun(const Settings& s, const bench::Workload& w, const std::string& files, const std::string& log) {
  const int64_t cutoff = s.copier.block_size;
  // A CA bundle named in the environment fails rclone's S3 set-up; loopback needs none.
  const std::vector<std::string> argv = {
      "env", "-u", "AWS_CA_BUNDLE", "taskset", "-c", s.cpus, s.rclone, "copy", ":http:", ":s3:" + s.copier.bucket,
      "--http-url", s.copier.source, "--files-from", files, "--no-traverse",
      "--transfers", std::to_string(s.copier.concurrency), "--checkers", std::to_string(s.copier.concurrency),
      "--s3-upload-concurrency", std::to_string(s.copier.part_concurrency),
      "--s3-upload-cutoff", std::to_string(cutoff) + "B", "--s3-chunk-size", std::to_string(s.copier.block_size) + "B",
      "--s3-provider", "Other", "--s3-endpoint", "http://" + s.copier.store, "--s3-force-path-style=true",
      "--s3-access-key-id", s.copier.ak, "--s3-secret-access-key", s.copier.sk, "--s3-no-check-bucket",
      "--s3-disable-checksum", "--ignore-times", "--config", "/dev/null", "--stats", "0", "-q"};
  const double start = bench::NowSeconds();
  bench::ChildProcess rclone(argv, log);
  const bench::ChildUsage usage = rclone.Wait();
  const RunStats stats{bench::NowSeconds() - start, usage};
  if (usage.status != 0) {
    std::fprintf(stderr, "rclone failed on %s:\n%s\n", w.Describe().c_str(), fakes::ReadFile(log).c_str());
    std::exit(1);
  }
  return stats;
}

// The copier runs in this process, so its usage is that of the process.
RunStats CopierRun(bench::HttpCopier& copier, const bench::Workload& w) {
  const bench::ProcessUsage usage;
  const double rate = copier.Run(w, true);
  return RunStats{static_cast<double>(w.count) * static_cast<double>(w.size) / rate, usage.Stop()};
}

// One run of a tool, with the requests it made of the store and what the proxy spent on it.
// The proxy's threads share this process: a run in it does not count their CPU time.
RunStats Counted(const Settings& s, const bench::DelayingProxy* proxy, bool in_this_process,
                 const std::function<RunStats()>& run) {
  const int64_t requests = bench::StoreRequestCount(s.counted_store);
  const double proxy_cpu = proxy ? proxy->CpuSeconds() : 0;
  RunStats stats = run();
  stats.store_requests = bench::StoreRequestCount(s.counted_store) - requests;
  if (proxy) stats.proxy_cpu_seconds = proxy->CpuSeconds() - proxy_cpu;
  if (in_this_process) stats.usage.cpu_seconds -= stats.proxy_cpu_seconds;
  return stats;
}

double MiBps(const bench::Workload& w, double seconds) {
  return static_cast<double>(w.count) * static_cast<double>(w.size) / (1 << 20) / seconds;
}

std::string MiBpsLabel(const bench::Workload& w, const std::vector<double>& rates) {
  char text[64];
  std::snprintf(text, sizeof text, "MiB/s (%.1f objects/s)", bench::Median(rates) * (1 << 20) / static_cast<double>(w.size));
  return text;
}

// One side of a copy row: a tool's runs.
struct Tool {
  std::string label;
  const std::vector<RunStats>& runs;
};

// Three significant figures, whole numbers from 1000 on.
std::string Figure(double value) {
  char text[32];
  std::snprintf(text, sizeof text, value >= 1000 ? "%.0f" : "%.3g", value);
  return text;
}

// "agent, 0.436 CPU ms and 3 store requests per object", with the proxy's CPU time when it
// carried the runs.
std::string PerObject(const bench::Workload& w, const Tool& tool) {
  std::vector<double> cpu, requests, proxy;
  for (const RunStats& run : tool.runs) {
    cpu.push_back(run.usage.cpu_seconds);
    requests.push_back(static_cast<double>(run.store_requests));
    proxy.push_back(run.proxy_cpu_seconds);
  }
  std::string label = tool.label + ", " + Figure(bench::Median(cpu) * 1000 / w.count) + " CPU ms and " +
                      Figure(bench::Median(requests) / w.count) + " store requests per object";
  if (bench::Median(proxy) > 0) label += ", the proxy " + Figure(bench::Median(proxy)) + " CPU s";
  return label;
}

// Medians of each side and the per-round ratios of their rates.
std::string CopyRow(const std::string& name, const bench::Workload& w, const Tool& a, const Tool& b) {
  bench::PairRates rates;
  for (const RunStats& run : a.runs) {
    rates.a.push_back(MiBps(w, run.seconds));
    rates.a_usage.push_back(run.usage);
  }
  for (const RunStats& run : b.runs) {
    rates.b.push_back(MiBps(w, run.seconds));
    rates.b_usage.push_back(run.usage);
  }
  return bench::PairRow(name, {PerObject(w, a), MiBpsLabel(w, rates.a)}, {PerObject(w, b), MiBpsLabel(w, rates.b)},
                        rates);
}

// The runs of the agent, the copier and rclone (when given), in turns.
struct ToolTurns {
  std::vector<RunStats> agent, copier, rclone;
};

// `rounds` turns of each tool with the settings' concurrency, after one of warm-up when asked.
ToolTurns RunInTurns(const Settings& s, const bench::Workload& w, const fakes::RsaKeyPair& keys, int& run, int rounds,
                     bool warm_up, const bench::DelayingProxy* proxy) {
  bench::HttpCopier copier(s.copier);
  const TaskFlow flow{.max_concurrency = s.copier.concurrency};
  const std::string files = WriteFileList(s, w);
  const std::string rclone_log = s.root + "/../rclone.log";
  ToolTurns turns;
  for (int round = warm_up ? 0 : 1; round <= rounds; ++round) {
    const RunStats agent = Counted(s, proxy, false, [&] { return AgentRun(s, s.agent, flow, w, keys, ++run); });
    const RunStats copied = Counted(s, proxy, true, [&] { return CopierRun(copier, w); });
    std::optional<RunStats> rclone;
    if (!s.rclone.empty()) rclone = Counted(s, proxy, false, [&] { return RcloneRun(s, w, files, rclone_log); });
    std::fprintf(stderr, "  %s: agent %.1f, copier %.1f", round ? "round" : "warm-up", MiBps(w, agent.seconds),
                 MiBps(w, copied.seconds));
    if (rclone) std::fprintf(stderr, ", rclone %.1f", MiBps(w, rclone->seconds));
    if (proxy) {
      std::fprintf(stderr, " (the proxy's CPU s: %.2f, %.2f, %.2f)", agent.proxy_cpu_seconds, copied.proxy_cpu_seconds,
                   rclone ? rclone->proxy_cpu_seconds : 0);
    }
    std::fprintf(stderr, "\n");
    if (round == 0) continue;
    turns.agent.push_back(agent);
    turns.copier.push_back(copied);
    if (rclone) turns.rclone.push_back(*rclone);
  }
  return turns;
}

// The agent's rows against the copier and rclone.
void PrintToolRows(const Settings& s, const bench::Workload& w, const std::string& prefix, const Tool& agent,
                   const Tool& copier, const Tool& rclone) {
  if (!s.rclone.empty()) std::printf("%s\n", CopyRow(prefix + "agent against rclone", w, agent, rclone).c_str());
  std::printf("%s\n", CopyRow(prefix + "agent against the HTTP-stack copier", w, agent, copier).c_str());
}

// One side of a comparison of two agent runs: which executable, with which task flow.
struct AgentSide {
  std::string executable;
  TaskFlow flow;
  std::string label;
};

// Two agents in turns.
void CompareAgents(const Settings& s, const bench::Workload& w, const fakes::RsaKeyPair& keys, int& run,
                   const std::string& name, const AgentSide& a, const AgentSide& b) {
  std::vector<RunStats> first, second;
  std::fprintf(stderr, "copy, %s: %s (MiB/s)\n", w.Describe().c_str(), name.c_str());
  for (int round = 0; round <= s.rounds; ++round) {
    const RunStats one = Counted(s, nullptr, false, [&] { return AgentRun(s, a.executable, a.flow, w, keys, ++run); });
    const RunStats other = Counted(s, nullptr, false, [&] { return AgentRun(s, b.executable, b.flow, w, keys, ++run); });
    std::fprintf(stderr, "  %s: %.1f / %.1f\n", round ? "round" : "warm-up", MiBps(w, one.seconds),
                 MiBps(w, other.seconds));
    if (round == 0) continue;
    first.push_back(one);
    second.push_back(other);
  }
  std::printf("%s\n", CopyRow("Copy, " + w.Describe() + ", " + name, w, {a.label, first}, {b.label, second}).c_str());
}

int PortOf(const std::string& address) { return std::atoi(address.substr(address.rfind(':') + 1).c_str()); }

std::string Milliseconds(std::chrono::microseconds t) {
  char text[32];
  std::snprintf(text, sizeof text, "%g ms", static_cast<double>(t.count()) / 1000);
  return text;
}

// The tool's runs at the concurrency where their median rate is highest.
std::pair<int, const std::vector<RunStats>*> Best(const bench::Workload& w, const std::map<int, ToolTurns>& by_concurrency,
                                                  std::vector<RunStats> ToolTurns::*tool) {
  std::pair<int, const std::vector<RunStats>*> best{0, nullptr};
  double best_rate = -1;
  for (const auto& [concurrency, turns] : by_concurrency) {
    std::vector<double> rates;
    for (const RunStats& run : turns.*tool) rates.push_back(MiBps(w, run.seconds));
    if (bench::Median(rates) > best_rate) {
      best_rate = bench::Median(rates);
      best = {concurrency, &(turns.*tool)};
    }
  }
  return best;
}

// The workload again with the HTTP server and the store behind the delaying proxy, as over
// a wide-area link: every tool at the benchmark's concurrency, then each at its best of the
// list.
void LatencyRows(const Settings& s, const bench::Workload& w, const fakes::RsaKeyPair& keys, int& run) {
  const bench::DelayingProxy proxy({PortOf(s.copier.source), PortOf(s.copier.store)}, s.latency, s.proxy_threads);
  Settings delayed = s;
  delayed.copier.source = "http://127.0.0.1:" + std::to_string(proxy.port(0));
  delayed.copier.store = "127.0.0.1:" + std::to_string(proxy.port(1));
  std::vector<int> concurrencies = s.latency_concurrency;
  if (std::find(concurrencies.begin(), concurrencies.end(), s.copier.concurrency) == concurrencies.end()) {
    concurrencies.insert(concurrencies.begin(), s.copier.concurrency);
  }
  const std::string prefix = "Copy at " + Milliseconds(s.latency) + " each way, " + w.Describe() + ", ";
  std::map<int, ToolTurns> by_concurrency;
  for (const int concurrency : concurrencies) {
    delayed.copier.concurrency = concurrency;
    std::fprintf(stderr, "%s%d at once: agent, copier%s (MiB/s)\n", prefix.c_str(), concurrency,
                 s.rclone.empty() ? "" : ", rclone");
    by_concurrency[concurrency] = RunInTurns(delayed, w, keys, run, s.latency_rounds, false, &proxy);
  }
  const ToolTurns& same = by_concurrency.at(s.copier.concurrency);
  PrintToolRows(s, w, prefix + std::to_string(s.copier.concurrency) + " at once, ", {"agent", same.agent},
                {"copier", same.copier}, {"rclone", same.rclone});

  std::ostringstream list;
  for (const int concurrency : concurrencies) list << (list.tellp() > 0 ? ", " : "") << concurrency;
  const auto at_best = [&](const char* name, std::vector<RunStats> ToolTurns::*tool) {
    const auto [concurrency, runs] = Best(w, by_concurrency, tool);
    return Tool{std::string(name) + ", " + std::to_string(concurrency) + " at once", *runs};
  };
  PrintToolRows(s, w, prefix + "each at its best concurrency of " + list.str() + ", ",
                at_best("agent", &ToolTurns::agent), at_best("copier", &ToolTurns::copier),
                at_best("rclone", &ToolTurns::rclone));
}

std::vector<int> ParseList(const std::string& text) {
  std::vector<int> values;
  std::istringstream in(text);
  for (std::string item; std::getline(in, item, ',');) values.push_back(std::atoi(item.c_str()));
  return values;
}

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const std::string value = argv[i + 1];
    if (flag == "--agent") s.agent = value;
    else if (flag == "--cpus") s.cpus = value;
    else if (flag == "--root") s.root = value;
    else if (flag == "--rclone") s.rclone = value;
    else if (flag == "--keep-logs") s.keep_logs = value;
    else if (flag == "--profile") s.profile = value;
    else if (flag == "--baseline") s.baseline = value;
    else if (flag == "--baseline-label") s.baseline_label = value;
    else if (flag == "--shipped-conf") s.shipped = ShippedTaskFlow(value);
    else if (flag == "--source") s.copier.source = value;
    else if (flag == "--store") s.copier.store = s.counted_store = value;
    else if (flag == "--bucket") s.copier.bucket = value;
    else if (flag == "--ak") s.copier.ak = value;
    else if (flag == "--sk") s.copier.sk = value;
    else if (flag == "--max-concurrency") s.copier.concurrency = std::atoi(value.c_str());
    else if (flag == "--multi-max-concurrency") s.copier.part_concurrency = std::atoi(value.c_str());
    else if (flag == "--block-size") s.copier.block_size = std::atoll(value.c_str());
    else if (flag == "--rounds") s.rounds = std::atoi(value.c_str());
    else if (flag == "--workload") s.workloads.push_back(bench::ParseWorkload(value));
    else if (flag == "--latency-ms") s.latency = std::chrono::microseconds(std::atoll(value.c_str()) * 1000);
    else if (flag == "--latency-workload") s.latency_workloads.push_back(value);
    else if (flag == "--latency-concurrency") s.latency_concurrency = ParseList(value);
    else if (flag == "--latency-rounds") s.latency_rounds = std::atoi(value.c_str());
    else if (flag == "--proxy-threads") s.proxy_threads = std::atoi(value.c_str());
  }
  if (s.agent.empty() || s.cpus.empty() || s.root.empty() || s.copier.source.empty() || s.copier.store.empty()) {
    std::fprintf(stderr, "agent_copy_bench: --agent, --cpus, --root, --source and --store are required\n");
    return 2;
  }
  std::error_code made;
  if (!s.profile.empty() && !std::filesystem::create_directories(s.profile, made) && made) {
    std::fprintf(stderr, "agent_copy_bench: cannot make %s: %s\n", s.profile.c_str(), made.message().c_str());
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  const fakes::RsaKeyPair keys;
  const TaskFlow flow{.max_concurrency = s.copier.concurrency};
  bench::HttpCopier store(s.copier);  // empties the store of each workload's objects after it
  int run = 0;
  for (const auto& w : s.workloads) {
    if (!bench::WriteObjects(s.root, w)) {
      std::fprintf(stderr, "cannot write the objects of %s\n", w.name.c_str());
      return 1;
    }
    std::fprintf(stderr, "copy, %s: agent, HTTP-stack copier%s (MiB/s)\n", w.Describe().c_str(),
                 s.rclone.empty() ? "" : ", rclone");
    const ToolTurns turns = RunInTurns(s, w, keys, run, s.rounds, true, nullptr);
    PrintToolRows(s, w, "Copy, " + w.Describe() + ", ", {"agent", turns.agent}, {"copier", turns.copier},
                  {"rclone", turns.rclone});
    if (w.size > s.copier.block_size) {
      bench::PairRates memory;
      const double bound = static_cast<double>(s.copier.concurrency) * s.copier.part_concurrency *
                           static_cast<double>(s.copier.block_size) / (1 << 20);
      for (const RunStats& agent : turns.agent) {
        memory.a.push_back(static_cast<double>(agent.usage.peak_rss_kib) / 1024);
        memory.b.push_back(bound);
      }
      std::printf("%s\n", bench::PairRow("Memory, " + w.Describe(), {"agent peak RSS", "MiB"},
                                         {"MaxConcurrency x MultiMaxConcurrency x part size", "MiB"}, memory)
                              .c_str());
    } else if (s.shipped) {
      CompareAgents(s, w, keys, run, "agent with the shipped agent.conf task flow against the benchmark's",
                    {s.agent, *s.shipped, "agent, " + s.shipped->Describe()}, {s.agent, flow, "agent, " + flow.Describe()});
    }
    if (!s.baseline.empty()) {
      CompareAgents(s, w, keys, run, "agent against " + s.baseline_label, {s.agent, flow, "agent"},
                    {s.baseline, flow, s.baseline_label});
    }
    std::fflush(stdout);
    if (s.latency.count() > 0 &&
        std::find(s.latency_workloads.begin(), s.latency_workloads.end(), w.name) != s.latency_workloads.end()) {
      LatencyRows(s, w, keys, run);
      std::fflush(stdout);
    }
    store.Remove(w);
    bench::RemoveObjects(s.root, w);
  }
  return 0;
}
