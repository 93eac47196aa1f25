// migration_demo: runs one migration end to end on loopback and shows it.
//   migration_demo --agent PATH [--objects N] [--dir DIR]
// Starts the fake master, the fake yot store and a source server with N generated objects,
// writes an agent.conf (with a token of its own) into DIR and runs the agent in the mixed role
// until the migration is reported done; prints each progress report as it arrives and a
// summary, checks every object in the store and stops everything. DIR is emptied first and
// kept, with the agent's logs in DIR/log; without --dir a temporary directory is used and
// removed. Exit status 0 when every object arrived intact.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/sprintf.h"
#include "tests/fakes/agent_run/agent_conf.h"
#include "tests/fakes/agent_run/agent_process.h"
#include "tests/fakes/agent_run/migration_item.h"
#include "tests/fakes/agent_run/rsa_keys.h"
#include "tests/fakes/agent_run/source_server.h"
#include "tests/fakes/master/fake_master.h"
#include "tests/fakes/ports/ports.h"
#include "tests/fakes/yot/fake_yot_store.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kBucket = "demo-bucket";
constexpr const char* kTaskId = "demo-migration";
// Bounds the progress loop in Run; after it the agent is told to stop either way.
constexpr auto kDeadline = 180s;

struct SourceObject {
  std::string name;
  std::string content;
};

// Flushing after each line makes progress appear immediately even when stdout is a pipe.
void Say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Objects of a few sizes, one of them larger than a single put so it travels in parts.
std::vector<SourceObject> MakeObjects(int count) {
  // A fixed seed gives the same object bytes on every run.
  std::mt19937 random(20261215);
  std::vector<SourceObject> objects;
  for (int i = 0; i < count; ++i) {
    // Object 0 is 3 MiB plus 123 bytes. The others are 1 to 200 KiB: i=1 gives 1+37=38 KiB (38912
    // bytes), and i=6 gives 1+(222%200)=23 KiB.
    const size_t size = i == 0 ? 3 * 1024 * 1024 + 123 : 1024 * static_cast<size_t>(1 + (i * 37) % 200);
    std::string content(size, '\0');
    for (auto& byte : content) byte = static_cast<char>(random());
    // Names are zero-padded to three digits, for example photos/007.bin.
    objects.push_back({platform::Sprintf("photos/%03d.bin", i), std::move(content)});
  }
  return objects;
}

// Fields missing from a report print as 0 or false instead of failing.
std::string DescribeReport(const nlohmann::ordered_json& item, int64_t total) {
  return platform::Sprintf("report: finished %d/%d, failed %d, bytes %d, offset %d, dispatchDone %t",
                           item.value("finishedCount", int64_t{0}), total, item.value("failedCount", int64_t{0}),
                           item.value("totalBytes", int64_t{0}), item.value("offset", int64_t{0}),
                           item.value("dispatchDone", false));
}

// Where the demo keeps its files: a directory of the caller's, emptied first and kept, or a
// temporary one.
class DemoDir {
 public:
  // A given directory is deleted with all its contents before reuse. Without one, the TempDir held
  // in temporary_ supplies the path and lives as long as the DemoDir.
  explicit DemoDir(const std::string& kept) {
    if (kept.empty()) {
      path_ = temporary_.emplace().path();
      return;
    }
    path_ = std::filesystem::absolute(kept);
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  const std::filesystem::path& path() const { return path_; }
  std::string File(const std::string& name) const { return (path() / name).string(); }
  // Parent directories are created first, so Write("conf/agent.conf", ...) also makes conf/.
  std::string Write(const std::string& name, const std::string& content) const {
    const std::string file = File(name);
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
    return file;
  }
  bool kept() const { return !temporary_; }

 private:
  std::optional<fakes::TempDir> temporary_;
  std::filesystem::path path_;
};

// Locals are destroyed in reverse order, so the agent process goes first, the fakes next, and the
// directory last.
int Run(const std::string& agentBinary, int objectCount, const std::string& keptDir) {
  const DemoDir dir(keptDir);
  const fakes::RsaKeyPair keys;
  fakes::FakeMaster master;
  fakes::FakeYotStore store;
  fakes::SourceServer source;
  // These must match the Account values set in the agent.conf below, and the destination pair must
  // match what is encrypted into the migration.
  master.AddCredentials("demo-agent-ak", "demo-agent-sk");
  store.AddCredentials("demo-dst-ak", "demo-dst-sk");
  store.AddBucket(kBucket);
  for (auto started : {master.Start(), store.Start(), source.Start()}) {
    if (!started) {
      Say("demo: " + started.error().Message());
      return 1;
    }
  }
  Say("demo: fake master at " + master.Endpoint() + ", fake yot store at " + store.Endpoint());

  const auto objects = MakeObjects(objectCount);
  std::string slice;
  for (const auto& object : objects) {
    const std::string path = "/" + object.name;
    source.Put(path, object.content);
    // The slice holds one line per object, with its source URL, storage class, size and
    // destination name, and is served at /lists/demo-0.
    slice += fakes::SliceLine(source.Url(path), "STANDARD", static_cast<int64_t>(object.content.size()), object.name);
  }
  source.Put("/lists/demo-0", slice);
  Say(platform::Sprintf("demo: %d source objects served at %s", objectCount, source.Url("/")));

  fakes::HttpMigration migration;
  migration.taskId = kTaskId;
  migration.name = "demo migration";
  migration.totalCount = objectCount;
  migration.sliceName = "demo-0";
  migration.sliceUrl = source.Url("/lists/demo-0");
  migration.dstEndpoint = "http://" + store.Endpoint();
  migration.dstBucket = kBucket;
  // Destination credentials travel encrypted with the key pair; the agent decrypts them with the
  // private key written for RsaPrivateKeyPath.
  migration.dstAkEncrypt = keys.EncryptBase64("demo-dst-ak");
  migration.dstSkEncrypt = keys.EncryptBase64("demo-dst-sk");
  master.SetMigrations({fakes::MigrationItem(migration)});

  // The RPC port is taken from FreePort so that parallel runs on one machine do not collide.
  fakes::AgentConf conf(dir.path().string(), fakes::FreePort(), master.Endpoint());
  conf.Set("Account", "AccessKeyID", "demo-agent-ak")
      .Set("Account", "SecretAccessKey", "demo-agent-sk")
      .Set("Log", "LogLevel", "INFO")
      .Set("Agent", "RsaPrivateKeyPath", dir.Write("agent-key.pem", keys.PrivatePem()));
  dir.Write("conf/agent.conf", conf.Render());
  Say("demo: agent.conf written to " + dir.File("conf/agent.conf") + ", starting the agent");

  const auto began = std::chrono::steady_clock::now();
  // -c names the conf directory, not the file inside it.
  fakes::AgentProcess agent(agentBinary, {"-c", dir.File("conf")});
  size_t shown = 0;
  bool done = false;
  nlohmann::ordered_json last;
  // The loop ends at the first report with dispatchDone, when the agent exits, or at kDeadline.
  while (!done && agent.Running() && std::chrono::steady_clock::now() - began < kDeadline) {
    const auto reports = master.Requests(fakes::MasterAction::kUpdate);
    // Requests returns every update recorded so far; shown skips those already printed.
    for (; shown < reports.size(); ++shown) {
      const auto doc = reports[shown].Json();
      if (!doc.contains("taskUpdateInfo") || !doc["taskUpdateInfo"].is_array()) continue;
      for (const auto& item : doc["taskUpdateInfo"]) {
        Say(DescribeReport(item, objectCount));
        if (item.contains("failedTasks") && item["failedTasks"].is_array()) {
          for (const auto& failed : item["failedTasks"]) {
            Say("  failed: " + failed.value("objectName", "") + ": " + failed.value("errInfo", ""));
          }
        }
        last = item;
        // Once set, done stays true even if a later item in the same batch says otherwise.
        done = done || item.value("dispatchDone", false);
      }
    }
    std::this_thread::sleep_for(200ms);
  }
  const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

  // The agent gets a chance to stop cleanly; Wait kills it after 30 s.
  agent.Signal(SIGTERM);
  const fakes::Finished finished = agent.Wait(30s);
  source.Stop();
  store.Stop();
  master.Stop();
  if (!done) {
    Say("demo: the migration was not reported done; agent output:\n" + finished.out + finished.err);
    Say("demo: agent.log:\n" + fakes::ReadFile(dir.File("log/agent.wf.log")) +
        fakes::ReadFile(dir.File("log/worker.log.wf")));
    return 1;
  }

  int intact = 0;
  int64_t bytes = 0;
  for (const auto& object : objects) {
    const auto stored = store.GetObject(kBucket, object.name);
    // Objects are compared byte for byte; a size match alone does not count as intact.
    if (stored && stored->data.str() == object.content) {
      ++intact;
      bytes += static_cast<int64_t>(object.content.size());
    } else {
      Say("demo: " + object.name + (stored ? " differs from its source" : " is missing from the store"));
    }
  }
  if (intact != objectCount) {
    // Truncated to 20000 characters so a long warning log does not flood the output.
    Say("demo: worker warnings:\n" + fakes::ReadFile(dir.File("log/worker.log.wf")).substr(0, 20000));
  }
  Say(platform::Sprintf("summary: %d objects, %d bytes, %.1f s; %d of %d intact in bucket %s; failed reported %d; "
                        "agent stopped with exit status %d",
                        last.value("finishedCount", int64_t{0}), last.value("totalBytes", int64_t{0}), elapsed, intact,
                        objectCount, kBucket, last.value("failedCount", int64_t{0}), finished.exitStatus));
  if (dir.kept()) {
    Say("demo: kept in " + dir.path().string() + ": the agent's configuration in conf/, its logs in log/");
  }
  // Success needs both every object intact and a failedCount of 0 in the last report.
  return intact == objectCount && last.value("failedCount", int64_t{0}) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string agent;
  std::string keptDir;
  int objects = 12;
  // Flags are read in pairs; a trailing flag with no value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--agent") {
      agent = argv[i + 1];
    } else if (flag == "--dir") {
      keptDir = argv[i + 1];
    } else if (flag == "--objects") {
      // atoi turns text that is not a number into 0, which the check below rejects.
      objects = std::atoi(argv[i + 1]);
    } else {
      std::fprintf(stderr, "migration_demo: unknown flag %s\n", flag.c_str());
      return 2;
    }
  }
  if (agent.empty() || objects < 1) {
    std::fprintf(stderr, "usage: migration_demo --agent PATH [--objects N] [--dir DIR]\n");
    return 2;
  }
  // The agent is a child process; a dying one must not end the demo.
  std::signal(SIGPIPE, SIG_IGN);
  return Run(agent, objects, keptDir);
}
