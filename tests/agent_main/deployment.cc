/*
 * Sets up one end-to-end deployment: the constructor gives the fake master and store their
 * credentials, adds the destination bucket, starts the master, store and source server, and points
 * the agent configuration at the master and an RSA private key file. Migration serves a slice and
 * builds the task with encrypted destination keys. Reports and the waiters read the master's
 * recorded update requests, polling through Eventually. The destructor stops the servers in
 * reverse order.
 */
#include "tests/agent_main/deployment.h"

namespace fakes {

const RsaKeyPair& Deployment::Keys() {
  // Created once per process and never freed, so every fixture shares one key pair.
  static const auto* keys = new RsaKeyPair;
  return *keys;
}

Deployment::Deployment() : conf(dir.path().string(), rpcPort, "") {
  master.AddCredentials("agent-ak", "agent-sk");
  store.AddCredentials("dst-ak", "dst-sk");
  store.AddBucket(kDstBucket);
  EXPECT_TRUE(master.Start());
  EXPECT_TRUE(store.Start());
  EXPECT_TRUE(source.Start());
  conf.Set("Server", "Host", master.Endpoint())
      .Set("Agent", "RsaPrivateKeyPath", dir.Write("agent-key.pem", Keys().PrivatePem()));
}

Deployment::~Deployment() {
  source.Stop();
  store.Stop();
  master.Stop();
}

// The slice path and sliceName agree: taskId "m1" serves /lists/m1-0 named "m1-0".
HttpMigration Deployment::Migration(const std::string& taskId, int64_t totalCount, const std::string& slice) {
  const std::string path = "/lists/" + taskId + "-0";
  source.Put(path, slice);
  HttpMigration m;
  m.taskId = taskId;
  m.name = "migration " + taskId;
  m.totalCount = totalCount;
  m.sliceName = taskId + "-0";
  m.sliceUrl = source.Url(path);
  m.dstEndpoint = "http://" + store.Endpoint();
  m.dstBucket = kDstBucket;
  // Encrypted with the same key pair whose private key the constructor wrote for the agent.
  m.dstAkEncrypt = Keys().EncryptBase64("dst-ak");
  m.dstSkEncrypt = Keys().EncryptBase64("dst-sk");
  return m;
}

std::unique_ptr<AgentProcess> Deployment::StartAgent(const AgentConf& agentConf, const std::string& name) {
  dir.Write(name + "/agent.conf", agentConf.Render());
  return std::make_unique<AgentProcess>(AGENT_BINARY, std::vector<std::string>{"-c", dir.File(name)});
}

std::string Deployment::Stored(const std::string& key) const {
  auto object = store.GetObject(kDstBucket, key);
  return object ? object->data.str() : "<missing>";
}

std::string Deployment::Log(const std::string& file) const { return ReadFile(dir.File("log/" + file)); }

std::vector<nlohmann::ordered_json> Deployment::Reports(const std::string& taskId) const {
  std::vector<nlohmann::ordered_json> items;
  for (const auto& request : master.Requests(MasterAction::kUpdate)) {
    const auto doc = request.Json();
    // Update requests without a taskUpdateInfo array are skipped.
    if (!doc.contains("taskUpdateInfo") || !doc["taskUpdateInfo"].is_array()) continue;
    for (const auto& item : doc["taskUpdateInfo"]) {
      if (item.value("taskId", "") == taskId) items.push_back(item);
    }
  }
  return items;
}

nlohmann::ordered_json Deployment::LastReport(const std::string& taskId) const {
  const auto reports = Reports(taskId);
  // An empty object lets callers' value(..., default) lookups fall back to their defaults.
  return reports.empty() ? nlohmann::ordered_json::object() : reports.back();
}

bool Deployment::WaitForDone(const std::string& taskId, std::chrono::milliseconds timeout) const {
  return Eventually([&] { return LastReport(taskId).value("dispatchDone", false); }, timeout);
}

bool Deployment::WaitForCounted(const std::string& taskId, int64_t finished, int64_t failed,
                                std::chrono::milliseconds timeout) const {
  return Eventually(
      [&] {
        for (const auto& item : Reports(taskId)) {
          // Any one report whose sum reaches the target counts; with finished 1 and failed 0, a
          // report of 1 finished and 0 failed suffices.
          if (item.value("finishedCount", int64_t{0}) + item.value("failedCount", int64_t{0}) >= finished + failed) {
            return true;
          }
        }
        return false;
      },
      timeout);
}

}  // namespace fakes
