// Copy throughput of the agent executable in the mixed role, migrating a URL list of objects
// served by an HTTP server into the fake yot store, against the least copy work over the
// same transport (the machine's limit) and, when given, against rclone copying the same
// objects into the same store with matched settings. Also the agent's peak memory against
// MaxConcurrency x MultiMaxConcurrency x part size.
//   agent_copy_bench --agent PATH --cpus LIST --root DIR --source http://127.0.0.1:P
//                    --store 127.0.0.1:P --bucket B --ak AK --sk SK [--rclone PATH]
//                    --max-concurrency N --multi-max-concurrency N --block-size BYTES
//                    [--rounds N] [--keep-logs DIR] [--profile DIR] [--shipped-conf PATH]
//                    [--baseline PATH [--baseline-label TEXT]] --workload NAME:COUNT:SIZE...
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
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/child_process.h"
#include "bench/final_report.h"
#include "bench/http_copier.h"
#include "bench/interleave.h"
#include "bench/shipped_conf.h"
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
  int rounds = 3;
  std::vector<bench::Workload> workloads;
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
  bench::ChildUsage usage;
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
  RunStats stats;
  stats.usage = rclone.Wait();
  stats.seconds = bench::NowSeconds() - start;
  if (stats.usage.status != 0) {
    std::fprintf(stderr, "rclone failed on %s:\n%s\n", w.Describe().c_str(), fakes::ReadFile(log).c_str());
    std::exit(1);
  }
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

// One side of a comparison of two agent runs: which executable, with which task flow.
struct AgentSide {
  std::string executable;
  TaskFlow flow;
  std::string label;
};

// Two agents in turns.
void CompareAgents(const Settings& s, const bench::Workload& w, const fakes::RsaKeyPair& keys, int& run,
                   const std::string& name, const AgentSide& a, const AgentSide& b) {
  bench::PairRates rates;
  std::fprintf(stderr, "copy, %s: %s (MiB/s)\n", w.Describe().c_str(), name.c_str());
  for (int round = 0; round <= s.rounds; ++round) {
    const RunStats first = AgentRun(s, a.executable, a.flow, w, keys, ++run);
    const RunStats second = AgentRun(s, b.executable, b.flow, w, keys, ++run);
    std::fprintf(stderr, "  %s: %.1f / %.1f\n", round ? "round" : "warm-up", MiBps(w, first.seconds),
                 MiBps(w, second.seconds));
    if (round == 0) continue;
    rates.a.push_back(MiBps(w, first.seconds));
    rates.a_usage.push_back(first.usage);
    rates.b.push_back(MiBps(w, second.seconds));
    rates.b_usage.push_back(second.usage);
  }
  std::printf("%s\n", bench::PairRow("Copy, " + w.Describe() + ", " + name, {a.label, MiBpsLabel(w, rates.a)},
                                     {b.label, MiBpsLabel(w, rates.b)}, rates)
                          .c_str());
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
    else if (flag == "--store") s.copier.store = value;
    else if (flag == "--bucket") s.copier.bucket = value;
    else if (flag == "--ak") s.copier.ak = value;
    else if (flag == "--sk") s.copier.sk = value;
    else if (flag == "--max-concurrency") s.copier.concurrency = std::atoi(value.c_str());
    else if (flag == "--multi-max-concurrency") s.copier.part_concurrency = std::atoi(value.c_str());
    else if (flag == "--block-size") s.copier.block_size = std::atoll(value.c_str());
    else if (flag == "--rounds") s.rounds = std::atoi(value.c_str());
    else if (flag == "--workload") s.workloads.push_back(bench::ParseWorkload(value));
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
  bench::HttpCopier copier(s.copier);
  const TaskFlow flow{.max_concurrency = s.copier.concurrency};
  int run = 0;
  for (const auto& w : s.workloads) {
    if (!bench::WriteObjects(s.root, w)) {
      std::fprintf(stderr, "cannot write the objects of %s\n", w.name.c_str());
      return 1;
    }
    WriteSlice(s, w);
    const std::string files = WriteFileList(s, w);
    const std::string rclone_log = s.root + "/../rclone.log";
    bench::PairRates vs_copier, vs_rclone;
    std::fprintf(stderr, "copy, %s: agent, HTTP-stack copier%s (MiB/s)\n", w.Describe().c_str(),
                 s.rclone.empty() ? "" : ", rclone");
    for (int round = 0; round <= s.rounds; ++round) {
      const RunStats agent = AgentRun(s, s.agent, flow, w, keys, ++run);
      const bench::ProcessUsage copier_usage;
      const double copier_rate = copier.Run(w, true) / (1 << 20);
      const bench::Usage copier_used = copier_usage.Stop();
      std::optional<RunStats> rclone;
      if (!s.rclone.empty()) rclone = RcloneRun(s, w, files, rclone_log);
      std::fprintf(stderr, "  %s: agent %.1f, copier %.1f%s\n", round ? "round" : "warm-up", MiBps(w, agent.seconds),
                   copier_rate, rclone ? (", rclone " + std::to_string(MiBps(w, rclone->seconds))).c_str() : "");
      if (round == 0) continue;
      vs_copier.a.push_back(MiBps(w, agent.seconds));
      vs_copier.a_usage.push_back(agent.usage);
      vs_copier.b.push_back(copier_rate);
      vs_copier.b_usage.push_back(copier_used);
      if (rclone) {
        vs_rclone.a.push_back(MiBps(w, agent.seconds));
        vs_rclone.a_usage.push_back(agent.usage);
        vs_rclone.b.push_back(MiBps(w, rclone->seconds));
        vs_rclone.b_usage.push_back(rclone->usage);
      }
    }
    if (!s.rclone.empty()) {
      std::printf("%s\n", bench::PairRow("Copy, " + w.Describe() + ", agent against rclone",
                                         {"agent", MiBpsLabel(w, vs_rclone.a)}, {"rclone", MiBpsLabel(w, vs_rclone.b)},
                                         vs_rclone)
                              .c_str());
    }
    std::printf("%s\n", bench::PairRow("Copy, " + w.Describe() + ", agent against the HTTP-stack copier",
                                       {"agent", MiBpsLabel(w, vs_copier.a)}, {"copier", MiBpsLabel(w, vs_copier.b)},
                                       vs_copier)
                            .c_str());
    if (w.size > s.copier.block_size) {
      bench::PairRates memory;
      const double bound = static_cast<double>(s.copier.concurrency) * s.copier.part_concurrency *
                           static_cast<double>(s.copier.block_size) / (1 << 20);
      for (const auto& usage : vs_copier.a_usage) {
        memory.a.push_back(static_cast<double>(usage.peak_rss_kib) / 1024);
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
    bench::RemoveObjects(s.root, w);
  }
  return 0;
}
