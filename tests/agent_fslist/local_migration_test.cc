// A local directory migrated end to end by the agent executable in the mixed role: listed into
// slices in the temporary bucket, handed back by the master and copied into the destination.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "tests/fakes/agent_run/agent_conf.h"
#include "tests/fakes/agent_run/agent_process.h"
#include "tests/fakes/agent_run/rsa_keys.h"
#include "tests/fakes/master/fake_master.h"
#include "tests/fakes/yot/fake_yot_store.h"

namespace fakes {
namespace {

using nlohmann::ordered_json;

TEST(LocalMigration, TheAgentListsADirectoryAndCopiesItIntoTheBucket) {
  TempDir dir;
  const std::string src = dir.File("src");
  std::filesystem::create_directories(src + "/sub");
  dir.Write("src/a.txt", "alpha");
  dir.Write("src/sub/b c.txt", "bee");
  dir.Write("src/skip.tmp", "left out");
  const RsaKeyPair keys;

  FakeMaster master;
  FakeYotStore store;
  master.AddCredentials("agent-ak", "agent-sk");
  master.SetUploadSTS({"tmp-ak", "tmp-sk", "tmp-token", "tmp-bucket"});
  store.AddCredentials("dst-ak", "dst-sk");
  store.AddCredentials("tmp-ak", "tmp-sk", "tmp-token");
  store.AddBucket("dest-bucket");
  store.AddBucket("tmp-bucket");
  ASSERT_TRUE(master.Start());
  ASSERT_TRUE(store.Start());
  master.SetMigrations({ordered_json{{"name", "local"},
                                     {"taskId", "fs1"},
                                     {"runningStatus", 2},
                                     {"srcProvider", "FILESYSTEM"},
                                     {"srcPrefix", src + "/"},
                                     {"DstAkEncrypt", keys.EncryptBase64("dst-ak")},
                                     {"DstSkEncrypt", keys.EncryptBase64("dst-sk")},
                                     {"dstBucket", "dest-bucket"},
                                     {"dstEndpoint", "http://" + store.Endpoint()},
                                     {"dstPrefix", "backup"},
                                     {"dstRegion", "bj"},
                                     {"dstStorageClass", "STANDARD"},
                                     {"dstBucketStorageClass", "STANDARD"},
                                     {"dailyStartTime", 0},
                                     {"dailyEndTime", 1440},
                                     {"fileSystemListDone", 0},
                                     {"notIncludeConfig", ".tmp"}}});

  AgentConf conf(dir.path().string(), FreePort(), master.Endpoint());
  conf.Set("Agent", "RsaPrivateKeyPath", dir.Write("agent-key.pem", keys.PrivatePem()))
      .Set("Agent", "AgentTempBucketEndpoint", "http://" + store.Endpoint());
  dir.Write("conf/agent.conf", conf.Render());
  AgentProcess agent(AGENT_BINARY, {"-c", dir.File("conf")});

  const auto lastReport = [&] {
    ordered_json last = ordered_json::object();
    for (const auto& request : master.Requests(MasterAction::kUpdate)) {
      const ordered_json doc = request.Json();
      if (!doc.is_object()) continue;
      for (const auto& item : doc.value("taskUpdateInfo", ordered_json::array())) {
        if (item.value("taskId", "") == "fs1") last = item;
      }
    }
    return last;
  };
  ASSERT_TRUE(Eventually([&] { return lastReport().value("dispatchDone", false); }, 60s))
      << agent.Out() << ReadFile(dir.File("log/agent.log"));

  auto notified = master.Requests(MasterAction::kFsNotify);
  ASSERT_EQ(notified.size(), 1u);
  EXPECT_EQ(notified[0].Json()["totalCount"], 2);
  EXPECT_EQ(notified[0].Json()["totalBytes"], 8);
  const ordered_json report = lastReport();
  EXPECT_EQ(report["finishedCount"], 2);
  EXPECT_EQ(report["failedCount"], 0) << report["failedTasks"].dump();
  EXPECT_EQ(report["totalBytes"], 8);
  const auto stored = [&](const std::string& key) {
    auto object = store.GetObject("dest-bucket", key);
    return object ? *object->data : "<missing>";
  };
  EXPECT_EQ(stored("backup/a.txt"), "alpha");
  EXPECT_EQ(stored("backup/sub/b c.txt"), "bee");
  EXPECT_EQ(stored("backup/skip.tmp"), "<missing>");
  const std::string agentLog = ReadFile(dir.File("log/agent.log"));
  EXPECT_EQ(agentLog.find("tmp-token"), std::string::npos);
  EXPECT_EQ(agentLog.find("tmp-sk"), std::string::npos);

  agent.Signal(SIGTERM);
  EXPECT_EQ(agent.Wait().exitStatus, 1);
  store.Stop();
  master.Stop();
}

}  // namespace
}  // namespace fakes
