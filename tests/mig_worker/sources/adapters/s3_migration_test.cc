// A migration from the S3-compatible server into the fake yot store, run end to end by the
// agent executable against the fake master.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>

#include "tests/fakes/agent_run/agent_conf.h"
#include "tests/fakes/agent_run/agent_process.h"
#include "tests/fakes/agent_run/migration_item.h"
#include "tests/fakes/agent_run/rsa_keys.h"
#include "tests/fakes/agent_run/source_server.h"
#include "tests/fakes/master/fake_master.h"
#include "tests/fakes/objstores/s3rver_peer.h"
#include "tests/fakes/ports/ports.h"
#include "tests/fakes/yot/fake_yot_store.h"
#include "tests/reliability/secrets/secret_scan.h"

namespace fakes {
namespace {

// The source bucket on the S3-compatible server that the migration item names as srcBucket.
constexpr const char* kSrcBucket = "migration-source";
// The destination bucket, created in the fake store before the agent starts.
constexpr const char* kDstBucket = "dest-bucket";

TEST(S3Migration, TheAgentCopiesObjectsFromTheS3ServerAndReportsThemDone) {
  S3rverPeer s3(kSrcBucket);
  auto started = s3.Start();
  ASSERT_TRUE(started.has_value()) << started.error().Message();
  std::string big(2 * 1048576 + 4321, '\0');  // three parts of the 1 MiB block size
  // Because 31 % 26 is 5 and 5 shares no factor with 26, the pattern runs through all 26 letters
  // with period 26; index 1 gives 'f'.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i * 31 % 26);
  ASSERT_TRUE(s3.Put("photos/big one.bin", big, {{"Content-Type", "application/x-big"}}).has_value());
  // The small object is stored as STANDARD_IA so that SAME_AS_SOURCE at the destination can be
  // checked to keep that class.
  ASSERT_TRUE(s3.Put("notes/small.txt", "small object", {{"x-amz-storage-class", "STANDARD_IA"}}).has_value());

  // The same key pair encrypts the keys placed in the migration item and, through the private PEM
  // written below, lets the agent decrypt them.
  const RsaKeyPair keys;
  TempDir dir;
  FakeMaster master;
  FakeYotStore store;
  // Serves the slice list that the migration item's sliceUrl points the agent at.
  SourceServer lists;
  master.AddCredentials("agent-ak", "agent-sk");
  store.AddCredentials("dst-ak", "dst-sk");
  store.AddBucket(kDstBucket);
  // All three servers start before the item that names their endpoints is built.
  ASSERT_TRUE(master.Start().has_value());
  ASSERT_TRUE(store.Start().has_value());
  ASSERT_TRUE(lists.Start().has_value());

  // One line per object with its class and size; 12 is the length of "small object", and the two
  // sizes add up to the totalBytes checked later.
  const std::string slice = SliceLine("photos/big one.bin", "STANDARD", static_cast<int64_t>(big.size())) +
                            SliceLine("notes/small.txt", "STANDARD_IA", 12);
  lists.Put("/lists/s3-0", slice);
  HttpMigration m;
  m.taskId = "s3";
  m.name = "migration from s3";
  // totalCount 2 matches the two slice lines; the wait below ends once finished plus failed
  // reaches 2.
  m.totalCount = 2;
  m.sliceName = "s3-0";
  m.sliceUrl = lists.Url("/lists/s3-0");
  m.dstEndpoint = "http://" + store.Endpoint();
  m.dstBucket = kDstBucket;
  m.dstAkEncrypt = keys.EncryptBase64("dst-ak");
  m.dstSkEncrypt = keys.EncryptBase64("dst-sk");
  nlohmann::ordered_json item = MigrationItem(m);
  // The source fields are set on the rendered JSON by hand, next to what MigrationItem produced
  // from m.
  item["srcProvider"] = "S3";
  item["srcBucket"] = kSrcBucket;
  item["srcEndpoint"] = s3.Endpoint();
  item["srcRegion"] = "us-east-1";
  item["SrcAkEncrypt"] = keys.EncryptBase64(S3rverPeer::kAk);
  item["SrcSkEncrypt"] = keys.EncryptBase64(S3rverPeer::kSk);
  // SAME_AS_SOURCE keeps each source class at the destination, checked on the small object below.
  item["dstStorageClass"] = "SAME_AS_SOURCE";
  master.SetMigrations({item});

  // The config points the agent at the temp directory, a free port and the fake master.
  AgentConf conf(dir.path().string(), FreePort(), master.Endpoint());
  conf.Set("Agent", "RsaPrivateKeyPath", dir.Write("agent-key.pem", keys.PrivatePem()));
  dir.Write("conf/agent.conf", conf.Render());
  // Starts the agent on the config directory; it keeps running until it is signalled at the end of
  // the test.
  AgentProcess agent(AGENT_BINARY, {"-c", dir.File("conf")});

  // Collects every update entry for task "s3" across all update requests in order, skipping
  // requests that have no taskUpdateInfo array.
  auto reports = [&] {
    std::vector<nlohmann::ordered_json> items;
    for (const auto& request : master.Requests(MasterAction::kUpdate)) {
      const auto doc = request.Json();
      if (!doc.contains("taskUpdateInfo") || !doc["taskUpdateInfo"].is_array()) continue;
      for (const auto& entry : doc["taskUpdateInfo"]) {
        if (entry.value("taskId", "") == "s3") items.push_back(entry);
      }
    }
    return items;
  };
  // Polls for up to 60 seconds until the latest entry reports dispatch done with finished plus
  // failed equal to 2. On a timeout it prints the agent output and both worker logs.
  ASSERT_TRUE(Eventually(
      [&] {
        const auto items = reports();
        return !items.empty() && items.back().value("dispatchDone", false) &&
               items.back().value("finishedCount", 0) + items.back().value("failedCount", 0) == 2;
      },
      60s))
      << agent.Out() << ReadFile(dir.File("log/worker.log.wf")) << ReadFile(dir.File("log/worker.log"));

  const auto last = reports().back();
  EXPECT_EQ(last["finishedCount"], 2) << last.dump();
  EXPECT_EQ(last["failedCount"], 0);
  // 2 × 1048576 + 4321 + 12 = 2101485 bytes in total.
  EXPECT_EQ(last["totalBytes"], static_cast<int64_t>(big.size()) + 12);
  EXPECT_EQ(last["failedTasks"], nlohmann::ordered_json::array());
  auto stored = store.GetObject(kDstBucket, "photos/big one.bin");
  ASSERT_TRUE(stored.has_value());
  // The comparison runs inside EXPECT_TRUE so that a mismatch does not print two 2 MiB strings.
  EXPECT_TRUE(stored->data.str() == big);
  EXPECT_EQ(stored->content_type, "application/x-big");
  auto small = store.GetObject(kDstBucket, "notes/small.txt");
  ASSERT_TRUE(small.has_value());
  EXPECT_EQ(small->data.str(), "small object");
  EXPECT_EQ(small->storage_class, "STANDARD_IA");

  // The agent is expected to exit with status 1 after SIGTERM.
  agent.Signal(SIGTERM);
  EXPECT_EQ(agent.Wait().exitStatus, 1);
  // Once the agent has stopped, its log directory, stdout, stderr and every request it sent to the
  // master are scanned for both source keys and the destination secret.
  reliability::SecretScan scan;
  scan.Secret("s3 access key", S3rverPeer::kAk)
      .Secret("s3 secret key", S3rverPeer::kSk)
      .Secret("destination secret key", "dst-sk")
      .Directory(dir.File("log"))
      .Text("agent stdout", agent.Out())
      .Text("agent stderr", agent.Err())
      .MasterRequests(master.Requests());
  EXPECT_TRUE(scan.Findings().empty()) << scan.Report();
}

}  // namespace
}  // namespace fakes
