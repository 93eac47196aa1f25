#pragma once

// One deployment for an end-to-end test: the fake master, the fake yot store with the
// destination bucket, the source server and a configuration directory, all on loopback;
// the agent runs as a child process.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fakes/agent_run/agent_conf.h"
#include "tests/fakes/agent_run/agent_process.h"
#include "tests/fakes/agent_run/migration_item.h"
#include "tests/fakes/agent_run/rsa_keys.h"
#include "tests/fakes/agent_run/source_server.h"
#include "tests/fakes/master/fake_master.h"
#include "tests/fakes/ports/ports.h"
#include "tests/fakes/yot/fake_yot_store.h"

namespace fakes {

class Deployment : public ::testing::Test {
 protected:
  static constexpr const char* kDstBucket = "dest-bucket";

  Deployment();
  ~Deployment() override;

  // An HTTP migration into the destination bucket whose first slice is served at
  // /lists/<taskId>-0 with the given lines.
  HttpMigration Migration(const std::string& taskId, int64_t totalCount, const std::string& slice);

  // Writes conf into its own directory and starts an agent on it.
  std::unique_ptr<AgentProcess> StartAgent(const AgentConf& conf, const std::string& name = "conf");
  // The stored object of the destination bucket, "<missing>" when there is none.
  std::string Stored(const std::string& key) const;
  // The text of a log file of the agent (agent.log, worker.log.wf, ...).
  std::string Log(const std::string& file) const;

  // The update requests' items of one migration, in arrival order.
  std::vector<nlohmann::ordered_json> Reports(const std::string& taskId) const;
  // Waits for a report of the migration whose counters reach finished + failed.
  bool WaitForCounted(const std::string& taskId, int64_t finished, int64_t failed,
                      std::chrono::milliseconds timeout = 40s) const;

  // The latest report item of the migration; an empty object before the first.
  nlohmann::ordered_json LastReport(const std::string& taskId) const;
  // Waits for a report of the migration that carries dispatchDone.
  bool WaitForDone(const std::string& taskId, std::chrono::milliseconds timeout = 90s) const;

  static const RsaKeyPair& Keys();

  TempDir dir;
  int rpcPort = FreePort();
  FakeMaster master;
  FakeYotStore store;
  SourceServer source;
  AgentConf conf;
};

}  // namespace fakes
