// The agent executable migrating from the OSS fake: an archived object is restored on
// demand, its transfer sent back without counting a retry until the restore is done, and
// then copied.
#include <gtest/gtest.h>

#include <csignal>
#include <ctime>

#include "tests/agent_main/deployment.h"
#include "tests/fakes/objstores2/fake_source_store.h"
#include "tests/reliability/secrets/secret_scan.h"

namespace fakes {
namespace {

using OssMigration = Deployment;

int HeadsOf(const FakeSourceStore& oss, const std::string& key) {
  int heads = 0;
  for (const auto& request : oss.Requests()) {
    if (request.what == "head" && request.target.ends_with("/" + key)) ++heads;
  }
  return heads;
}

TEST_F(OssMigration, ArchivedObjectIsSentBackUntilItsRestoreIsDone) {
  FakeSourceStore oss(SourceStoreKind::kOss, "src-ak", "src-secret", "src-bkt");
  ASSERT_TRUE(oss.Start().has_value());
  oss.Put("cold.txt", SourceObject{.data = "frozen bytes", .storage_class = "Archive", .archived = true});
  oss.Put("warm.txt", SourceObject{.data = "warm", .storage_class = "Standard"});

  auto migration = Migration("m-oss", 2, SliceLine("cold.txt", "STANDARD", 12) + SliceLine("warm.txt", "STANDARD", 4));
  auto item = MigrationItem(migration);
  item["srcProvider"] = "OSS";
  item["srcBucket"] = "src-bkt";
  item["srcEndpoint"] = oss.Endpoint();
  item["SrcAkEncrypt"] = Keys().EncryptBase64("src-ak");
  item["SrcSkEncrypt"] = Keys().EncryptBase64("src-secret");
  master.SetMigrations({item});
  // One failure would end the task failed: the hand-outs while the restore runs count none.
  conf.Set("Agent", "DispatchMaxRetryTimes", "1");

  auto agent = StartAgent(conf);
  // Handed out at least twice while the restore runs: one restore request in all.
  ASSERT_TRUE(Eventually([&] { return HeadsOf(oss, "cold.txt") >= 2; }, 40s))
      << agent->Out() << Log("worker.log.wf");
  EXPECT_EQ(oss.RestoreRequests("cold.txt"), 1);
  EXPECT_EQ(Stored("warm.txt"), "warm");
  EXPECT_EQ(Stored("cold.txt"), "<missing>");

  oss.FinishRestore("cold.txt", static_cast<int64_t>(std::time(nullptr)) + 86400);
  ASSERT_TRUE(WaitForCounted("m-oss", 2, 0)) << Log("worker.log.wf") << Log("worker.log");
  const auto last = Reports("m-oss").back();
  EXPECT_EQ(last["finishedCount"], 2);
  EXPECT_EQ(last["failedCount"], 0);
  EXPECT_EQ(Stored("cold.txt"), "frozen bytes");
  EXPECT_EQ(oss.RestoreRequests("cold.txt"), 1);
  for (const auto& request : oss.Requests()) EXPECT_TRUE(request.signature_ok) << request.target;

  agent->Signal(SIGTERM);
  EXPECT_EQ(agent->Wait().exitStatus, 1);
  reliability::SecretScan scan;
  scan.Secret("oss access key", "src-ak")
      .Secret("oss secret key", "src-secret")
      .Secret("destination secret key", "dst-sk")
      .Directory(dir.File("log"))
      .Text("agent stdout", agent->Out())
      .Text("agent stderr", agent->Err())
      .MasterRequests(master.Requests());
  EXPECT_TRUE(scan.Findings().empty()) << scan.Report();
}

}  // namespace
}  // namespace fakes
